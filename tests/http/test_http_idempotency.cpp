// Writes sent again with their Idempotency-Key, against two real servers on
// one database: applied once, answered alike on either server, refused
// with another document, and kept apart per user.

#include "HttpTestSupport.h"
#include "tests/support/EngineTestAccess.h"

using namespace kt::httptest;

namespace {

RawAnswer keyedCall(const ServerProcess &srv, const std::string &token, const char *method, const QByteArray &document,
                    const std::string &key)
{
    return rawRequest(srv.port(), bhttp::verb::post, std::string("/bm/") + method, document.toStdString(), token,
                      "application/xml; charset=utf-8", std::chrono::seconds(20), {}, {{"Idempotency-Key", key}});
}

qint64 count(kt::engine::Engine &e, const QString &sql)
{
    QString why;
    const QString v = kt::engine::EngineTestAccess::queryScalar(e, sql, &why);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    return v.toLongLong();
}

void writesAppliedOnce(TestDatabase &db)
{
    ASSERT_TRUE(db.initAndSeed());
    QString why;
    auto engine = kt::engine::Engine::open(db.url(), &why);
    ASSERT_TRUE(engine) << why.toStdString();
    ASSERT_TRUE(engine->addInstitution(QStringLiteral("IDEM1"), QStringLiteral("幂等测试机构"), 0, &why)) << why.toStdString();

    ServerProcess a, b;
    ASSERT_TRUE(a.start(db.url(), {"--quiet"}));
    ASSERT_TRUE(b.start(db.url(), {"--quiet"}));
    const std::string admin = rawLogin(a.port(), "admin", "demo-admin");
    const std::string clerk = rawLogin(b.port(), "clerk", "demo-clerk");
    ASSERT_FALSE(admin.empty());
    ASSERT_FALSE(clerk.empty());

    const QByteArray add = doc({{"FundID", "1001"}, {"JGID", "IDEM1"}, {"KMBM", "2203IDEM"}});
    const QByteArray edit = doc({{"FundID", "1001"}, {"JGID", "IDEM1"}, {"KMBM", "2203IDEM2"}});
    const std::string addKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    const std::string editKey = "aa1e2d3c4b5a69788796a5b4c3d2e1f0";

    // Sent twice, once on each server: one write, one audit row, the same
    // answer both times (not "已存在").
    const RawAnswer first = keyedCall(a, admin, "XSSKM_Add", add, addKey);
    const RawAnswer again = keyedCall(b, admin, "XSSKM_Add", add, addKey);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.result, "1") << first.body;
    EXPECT_EQ(again.result, "1") << again.body;
    EXPECT_EQ(again.body, first.body);
    const RawAnswer firstEdit = keyedCall(b, admin, "XSSKM_Edit", edit, editKey);
    const RawAnswer againEdit = keyedCall(a, admin, "XSSKM_Edit", edit, editKey);
    EXPECT_EQ(firstEdit.result, "1") << firstEdit.body;
    EXPECT_EQ(againEdit.result, "1") << againEdit.body;
    EXPECT_EQ(count(*engine, QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_method = 'XSSKM_Add' AND vc_key = "
                                            "'L_ZTBH=1001,VC_JGID=IDEM1'")),
              1);
    EXPECT_EQ(count(*engine, QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_method = 'XSSKM_Edit' AND vc_key = "
                                            "'L_ZTBH=1001,VC_JGID=IDEM1'")),
              1);

    // Without a key the same add is a second, refused add, as before.
    const RawAnswer unkeyed = rawRequest(a.port(), bhttp::verb::post, "/bm/XSSKM_Add", add.toStdString(), admin);
    EXPECT_EQ(unkeyed.result, "-6") << unkeyed.body;

    // The key with another document: refused, nothing written.
    const RawAnswer other = keyedCall(a, admin, "XSSKM_Del", doc({{"JGID", "IDEM1"}, {"FundID", "1001"}}), addKey);
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.result, "-4") << other.body;
    EXPECT_EQ(count(*engine, QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 1001 AND vc_jgid = 'IDEM1'")),
              1);

    // Keys of one user are not keys of another: clerk's delete with
    // admin's key runs (and is itself kept for clerk).
    const QByteArray del = doc({{"JGID", "IDEM1"}, {"FundID", "1001"}});
    const RawAnswer clerkDel = keyedCall(b, clerk, "XSSKM_Del", del, addKey);
    EXPECT_EQ(clerkDel.result, "-3") << "clerk may not delete in 1001: " << clerkDel.body;
    const RawAnswer clerkAdd = keyedCall(b, clerk, "XSSKM_Add",
                                         doc({{"FundID", "1003"}, {"JGID", "IDEM1"}, {"KMBM", "2203C"}}), addKey);
    EXPECT_EQ(clerkAdd.result, "1") << clerkAdd.body;

    // A refused write keeps nothing: once the right is granted, the same
    // key does the delete.
    const std::string delKey = "de1e2d3c4b5a69788796a5b4c3d2e1f0";
    EXPECT_EQ(keyedCall(b, clerk, "XSSKM_Del", del, delKey).result, "-3");
    EXPECT_EQ(count(*engine, QStringLiteral("SELECT COUNT(*) FROM kt_idempotency WHERE vc_key = '%1'")
                                 .arg(QString::fromStdString(delKey))),
              0);
    ASSERT_TRUE(engine->grantBook(QStringLiteral("clerk"), 1001, 3, &why)) << why.toStdString();
    EXPECT_EQ(keyedCall(b, clerk, "XSSKM_Del", del, delKey).result, "1");
    EXPECT_EQ(keyedCall(a, clerk, "XSSKM_Del", del, delKey).result, "1") << "not -5: the delete is answered again";

    // A key that is not one: refused with -4, nothing written.
    const RawAnswer badKey = keyedCall(a, admin, "XSSKM_Add", doc({{"FundID", "1002"}, {"JGID", "IDEM1"}, {"KMBM", "X"}}),
                                       "not a key!");
    EXPECT_EQ(badKey.result, "-4") << badKey.body;
    EXPECT_EQ(a.stop(), 0);
    EXPECT_EQ(b.stop(), 0);
}

}  // namespace

TEST(HttpIdempotency, WritesWithOneKeyAreAppliedOnceOnSqlite)
{
    TestDatabase db;
    writesAppliedOnce(db);
}

TEST(HttpIdempotency, WritesWithOneKeyAreAppliedOnceOnPostgres)
{
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL not set: PostgreSQL tests skipped";
    TestDatabase db(true);
    writesAppliedOnce(db);
}
