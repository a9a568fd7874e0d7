// The bulk import through ktbe-server: a sheet larger than the ordinary
// body limit reaches the import's methods and no other, and an import
// applies through HTTP with its audit rows.

#include "HttpTestSupport.h"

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
    // The same size to any other method is refused as before.
    const CallResult other = t->call("XSSKM_List", "<param FundID=\"1001\" X=\"" + QByteArray(sheet.size(), 'x') + "\"/>");
    EXPECT_EQ(other.code, err::BadParameter);
    EXPECT_TRUE(other.error.contains(QStringLiteral("参数文档过大（超过 1048576 字节）"))) << other.error.toStdString();
    // And the import's own limit holds.
    auto again = srv.connect("admin", demoPassword(QStringLiteral("admin")));
    ASSERT_TRUE(again);
    const CallResult huge = again->call("XSSKM_Import_Check", bigImport(40000));
    EXPECT_EQ(huge.code, err::BadParameter);
    EXPECT_TRUE(huge.error.contains(QStringLiteral("参数文档过大（超过 4194304 字节）"))) << huge.error.toStdString();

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
    EXPECT_EQ(eng->queryScalar(QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_method = 'XSSKM_Import' "
                                              "AND vc_login = 'admin'")),
              QStringLiteral("2"));
}

}  // namespace
