// The bulk import through ktbe-server: a sheet larger than the ordinary
// body limit reaches the import's methods and no other, and an import
// applies through HTTP with its audit rows.

#include "HttpTestSupport.h"
#include "tests/support/EngineTestAccess.h"

#include <QElapsedTimer>

#include <cstdio>

using namespace kt::httptest;
namespace err = kt::engine::err;

namespace {

// An import document of `rows` rows, each about 120 bytes.
QByteArray bigImport(int rows)
{
    QByteArray out = "<param>";
    out.reserve(rows * 130);
    for (int i = 0; i < rows; ++i)
        out += "<row Row=\"" + QByteArray::number(i + 2) + "\" FundID=\"1001\" JGID=\"S" +
               QByteArray::number(i).rightJustified(7, '0') +
               "\" JGMC=\"some institution name\" KMBM=\"220301\" Expect=\"0\" OldCode=\"\"/>";
    return out + "</param>";
}

TEST(HttpImport, ASheetOverTheBodyLimitReachesTheImportOnly)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--body-limit", "1M", "--import-body-limit", "4M"}));
    auto t = srv.connect("admin", demoPassword(QStringLiteral("admin")));
    ASSERT_TRUE(t);

    const QByteArray sheet = bigImport(12000);
    ASSERT_GT(sheet.size(), 1024 * 1024);
    const CallResult check = t->call("XSSKM_Import_Check", sheet);
    EXPECT_EQ(check.code, 12000) << check.error.toStdString();
    // Just over the ordinary limit to any other method, and just over the
    // import's own limit to the import: refused, with the limit that
    // applied (raw requests, which read the answer even when the server
    // stops reading the body).
    const std::string token = rawLogin(srv.port(), "admin", demoPassword(QStringLiteral("admin")).toStdString());
    ASSERT_FALSE(token.empty());
    struct Case {
        const char *target;
        size_t size;
        const char *text;
    };
    const Case cases[] = {
        {"/bm/XSSKM_List", 1024 * 1024 + 1, "参数文档过大（超过 1048576 字节）"},
        {"/bm/XSSKM_Import", 4 * 1024 * 1024 + 1, "参数文档过大（超过 4194304 字节）"},
    };
    for (const Case &c : cases) {
        const RawAnswer a = rawRequest(srv.port(), bhttp::verb::post, c.target, std::string(c.size, ' '), token);
        EXPECT_EQ(a.status, 413) << c.target << " " << a.error;
        EXPECT_EQ(a.result, "-4") << c.target;
        EXPECT_NE(a.body.find(c.text), std::string::npos) << c.target << ": " << a.body;
    }

    // A real import through HTTP: one new subject, one changed, audited.
    auto u = srv.connect("admin", demoPassword(QStringLiteral("admin")));
    ASSERT_TRUE(u);
    const CallResult applied = u->call(
        "XSSKM_Import", "<param><row FundID=\"1001\" JGID=\"005\" KMBM=\"H05\"/><row FundID=\"1001\" JGID=\"001\" "
                        "KMBM=\"H01\"/></param>");
    EXPECT_EQ(applied.code, 2) << applied.error.toStdString();
    QString e;
    auto eng = kt::engine::Engine::open(db.url(), &e);
    ASSERT_TRUE(eng) << e.toStdString();
    EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*eng, QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_method = 'XSSKM_Import' "
                                              "AND vc_login = 'admin'")),
              QStringLiteral("2"));
}

// One row with tens of thousands of attributes: refused at once, whatever
// else the document holds, and the server keeps answering.
TEST(HttpImport, ARowWithManyAttributesIsRefusedAtOnce)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    auto t = srv.connect("admin", demoPassword(QStringLiteral("admin")));
    ASSERT_TRUE(t);
    struct Case {
        int attributes;
        int code;
    };
    for (const Case c : {Case{80000, 0}, Case{17, 0}, Case{16, 1}}) {
        QByteArray row = "<param><row FundID=\"1001\" JGID=\"001\" KMBM=\"X1\"";
        for (int i = 3; i < c.attributes; ++i)
            row += " a" + QByteArray::number(i) + "=\"\"";
        row += "/></param>";
        QElapsedTimer timer;
        timer.start();
        const CallResult r = t->call("XSSKM_Import_Check", row);
        const qint64 ms = timer.elapsed();
        std::printf("%d attributes (%lld bytes): %lld ms\n", c.attributes, qlonglong(row.size()), qlonglong(ms));
        if (c.code == 0) {
            EXPECT_EQ(r.code, err::BadParameter) << c.attributes;
            EXPECT_EQ(r.error, QStringLiteral("导入数据第1个row元素的属性超过16个")) << c.attributes;
        } else {
            EXPECT_EQ(r.code, c.code) << c.attributes << " " << r.error.toStdString();
        }
    }
    // A repeated attribute is still refused, also far along a row.
    const CallResult dup = t->call("XSSKM_Import_Check", "<param><row FundID=\"1001\" JGID=\"001\" KMBM=\"X1\" "
                                                         "a=\"\" b=\"\" c=\"\" FundID=\"1002\"/></param>");
    EXPECT_EQ(dup.code, err::Malformed);
    EXPECT_NE(dup.error.indexOf(QStringLiteral("『FundID』重复出现")), -1) << dup.error.toStdString();
}

}  // namespace
