// Bulk import on the engine: what the check says of each row, and the
// import writing all rows or none, on SQLite and (with KT_TEST_PG_URL)
// PostgreSQL.

#include "tests/server/EngineFixture.h"
#include "tests/support/EngineTestAccess.h"

namespace kt::test {
namespace err = kt::engine::err;
namespace {

// Sends small import sheets, built as XML, to the check and import methods and compares the
// answers with what the tables hold. Each test seeds its own engine first, since the expected
// codes and rights come from that data. Tests that must prove nothing was written take a snapshot
// with subjects(), in places also audits(), before the call and compare it afterwards. One test
// plays the two-step use: a sheet confirmed from a preview, a change by another user, then the
// import.
constexpr const char *kAdmin = "admin";
QString s(const char *t) { return QString::fromUtf8(t); }

// The fields are bare pointers, so the text must outlive the row: literals do, and so does kLong
// at namespace scope. Brace initialisation goes by position, so a new field belongs at the end.
struct Row {
    const char *book, *jgid, *jgmc, *code;
};

// The import document: one "row" element per row, numbered from 2 (the
// sheet's first data row under its titles).
QByteArray importDoc(std::initializer_list<Row> rows)
{
    pugi::xml_document d;
    pugi::xml_node root = d.append_child("param");
    // The third row therefore carries 4, and this is the number the refusal texts quote.
    int line = 2;
    for (const Row &r : rows) {
        pugi::xml_node e = root.append_child("row");
        e.append_attribute("Row").set_value(line++);
        // The account set goes in as typed in the sheet, so it may be a number, a name, or number
        // and name joined by an underscore. An empty string still produces the attribute, with an
        // empty value.
        e.append_attribute("FundID").set_value(r.book);
        e.append_attribute("JGID").set_value(r.jgid);
        e.append_attribute("JGMC").set_value(r.jgmc);
        e.append_attribute("KMBM").set_value(r.code);
    }
    std::ostringstream out;
    // Raw format adds no indentation or line breaks, and without the flag pugixml would put an XML
    // declaration in front of the root.
    d.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return QByteArray::fromStdString(out.str());
}

// Is 33 characters long, one more than the 32 the error text allows. It lives at namespace scope
// because a test case keeps its c_str() pointer.
const std::string kLong(33, '7');

class ImportTest : public EngineTest {
protected:
    // Flattens the subject table into one string such as "1001/001=220301;1001/002=220302", so two
    // states can be compared with one equality. The inner SELECT sorts the rows before they are
    // joined; without that order equal tables could give different strings. The two backends name
    // the joining function differently, hence the %1.
    QString subjects()
    {
        return kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT %1 FROM (SELECT l_ztbh || '/' || vc_jgid || '=' || vc_code AS v "
                                                  "FROM kt_subject ORDER BY l_ztbh, vc_jgid) t")
                                       .arg(m_backend->isPg() ? QLatin1String("string_agg(v, ';')")
                                                              : QLatin1String("group_concat(v, ';')")));
    }
    // Counts the whole trail, so a stray record of any method or login shows up in a comparison.
    int audits() { return count(QStringLiteral("SELECT COUNT(*) FROM kt_audit")); }
};

// In the seed, 1001 holds every institution but 005 and 010, each with the
// code "2203" + its number; 004 is "南湖财富", 002 "北辰银行".
TEST_P(ImportTest, CheckSaysWhatEachRowDoes)
{
    seed();
    struct Case {
        Row row;
        // Also the index into the list of action words below, so the numbers and that list must
        // keep the same order.
        int action;        // 0 new, 1 change, 2 unchanged, 3 error
        const char *jgid;  // as resolved
        const char *old;   // the stored code, "" none
        const char *reason;  // part of the reason, "" for none
    };
    // A case's place fixes its sheet row: index 1 is row 3, which the duplicate at index 8 must
    // name, so inserting a case before index 1 changes that text. Of the two rows for 1001/002 the
    // first keeps its verdict and the later one is the error. They match although the first is
    // written " 002 ", as the codes are compared once trimmed.
    const Case cases[] = {
        {{"1001", "001", "", "220301"}, 2, "001", "220301", ""},
        {{"1001", " 002 ", "", "999"}, 1, "002", "220302", ""},
        {{"1001", "005", "", "220305"}, 0, "005", "", ""},
        {{"1001_青松稳健增长基金", "", "南湖财富", "888"}, 1, "004", "220304", ""},
        {{"青松稳健增长基金", "010", "", "220310"}, 0, "010", "", ""},
        {{"1001", "XXX", "", "1"}, 3, "XXX", "", "机构「XXX」不存在"},
        {{"1001", "", "无此机构", "1"}, 3, "", "", "机构名称「无此机构」不存在"},
        {{"1001", "003", "", kLong.c_str()}, 3, "003", "", "科目编码超过32个字符"},
        {{"1001", "002", "", "998"}, 3, "002", "", "与第3行重复"},
        {{"9999", "001", "", "1"}, 3, "001", "", "账套「9999」不存在"},
        {{"1001", "006", "北辰银行", "1"}, 3, "006", "", "与表中的「北辰银行」不一致"},
        {{"", "007", "", "1"}, 3, "007", "", "账套不能为空"},
        {{"1001", "", "", "1"}, 3, "", "", "机构代码和机构名称不能都为空"},
        {{"1001", "008", "", ""}, 3, "008", "", "科目编码不能为空"},
    };
    // Repeats the elements of importDoc(), which takes an initializer_list and so cannot be fed
    // from an array in a loop.
    pugi::xml_document d;
    pugi::xml_node root = d.append_child("param");
    int line = 2;
    for (const Case &c : cases) {
        pugi::xml_node e = root.append_child("row");
        e.append_attribute("Row").set_value(line++);
        e.append_attribute("FundID").set_value(c.row.book);
        e.append_attribute("JGID").set_value(c.row.jgid);
        e.append_attribute("JGMC").set_value(c.row.jgmc);
        e.append_attribute("KMBM").set_value(c.row.code);
    }
    std::ostringstream out;
    d.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    const QString before = subjects();
    const int audited = audits();
    auto rs = rows(call(kAdmin, "XSSKM_Import_Check", QByteArray::fromStdString(out.str())));
    ASSERT_TRUE(rs);
    // The sizes must agree before the loop, which walks the cases and the rowset side by side.
    ASSERT_EQ(rs->recordCount(), int(std::size(cases)));
    rs->moveFirst();
    for (int i = 0; i < int(std::size(cases)); ++i, rs->moveNext()) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + rs->value(QStringLiteral("VC_REASON")).toString().toStdString());
        // Rows come back in document order with the number they were sent with, so index 0 answers
        // for row 2.
        EXPECT_EQ(rs->value(QStringLiteral("L_ROW")).toInt(), i + 2);
        EXPECT_EQ(rs->value(QStringLiteral("L_ACTION")).toInt(), c.action);
        EXPECT_EQ(rs->value(QStringLiteral("VC_ACTION")).toString(),
                  QStringList({s("新增"), s("修改"), s("不变"), s("错误")}).at(c.action));
        EXPECT_EQ(rs->value(QStringLiteral("VC_JGID")).toString(), QString::fromUtf8(c.jgid));
        // An error row shows no stored code even where one exists: 1001/003 holds 220303 in the
        // seed, yet its overlong new code is answered with an empty old one.
        EXPECT_EQ(rs->value(QStringLiteral("VC_OLDCODE")).toString(), QString::fromUtf8(c.old));
        const QString reason = rs->value(QStringLiteral("VC_REASON")).toString();
        // An empty expectation needs its own branch, because contains() with an empty string is
        // true for whatever reason came back.
        if (*c.reason)
            EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
        else
            EXPECT_TRUE(reason.isEmpty()) << reason.toStdString();
    }
    // A check writes nothing.
    EXPECT_EQ(subjects(), before);
    EXPECT_EQ(audits(), audited);
}

// Sends each case as a one-row sheet under its own login, so the verdict depends on that caller's
// rights and on whether the row would write. The viewer passes with 220301, the code already
// stored, and is refused with "X" for the same institution.
TEST_P(ImportTest, RightsDecidePerRow)
{
    seed();
    // clerk: 1001 edit, 1003 all, 1004 nothing; viewer: 1001 view only.
    struct Case {
        const char *login;
        Row row;
        int action;
        const char *reason;
    };
    const Case cases[] = {
        {"clerk", {"1001", "005", "", "X"}, 0, ""},
        {"clerk", {"1004", "001", "", "X"}, 3, "您没有账套1004的查看权限"},
        {"viewer", {"1001", "001", "", "220301"}, 2, ""},  // nothing to write, nothing to authorise
        {"viewer", {"1001", "001", "", "X"}, 3, "您没有账套1001的修改权限"},
        {"viewer", {"1001", "005", "", "X"}, 3, "您没有账套1001的修改权限"},
    };
    for (const Case &c : cases) {
        auto rs = rows(call(QString::fromLatin1(c.login), "XSSKM_Import_Check", importDoc({c.row})));
        ASSERT_TRUE(rs);
        rs->moveFirst();
        SCOPED_TRACE(std::string(c.login) + " " + c.row.book + "/" + c.row.jgid);
        EXPECT_EQ(rs->value(QStringLiteral("L_ACTION")).toInt(), c.action);
        // An empty text is contained in every string, so cases without a reason are decided by the
        // action compared above.
        EXPECT_TRUE(rs->value(QStringLiteral("VC_REASON")).toString().contains(QString::fromUtf8(c.reason)));
    }
    // An account set's name the caller cannot see is not matched.
    auto rs = rows(call("clerk", "XSSKM_Import_Check", importDoc({{"星河货币市场基金", "001", "", "X"}})));
    rs->moveFirst();
    // These are the words used for an account set that does not exist, so the answer does not
    // reveal that the name is taken.
    EXPECT_EQ(rs->value(QStringLiteral("VC_REASON")).toString(), s("账套「星河货币市场基金」不存在"));
}

// Places the bad row between a valid change and a valid new row, so rows on either side of it
// would show in the snapshot if they were written. The same sheet without that row must then go
// through.
TEST_P(ImportTest, OneBadRowRefusesTheWholeImportThenTheFixedSheetApplies)
{
    seed();
    const QString before = subjects();
    const int audited = audits();
    const CallResult refused = call(kAdmin, "XSSKM_Import",
                                    importDoc({{"1001", "001", "", "220301"},
                                               {"1001", "002", "", "NEW02"},
                                               {"1001", "XXX", "", "1"},
                                               {"1001", "005", "", "NEW05"}}));
    // The refusal carries the code of the failing row's own error, here an institution that does
    // not exist. It is the third element, and counting starts at 2, hence row 4 in the text.
    EXPECT_EQ(refused.code, err::NotFound);
    EXPECT_TRUE(refused.error.contains(s("第4行"))) << refused.error.toStdString();
    EXPECT_TRUE(refused.error.contains(s("没有写入任何记录"))) << refused.error.toStdString();
    EXPECT_EQ(subjects(), before);
    EXPECT_EQ(audits(), audited);

    const CallResult applied = call(kAdmin, "XSSKM_Import",
                                    importDoc({{"1001", "001", "", "220301"},
                                               {"1001", "002", "", "NEW02"},
                                               {"1001", "005", "", "NEW05"}}));
    // The result code counts the subjects written, not the rows sent: three rows went in and one
    // was unchanged.
    ASSERT_EQ(applied.code, 2) << applied.error.toStdString();
    auto counts = rows(applied);
    counts->moveFirst();
    EXPECT_EQ(counts->value(QStringLiteral("L_NEW")).toInt(), 1);
    EXPECT_EQ(counts->value(QStringLiteral("L_CHANGE")).toInt(), 1);
    EXPECT_EQ(counts->value(QStringLiteral("L_SAME")).toInt(), 1);
    EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1001 AND vc_jgid = '002'")),
              QStringLiteral("NEW02"));
    EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1001 AND vc_jgid = '005'")),
              QStringLiteral("NEW05"));
    // One audit row per subject written, none for the unchanged one.
    EXPECT_EQ(audits(), audited + 2);
    // Joins the import's audit records in the order they were written. COALESCE is needed because
    // a new subject has no earlier code: joining NULL with || gives NULL, and the aggregate would
    // then drop the whole record.
    const QString trail = kt::engine::EngineTestAccess::queryScalar(*engine, 
        QStringLiteral("SELECT %1(vc_login || '|' || vc_method || '|' || vc_key || '|' || COALESCE(vc_before, '-') || '|' || "
                       "COALESCE(vc_after, '-'), ';') FROM (SELECT * FROM kt_audit WHERE vc_method = 'XSSKM_Import' "
                       "ORDER BY l_id) t")
            .arg(m_backend->isPg() ? QLatin1String("string_agg") : QLatin1String("group_concat")));
    EXPECT_EQ(trail, QStringLiteral("admin|XSSKM_Import|L_ZTBH=1001,VC_JGID=002|220302|NEW02;"
                                    "admin|XSSKM_Import|L_ZTBH=1001,VC_JGID=005|-|NEW05"));
}

TEST_P(ImportTest, ARowThatChangedSinceThePreviewIsRefused)
{
    seed();
    // The user confirmed "new" for 1001/005 and "change from 220302" for
    // 1001/002; meanwhile another user adds 005.
    pugi::xml_document d;
    pugi::xml_node root = d.append_child("param");
    // Expect carries the action the user saw, in the numbering of the check (0 new, 1 change), and
    // OldCode the stored code shown beside it. The import compares both with the table as it is
    // now.
    auto add = [&](const char *jgid, const char *code, int expect, const char *old) {
        pugi::xml_node e = root.append_child("row");
        e.append_attribute("FundID").set_value("1001");
        e.append_attribute("JGID").set_value(jgid);
        e.append_attribute("KMBM").set_value(code);
        e.append_attribute("Expect").set_value(expect);
        e.append_attribute("OldCode").set_value(old);
    };
    add("002", "NEW02", 1, "220302");
    add("005", "NEW05", 0, "");
    std::ostringstream out;
    d.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    const QByteArray confirmed = QByteArray::fromStdString(out.str());
    // Must succeed, and must run before the snapshot: the state to be preserved is the one that
    // already holds the clerk's code for 005.
    ASSERT_GE(call("clerk", "XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "005"}, {"KMBM", "OTHER"}})).code, 0);
    const QString before = subjects();
    const CallResult r = call(kAdmin, "XSSKM_Import", confirmed);
    // The row for 002 still matches its preview, but it is held back together with the one for
    // 005.
    EXPECT_EQ(r.code, err::Duplicate);
    EXPECT_TRUE(r.error.contains(s("请重新预览"))) << r.error.toStdString();
    EXPECT_EQ(subjects(), before);
}

TEST_P(ImportTest, BadDocumentsGetClearErrors)
{
    seed();
    struct Case {
        QByteArray doc;
        int code;
        const char *text;
    };
    // The first two documents are well-formed but hold the wrong content, which is a parameter
    // error. The third repeats an attribute within one element, which counts as malformed, and its
    // text must name the element and the attribute.
    const Case cases[] = {
        {"<param/>", err::BadParameter, "没有要导入的行"},
        {"<param><item FundID='1001'/></param>", err::BadParameter, "只能有row元素"},
        {"<param><row FundID='1001' JGID='001' KMBM='1'/><row FundID='1001' JGID='002' KMBM='1' FundID='1004'/></param>",
         err::Malformed, "第2个row元素中的属性『FundID』重复出现"},
    };
    for (const Case &c : cases) {
        const CallResult r = call(kAdmin, "XSSKM_Import_Check", c.doc);
        EXPECT_EQ(r.code, c.code) << c.doc.toStdString();
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.text))) << r.error.toStdString();
    }
    // More rows than one import takes.
    QByteArray big = "<param>";
    // Runs to 100000 inclusive and so makes 100001 rows, one over the limit. The rows are empty
    // and would each be an error of their own, yet the answer must be about the limit.
    for (int i = 0; i <= 100000; ++i)
        big += "<row/>";
    big += "</param>";
    const CallResult r = call(kAdmin, "XSSKM_Import", big);
    EXPECT_EQ(r.code, err::BadParameter);
    EXPECT_TRUE(r.error.contains(s("一次最多导入100000行"))) << r.error.toStdString();
}

// The parameter picks the backend and also becomes the test name's suffix, where GoogleTest
// accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, ImportTest, ::testing::Values("sqlite", "pg"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
}  // namespace kt::test
