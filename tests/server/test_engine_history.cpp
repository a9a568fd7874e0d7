// A subject's history and the deleted subjects from the audit trail
// ("XSSKM_History"), and each user's list layouts ("UserListView"), on
// SQLite and (with KT_TEST_PG_URL) on PostgreSQL.

#include "tests/server/EngineFixture.h"
#include "tests/support/EngineTestAccess.h"

#include <QDateTime>

#include <cmath>

namespace kt::test {
namespace err = kt::engine::err;
namespace {

// Decodes as UTF-8, which the Chinese literals in this file need; QString::fromLatin1 would turn
// each of their bytes into a character of its own and no comparison with the engine's texts would
// match.
QString s(const char *t) { return QString::fromUtf8(t); }

class HistoryTest : public EngineTest {
protected:
    // Hands back the raw result, not the rows, because the tests need both sides: on success the
    // code is the number of rows (3 after add, edit, delete), on a refusal it is one of the err
    // values.
    CallResult history(const QString &login, const QString &jgid, const QString &fund)
    {
        return engine->call(login, QStringLiteral("XSSKM_History"), doc({{"JGID", jgid}, {"FundID", fund}}, "Params"));
    }
    // The same server function as history(): with "Deleted" set it takes no JGID and lists the
    // deleted subjects of a whole account set.
    CallResult deleted(const QString &login, const QString &fund)
    {
        return engine->call(login, QStringLiteral("XSSKM_History"), doc({{"FundID", fund}, {"Deleted", "1"}}, "Params"));
    }
    // One line per row: action, login, name, before, after.
    static QStringList lines(const RecordsetPtr &rs)
    {
        QStringList out;
        // Keeps the recordset's own order, so comparing the result with a list also checks the
        // sorting. The cursor is left at the end; a caller that reads the rows again must call
        // moveFirst() first.
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            auto text = [&](const char *f) {
                const Variant v = rs->value(QString::fromLatin1(f));
                // Null and empty both become "-", so the two cannot be told apart here. An add
                // with no earlier code reads "新增|clerk|name|-|220308".
                return v.isEmptyOrNull() ? QStringLiteral("-") : v.toString();
            };
            out << QStringList{text("VC_ACTION"), text("VC_LOGIN"), text("VC_NAME"), text("VC_BEFORE"), text("VC_AFTER")}
                       .join(QLatin1Char('|'));
        }
        return out;
    }
};

TEST_P(HistoryTest, AddEditDeleteNewestFirstWithWhoAndWhen)
{
    seed();
    // Two seconds of slack, because the trail keeps whole seconds: a row written at 10:00:05.9 and
    // stored as 10:00:05 would otherwise lie before a start taken at 10:00:05.7.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-2);
    // The code of subject 008 goes from nothing to 220308, then to 99, then to nothing again; each
    // before value below must equal the after value of the next older row.
    ASSERT_GE(call("clerk", "XSSKM_Add", doc({{"FundID", "1003"}, {"JGID", "008"}, {"KMBM", "220308"}})).code, 0);
    ASSERT_GE(call("admin", "XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "008"}, {"KMBM", "99"}})).code, 0);
    // Another subject's rows stay out of this one's history.
    ASSERT_GE(call("admin", "XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "001"}, {"KMBM", "77"}})).code, 0);
    ASSERT_GE(call("clerk", "XSSKM_Del", doc({{"JGID", "008"}, {"FundID", "1003"}}, "Params")).code, 0);

    // Read as a user who made none of the writes, so the rows must carry the login of whoever
    // wrote them and not that of the caller.
    const CallResult r = history(QStringLiteral("viewer"), QStringLiteral("008"), QStringLiteral("1003"));
    auto rs = rows(r);
    ASSERT_TRUE(rs);
    EXPECT_EQ(r.code, 3);
    // Display names come from the database, so the expected lines hold whatever names the seed
    // gives these users.
    const QString clerk = kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_name FROM kt_user WHERE vc_login = 'clerk'"));
    const QString admin = kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_name FROM kt_user WHERE vc_login = 'admin'"));
    ASSERT_FALSE(clerk.isEmpty());
    EXPECT_EQ(lines(rs), (QStringList{s("删除|clerk|") + clerk + s("|99|-"), s("修改|admin|") + admin + s("|220308|99"),
                                      s("新增|clerk|") + clerk + s("|-|220308")}));
    // When: the server's local time, dateTime typed, within the test's run.
    ASSERT_EQ(rs->field(rs->fieldIndex(QStringLiteral("D_TIME"))).type, FieldType::DateTime);
    // Days since 30 December 1899 with the time of day as the fraction, the scale of
    // dateTimeDays(): 1 January 1900, 06:00 is 2.25. Dividing by 86400000.0, the milliseconds of a
    // day, keeps the division in floating point.
    const double startDays = QDate(1899, 12, 30).daysTo(start.date()) + start.time().msecsSinceStartOfDay() / 86400000.0;
    // Larger than any day number of our time (about 45000), so the first row passes the order
    // check.
    double previous = 1e9;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        const double t = rs->value(QStringLiteral("D_TIME")).dateTimeDays();
        EXPECT_GE(t, startDays);
        // Scaled to seconds, the value must be whole. The tolerance is there because most seconds
        // are no exact binary fraction of a day.
        EXPECT_NEAR(std::round(t * 86400.0), t * 86400.0, 1e-3);  // to the second
        // Equal times are allowed, as several writes can fall within one second; the order among
        // those is covered by the comparison of lines above.
        EXPECT_LE(t, previous);  // newest first
        previous = t;
    }

    // The deleted subject is reachable from its account set, with its last
    // code, who deleted it and when; one that still exists is not listed.
    auto gone = rows(deleted(QStringLiteral("viewer"), QStringLiteral("1003")));
    ASSERT_EQ(gone->recordCount(), 1);
    gone->moveFirst();
    EXPECT_EQ(gone->value(QStringLiteral("VC_JGID")).toString(), QStringLiteral("008"));
    EXPECT_EQ(gone->value(QStringLiteral("L_ZTBH")).toInt(), 1003);
    // The code just before the delete, 99 from the edit, not the 220308 it was added with.
    EXPECT_EQ(gone->value(QStringLiteral("VC_CODE")).toString(), QStringLiteral("99"));
    EXPECT_EQ(gone->value(QStringLiteral("VC_LOGIN")).toString(), QStringLiteral("clerk"));
    EXPECT_FALSE(gone->value(QStringLiteral("VC_JGMC")).toString().isEmpty());
    // Added again: no longer deleted; its history keeps every row.
    ASSERT_GE(call("admin", "XSSKM_Add", doc({{"FundID", "1003"}, {"JGID", "008"}, {"KMBM", "5"}})).code, 0);
    EXPECT_EQ(rows(deleted(QStringLiteral("admin"), QStringLiteral("1003")))->recordCount(), 0);
    // Four rows: add, edit, delete and the new add. The delete in between does not start a fresh
    // history.
    EXPECT_EQ(history(QStringLiteral("admin"), QStringLiteral("008"), QStringLiteral("1003")).code, 4);
    // A subject without any change: no row, no error.
    EXPECT_EQ(rows(history(QStringLiteral("admin"), QStringLiteral("010"), QStringLiteral("1001")))->recordCount(), 0);
}

TEST_P(HistoryTest, DeletedSubjectsAreListedOnceAtTheirLastDelete)
{
    seed();
    // Each case is one subject of its own (a new institution in 1003) and a
    // run of writes: a add, e edit, d delete; each write sets the code to
    // the step's number. Listed: the subject is gone now, once, with the
    // code it had when it was deleted the last time.
    struct Case {
        const char *writes;
        bool listed;
    };
    // "adaed" is the third case, so its subject is DL3: add 31, delete, add 33, edit 34, delete.
    // It must be listed once with 34; the earlier delete, at code 31, must not show.
    const Case cases[] = {{"ad", true},    {"adad", true}, {"adaed", true}, {"adadad", true},
                          {"ada", false},  {"adae", false}, {"adada", false}, {"a", false}};
    QString e;
    QHash<QString, QString> expected;  // institution -> code listed
    int n = 0;
    for (const Case &c : cases) {
        const QString jgid = QStringLiteral("DL%1").arg(++n);
        ASSERT_TRUE(engine->addInstitution(jgid, QStringLiteral("N"), 0, &e)) << e.toStdString();
        QString last;
        int step = 0;
        for (const char *w = c.writes; *w; ++w) {
            // Case number and step together keep the codes of different subjects and steps apart.
            // A delete uses up a step as well, though it sends no code.
            const QString code = QStringLiteral("%1%2").arg(n).arg(++step);
            CallResult r;
            if (*w == 'd')
                r = call("admin", "XSSKM_Del", doc({{"JGID", jgid}, {"FundID", "1003"}}, "Params"));
            else
                r = call("admin", *w == 'a' ? "XSSKM_Add" : "XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", jgid}, {"KMBM", code}}));
            ASSERT_GE(r.code, 0) << c.writes << ": " << r.error.toStdString();
            if (*w != 'd')
                last = code;
        }
        // Subjects that still exist are left out of the expectation, so the final comparison fails
        // if one of them is listed.
        if (c.listed)
            expected.insert(jgid, last);
    }
    auto gone = rows(deleted(QStringLiteral("admin"), QStringLiteral("1003")));
    ASSERT_TRUE(gone);
    QHash<QString, QString> listed;
    for (gone->moveFirst(); !gone->eof(); gone->moveNext()) {
        const QString jgid = gone->value(QStringLiteral("VC_JGID")).toString();
        // Only the subjects made by this test count; other deleted ones in the account set would
        // upset the comparison.
        if (!jgid.startsWith(QLatin1String("DL")))
            continue;
        // Checked before the insert, since QHash::insert replaces the value of an existing key and
        // a second row would go unnoticed.
        EXPECT_FALSE(listed.contains(jgid)) << jgid.toStdString() << " listed twice";
        listed.insert(jgid, gone->value(QStringLiteral("VC_CODE")).toString());
    }
    // One comparison covers a missing subject, one too many and a wrong code.
    EXPECT_EQ(listed, expected);
}

TEST_P(HistoryTest, RefusalsAndKeysThatLookAlike)
{
    seed();
    // 1004 is invisible to the clerk: neither the history nor the deleted
    // subjects, and the refusal is the one of XSSKM_Item.
    ASSERT_GE(call("admin", "XSSKM_Del", doc({{"JGID", "001"}, {"FundID", "1004"}}, "Params")).code, 0);
    // The reference for the wording: the history must refuse with the very text the item call
    // gives for the same subject.
    const CallResult item = call("clerk", "XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1004"}}, "Params"));
    const CallResult h = history(QStringLiteral("clerk"), QStringLiteral("001"), QStringLiteral("1004"));
    EXPECT_EQ(h.code, err::NoRight);
    EXPECT_EQ(h.error, item.error);
    EXPECT_EQ(deleted(QStringLiteral("clerk"), QStringLiteral("1004")).code, err::NoRight);
    // An account set that does not exist is an error, unlike a subject without changes in an
    // existing one, which gives an empty result.
    EXPECT_EQ(history(QStringLiteral("admin"), QStringLiteral("001"), QStringLiteral("9999")).code, err::NotFound);
    struct Bad {
        QByteArray params;
        const char *text;
    };
    // One fault per entry. With "Deleted" the JGID may be absent but the FundID may not, and 33
    // characters is one over the limit of 32.
    const Bad bad[] = {{doc({{"FundID", "1001"}}, "Params"), "缺少参数『JGID』"},
                       {doc({{"JGID", "001"}}, "Params"), "缺少参数『FundID』"},
                       {doc({{"JGID", "001"}, {"FundID", "x"}}, "Params"), "必须是整数"},
                       {doc({{"Deleted", "1"}}, "Params"), "缺少参数『FundID』"},
                       {doc({{"JGID", QString(33, QLatin1Char('1'))}, {"FundID", "1001"}}, "Params"), "不能超过32个字符"}};
    for (const Bad &b : bad) {
        const CallResult r = call("admin", "XSSKM_History", b.params);
        EXPECT_EQ(r.code, err::BadParameter) << b.params.toStdString();
        EXPECT_TRUE(r.error.contains(s(b.text))) << r.error.toStdString();
    }
    // Institution ids that are prefixes or contain the key's separators
    // find their own rows only.
    QString e;
    // "00" is a prefix of "0010", the third id contains what looks like another key field, and
    // "x%" ends in a LIKE wildcard.
    for (const char *id : {"00", "0010", "a,VC_JGID=b", "x%"})
        ASSERT_TRUE(engine->addInstitution(QString::fromLatin1(id), QStringLiteral("N"), 0, &e)) << e.toStdString();
    // All subjects are added before any history is read, so a prefix match on "00" would return
    // two rows. The code equals the id, which shows whose row came back.
    for (const char *id : {"00", "0010", "a,VC_JGID=b", "x%"})
        ASSERT_GE(call("admin", "XSSKM_Add", doc({{"FundID", "1002"}, {"JGID", id}, {"KMBM", id}})).code, 0) << id;
    for (const char *id : {"00", "0010", "a,VC_JGID=b", "x%"}) {
        auto rs = rows(history(QStringLiteral("admin"), QString::fromLatin1(id), QStringLiteral("1002")));
        ASSERT_EQ(rs->recordCount(), 1) << id;
        rs->moveFirst();
        EXPECT_EQ(rs->value(QStringLiteral("VC_AFTER")).toString(), QString::fromLatin1(id));
    }
}

TEST_P(HistoryTest, RowsWrittenBeforeTheUpgradeHaveTheirHistory)
{
    seed();
    ASSERT_GE(call("admin", "XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "OLD"}})).code, 0);
    // The row count before the downgrade is the yardstick for the upgraded database.
    const int before = history(QStringLiteral("admin"), QStringLiteral("001"), QStringLiteral("1001")).code;
    // Without a row here the comparison after the upgrade could pass as zero against zero.
    ASSERT_GE(before, 1);
    // The database as the previous version left it.
    QString err;
    // Undoes everything after version 3, one statement at a time, while the audit rows written
    // above stay in place for the upgrade to deal with.
    for (const QString &undo : undoMigrationsAfter(3)) {
        kt::engine::EngineTestAccess::queryScalar(*engine, undo, &err);
        ASSERT_TRUE(err.isEmpty()) << undo.toStdString() << ": " << err.toStdString();
    }
    // A second engine, opened after the downgrade, runs the upgrade and the query, so the result
    // does not rest on anything the first one may still hold in memory.
    auto upgraded = open();
    ASSERT_TRUE(upgraded->migrate(&err)) << err.toStdString();
    auto rs = rows(upgraded->call(QStringLiteral("admin"), QStringLiteral("XSSKM_History"),
                                  doc({{"JGID", "001"}, {"FundID", "1001"}}, "Params")));
    ASSERT_EQ(rs->recordCount(), before);
    rs->moveFirst();
    EXPECT_EQ(rs->value(QStringLiteral("VC_AFTER")).toString(), QStringLiteral("OLD"));
    EXPECT_EQ(rs->value(QStringLiteral("VC_ACTION")).toString(), s("修改"));
}

TEST_P(HistoryTest, ListViewsArePerUserAndReplaced)
{
    seed();
    // One server function does three things, chosen by "Layout": with text it stores, empty it
    // removes, and left out, as in read below, it returns the stored view.
    auto save = [&](const char *login, const QString &view, const QString &layout) {
        return engine->call(QString::fromLatin1(login), QStringLiteral("UserListView"),
                            doc({{"ViewName", view}, {"Layout", layout}}));
    };
    auto read = [&](const char *login, const QString &view) {
        return engine->call(QString::fromLatin1(login), QStringLiteral("UserListView"), doc({{"ViewName", view}}));
    };
    // No recordset and no row both give "(none)", so a failed read looks like a view that was
    // never saved.
    auto layoutOf = [&](const CallResult &r) {
        auto rs = rows(r);
        if (!rs || rs->recordCount() == 0)
            return QStringLiteral("(none)");
        rs->moveFirst();
        return rs->value(QStringLiteral("VC_LAYOUT")).toString();
    };
    const QString list = QStringLiteral("TFramXSSKM_List");
    EXPECT_EQ(layoutOf(read("clerk", list)), QStringLiteral("(none)"));
    // Quotes, a backslash, angle brackets, an ampersand and Chinese text must all come back
    // unchanged. In the raw string the backslashes are part of the layout itself.
    const QString mine = s(R"({"columns":[{"field":"VC_CODE","width":90}],"title":"<科目> & \"码\""})");
    ASSERT_EQ(save("clerk", list, mine).code, 1);
    EXPECT_EQ(layoutOf(read("clerk", list)), mine);
    // Another user, and another list of the same user, are apart.
    EXPECT_EQ(layoutOf(read("viewer", list)), QStringLiteral("(none)"));
    EXPECT_EQ(layoutOf(read("clerk", QStringLiteral("Other"))), QStringLiteral("(none)"));
    // Gives the viewer a row of its own, so that the clerk's replacing and removing below can be
    // seen to leave it alone.
    ASSERT_EQ(save("viewer", list, QStringLiteral("{}")).code, 1);
    // Saving again replaces; an empty layout removes the saved view.
    ASSERT_EQ(save("clerk", list, QStringLiteral("{\"v\":2}")).code, 1);
    EXPECT_EQ(layoutOf(read("clerk", list)), QStringLiteral("{\"v\":2}"));
    // One row each for clerk and viewer; a save that added instead of replacing would make it
    // three.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_user_view")), 2);
    ASSERT_EQ(save("clerk", list, QString()).code, 1);
    EXPECT_EQ(layoutOf(read("clerk", list)), QStringLiteral("(none)"));
    EXPECT_EQ(layoutOf(read("viewer", list)), QStringLiteral("{}"));
    // Refusals, and nothing stored by them.
    const struct {
        // The lengths are one over their limits: 65 for 64 and 16001 for 16000.
        QByteArray params;
        const char *text;
    } bad[] = {{doc({{"Layout", "{}"}}), "缺少参数『ViewName』"},
               {doc({{"ViewName", ""}, {"Layout", "{}"}}), "视图名称不能为空"},
               {doc({{"ViewName", QString(65, QLatin1Char('v'))}, {"Layout", "{}"}}), "不能超过64个字符"},
               {doc({{"ViewName", "L"}, {"Layout", QString(16001, QLatin1Char('x'))}}), "列布局不能超过16000个字符"}};
    for (const auto &b : bad) {
        const CallResult r = call("clerk", "UserListView", b.params);
        EXPECT_EQ(r.code, err::BadParameter);
        EXPECT_TRUE(r.error.contains(s(b.text))) << r.error.toStdString();
    }
    // The one row left is the viewer's, as the clerk's was removed above; a refused call that
    // stored something would raise the count.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_user_view")), 1);
    // Views go with their user.
    QString e;
    ASSERT_TRUE(engine->removeUser(QStringLiteral("viewer"), &e)) << e.toStdString();
    // The viewer owned the last row, so zero shows that removing the user took the view along.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_user_view")), 0);
}

// Runs each test once per backend. The lambda makes the backend the end of the test's name, such
// as "/sqlite"; GoogleTest wants these suffixes unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Backends, HistoryTest, ::testing::Values("sqlite", "pg"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
}  // namespace kt::test
