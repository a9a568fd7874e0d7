// The select path: rows stream from the statement into the result rowset.
// What it writes must read back to the stored values and be, byte for
// byte, what the DOM writer makes of the same rows.

#include "tests/server/EngineFixture.h"
#include "tests/support/EngineTestAccess.h"

namespace kt::test {
namespace {

// Drives the list method after various kinds of preparation and checks the rowset it returns twice
// over. The returned XML is parsed back and its values compared with what was stored; in two tests
// the parsed rowset is also written again by the DOM writer, and the two texts must be identical.
// The later tests look at the statement behind the list: it must survive other calls and a changed
// table, and on PostgreSQL be prepared once. The class adds nothing to the fixture but gives these
// tests a suite of their own to instantiate.
class EngineSelectTest : public EngineTest {};

struct Name {
    const char *jgid;
    const char *name;
};

// Values a writer must escape or keep exactly.
const Name kNames[] = {
    {"H01", "A&B <co> 'quoted' \"double\""},
    {"H02", "tab\there, line\nfeed, return\rend"},
    {"H03", "中国工商银行股份有限公司上海分行第1营业部"},
    {"H04", "emoji \xF0\x9F\x98\x80 and \xE2\x82\xAC"},
    {"H05", "  spaces kept  "},
    {"H06", "&amp; &#x41; ]]> -->"},
    {"H07", "'"},
};

TEST_P(EngineSelectTest, ListRowsReadBackExactlyAndMatchTheDomWriter)
{
    seed();
    QString e;
    for (const Name &n : kNames)
        ASSERT_TRUE(engine->addInstitution(QString::fromLatin1(n.jgid), QString::fromUtf8(n.name), 2, &e))
            << e.toStdString();
    // The institutions must exist before subjects can refer to them, so this is a second loop. The
    // code column gets markup characters too: H01 is stored with "K&'<H01".
    for (const Name &n : kNames) {
        const CallResult add = call("admin", "XSSKM_Add",
                                    doc({{"FundID", "1004"}, {"JGID", QString::fromLatin1(n.jgid)},
                                         {"KMBM", QStringLiteral("K&'<%1").arg(QString::fromLatin1(n.jgid))}}));
        ASSERT_GE(add.code, 0) << add.error.toStdString();
    }
    // Counted from the table after the adds, so it covers whatever the seed put into 1004 as well
    // as the new rows.
    const int stored = count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 1004"));
    const CallResult r = call("admin", "XSSKM_List", doc({{"FundID", "1004"}, {"ywlb", "1"}}));
    ASSERT_EQ(r.code, stored) << r.error.toStdString();
    RecordsetPtr rs = rows(r);
    ASSERT_TRUE(rs);
    ASSERT_EQ(rs->recordCount(), stored);
    int seen = 0;
    // Columns are read by position: account set, institution code, institution name, the kind
    // given to addInstitution (2 here), and the subject code.
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        EXPECT_EQ(rs->value(0).toInt(), 1004);
        const QString jgid = rs->value(1).toString();
        for (const Name &n : kNames) {
            if (jgid != QLatin1String(n.jgid))
                continue;
            ++seen;
            EXPECT_EQ(rs->value(2).toString(), QString::fromUtf8(n.name)) << n.jgid;
            EXPECT_EQ(rs->value(3).toInt(), 2) << n.jgid;
            EXPECT_EQ(rs->value(4).toString(), QStringLiteral("K&'<") + jgid);
        }
    }
    // The loop skips rows it does not know, so without this count a list that lost one of the
    // names would still pass.
    EXPECT_EQ(seen, int(std::size(kNames)));
    // Equal values are not enough here: "&apos;" and a plain quote parse to the same character but
    // differ as bytes.
    EXPECT_EQ(r.xml, rowset::writeDom(*rs));
}

TEST_P(EngineSelectTest, EmptyResultIsARowsetWithItsSchema)
{
    seed();
    QString e;
    ASSERT_TRUE(engine->addAccountSet(3001, QStringLiteral("空账套"), kt::engine::BookKind::Managed, &e));
    // The right is granted first so that the 0 below is the row count of an empty list and not the
    // outcome of missing rights.
    ASSERT_TRUE(engine->grantBook(QStringLiteral("admin"), 3001, 3, &e));
    const CallResult r = call("admin", "XSSKM_List", doc({{"FundID", "3001"}, {"ywlb", "1"}}));
    ASSERT_EQ(r.code, 0) << r.error.toStdString();
    RecordsetPtr rs = rows(r);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->recordCount(), 0);
    // With no rows to derive them from, the five columns must come from the statement itself.
    EXPECT_EQ(rs->fieldCount(), 5);
    EXPECT_EQ(r.xml, rowset::writeDom(*rs));
}

// Many reads after other statements on the same connection: each starts
// cleanly whatever the previous one left behind.
TEST_P(EngineSelectTest, ReadsInterleavedWithOtherStatementsStayCorrect)
{
    seed();
    // Taken once, because the loop changes one subject's code and neither adds nor removes rows.
    const int n1001 = count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 1001"));
    for (int i = 0; i < 20; ++i) {
        const CallResult item = call("admin", "XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1001"}}, "Params"));
        ASSERT_EQ(item.code, 1) << item.error.toStdString();
        // Every round writes a different code, E0 to E19, so a list that repeats an earlier
        // round's data is caught at once.
        const CallResult edit = call("admin", "XSSKM_Edit",
                                     doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", QStringLiteral("E%1").arg(i)}}));
        ASSERT_GE(edit.code, 0) << edit.error.toStdString();
        const CallResult list = call("admin", "XSSKM_List", doc({{"FundID", "1001"}, {"ywlb", "1"}}));
        ASSERT_EQ(list.code, n1001) << list.error.toStdString();
        RecordsetPtr rs = rows(list);
        ASSERT_TRUE(rs);
        // A positive result leaves the cursor on the row found, which the next line reads.
        ASSERT_TRUE(rs->find({1}, {Variant(QStringLiteral("001"))}) > 0);
        EXPECT_EQ(rs->value(4).toString(), QStringLiteral("E%1").arg(i));
    }
}

// Statements are prepared once per connection and kept: a table changed
// underneath (here the name column's type) must not leave the list failing
// on a stale plan, and the new values must come through.
TEST_P(EngineSelectTest, ListAfterItsTableChangedReadsTheNewRows)
{
    seed();
    // Has to run before the table changes, so that the list's statement is already prepared when
    // that happens.
    const CallResult first = call("admin", "XSSKM_List", doc({{"FundID", "1001"}, {"ywlb", "1"}}));
    ASSERT_GT(first.code, 0) << first.error.toStdString();
    QString e;
    const bool pg = engine->isPostgres();
    // PostgreSQL refuses to run a prepared statement whose result type has changed, so altering
    // the column's type provokes that. On SQLite an added column changes the schema instead.
    kt::engine::EngineTestAccess::queryScalar(*engine, pg ? QStringLiteral("ALTER TABLE kt_institution ALTER COLUMN vc_jgmc TYPE TEXT")
                           : QStringLiteral("ALTER TABLE kt_institution ADD COLUMN vc_note VARCHAR(10)"),
                        &e);
    // The call returns a value rather than a status, so a failed statement shows only in the error
    // text.
    ASSERT_TRUE(e.isEmpty()) << e.toStdString();
    kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("UPDATE kt_institution SET vc_jgmc = 'renamed after the change' "
                                       "WHERE vc_jgid = '001'"),
                        &e);
    ASSERT_TRUE(e.isEmpty()) << e.toStdString();
    // The first round meets the statement prepared before the change, the second whatever the
    // first round left in its place.
    for (int i = 0; i < 2; ++i) {
        const CallResult again = call("admin", "XSSKM_List", doc({{"FundID", "1001"}, {"ywlb", "1"}}));
        ASSERT_EQ(again.code, first.code) << again.error.toStdString();
        RecordsetPtr rs = rows(again);
        ASSERT_TRUE(rs);
        ASSERT_TRUE(rs->find({1}, {Variant(QStringLiteral("001"))}) > 0);
        EXPECT_EQ(rs->value(2).toString(), QStringLiteral("renamed after the change"));
    }
}

// On PostgreSQL the list's statement is parsed and planned once for the
// connection, not on every call.
TEST_P(EngineSelectTest, ListStatementIsPreparedOncePerConnection)
{
    if (!engine->isPostgres())
        GTEST_SKIP() << "SQLite keeps its statements in the engine's own cache";
    seed();
    // The view lists the statements of the current connection, so the count has to run on the one
    // the list used. The backslashes make LIKE take the underscores literally. The counting query
    // does not match itself, since its own text ends in a quote.
    const QString sameText = QStringLiteral("SELECT count(*) FROM pg_prepared_statements "
                                            "WHERE name LIKE 'kt\\_rows\\_%' AND statement LIKE '%ORDER BY s.vc_jgid'");
    // The count must be 1 after the first call and stay there; a statement prepared anew on each
    // call would raise it.
    for (int i = 0; i < 3; ++i) {
        const CallResult r = call("admin", "XSSKM_List", doc({{"FundID", "1001"}, {"ywlb", "1"}}));
        ASSERT_GT(r.code, 0) << r.error.toStdString();
        EXPECT_EQ(count(sameText), 1) << "after call " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, EngineSelectTest, ::testing::Values("sqlite", "pg"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
}  // namespace kt::test
