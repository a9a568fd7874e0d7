// The login policy against a real SQLite database and a real throttle:
// pause, check, forgive and record, step by step for one account at one
// address, and the database that cannot be opened.
#include "server/http/LoginPolicy.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using kt::engine::Engine;
using kt::http::LoginThrottle;
using kt::http::LoginVerdict;
using Kind = LoginVerdict::Kind;

namespace {

constexpr int kFree = 3;
constexpr qint64 kMaxPauseMs = 10000;
const QString kAddress = QStringLiteral("192.0.2.7");
const std::string kKey = "ann\x1f" "192.0.2.7";

}  // namespace

TEST(LoginPolicy, PausedAfterTheFreeFailuresForgivenByAGoodLoginAndEveryFailureRecorded)
{
    QTemporaryDir dir;
    QString e;
    auto engine = Engine::open(QStringLiteral("sqlite:") + dir.path() + QStringLiteral("/login.db"), &e);
    ASSERT_TRUE(engine) << e.toStdString();
    ASSERT_TRUE(engine->migrate(&e)) << e.toStdString();
    ASSERT_TRUE(engine->addUser(QStringLiteral("ann"), QStringLiteral("安"), QStringLiteral("long-enough-pw"), &e))
        << e.toStdString();
    LoginThrottle throttle(std::chrono::milliseconds(kMaxPauseMs), kFree);

    struct Step {
        const char *password;
        Kind expect;
    };
    const char *right = "long-enough-pw";
    const char *wrong = "not-the-password";
    const std::vector<Step> steps = {
        {wrong, Kind::WrongPassword},  {wrong, Kind::WrongPassword}, {right, Kind::Admitted},
        // Forgiven: the two before count no more, so these are free again.
        {wrong, Kind::WrongPassword},  {wrong, Kind::WrongPassword}, {right, Kind::Admitted},
        {wrong, Kind::WrongPassword},  {wrong, Kind::WrongPassword}, {wrong, Kind::WrongPassword},
        {wrong, Kind::WrongPassword},
        // Paused: even the right password is not looked at.
        {right, Kind::Paused},
    };
    int n = 0;
    for (const Step &s : steps) {
        ++n;
        LoginThrottle::Ticket ticket = throttle.begin(kKey);
        const LoginVerdict v = kt::http::decideLogin(engine.get(), QString(), QStringLiteral("ann"),
                                                     QString::fromUtf8(s.password), kAddress, ticket, kFree,
                                                     kMaxPauseMs);
        ASSERT_EQ(int(v.kind), int(s.expect)) << "step " << n << ": " << v.detail.toStdString();
        if (v.kind == Kind::Admitted) {
            EXPECT_GT(v.check.user, 0) << "step " << n;
            EXPECT_GT(v.check.credentialVersion, 0) << "step " << n;
        }
        if (v.kind == Kind::Paused) {
            EXPECT_GE(v.waitSeconds, 1);
        }
    }
    // The failures were finished on the throttle too: this process pauses
    // the pair without a worker.
    EXPECT_FALSE(throttle.begin(kKey).admitted());

    kt::engine::AuditFilter filter;
    filter.login = QStringLiteral("ann");
    QList<kt::engine::AuditRow> rows;
    ASSERT_TRUE(engine->listAudit(filter, &rows, &e)) << e.toStdString();
    int failures = 0;
    for (const auto &r : rows)
        if (r.method == QLatin1String("login failed")) {
            ++failures;
            EXPECT_EQ(r.key, QStringLiteral("VC_ADDRESS=") + kAddress);
        }
    EXPECT_EQ(failures, 8);
}

TEST(LoginPolicy, ADatabaseThatCannotBeOpenedIsAStorageFaultAndLeavesThePairFree)
{
    LoginThrottle throttle(std::chrono::milliseconds(kMaxPauseMs), kFree);
    for (int i = 0; i < kFree + 2; ++i) {
        LoginThrottle::Ticket ticket = throttle.begin(kKey);
        ASSERT_TRUE(ticket.admitted()) << "attempt " << i;
        const LoginVerdict v = kt::http::decideLogin(nullptr, QStringLiteral("无法连接数据库"), QStringLiteral("ann"),
                                                     QStringLiteral("x"), kAddress, ticket, kFree, kMaxPauseMs);
        EXPECT_EQ(int(v.kind), int(Kind::StorageFault));
        EXPECT_EQ(v.detail, QStringLiteral("无法连接数据库"));
        EXPECT_FALSE(ticket.admitted()) << "the ticket is settled";
    }
}
