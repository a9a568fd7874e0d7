/*
 * Asks the database whether the pair is paused, then checks the password, then records the
 * outcome, and returns at the first step that decides the login. Each way out settles the ticket,
 * and does so before any outcome is recorded, so a failing write cannot keep the pair's place
 * taken.
 */
#include "server/http/LoginPolicy.h"

#include "server/http/HttpMessage.h"

namespace kt::http {

LoginVerdict decideLogin(kt::engine::Engine *engine, const QString &openError, const QString &user,
                         const QString &password, const QString &address, LoginThrottle::Ticket &ticket,
                         int freeFailures, qint64 maxPauseMs)
{
    using Kind = LoginVerdict::Kind;
    // The verdict starts as StorageFault, so the fault returns below fill in `detail` alone.
    LoginVerdict v;
    if (!engine) {
        ticket.abandon();
        v.detail = openError;
        return v;
    }
    const kt::engine::LoginPause before = engine->loginPause(user, address);
    if (!before.ok) {
        ticket.abandon();
        v.detail = before.error;
        return v;
    }
    if (before.waitMs > 0) {
        // Paused by failures seen on any server: the password is not
        // looked at, so a lucky guess would not tell.
        ticket.abandon();
        v.kind = Kind::Paused;
        // Rounded up so that the client is not sent back too early: 1 ms gives 1 second, 1500 ms
        // gives 2.
        v.waitSeconds = int((before.waitMs + 999) / 1000);
        return v;
    }
    ticket.limitFailures(before.failures);
    v.check = engine->checkPassword(user, password);
    if (v.check.status == kt::engine::PasswordCheck::Ok) {
        ticket.finish(true);
        QString why;
        // A failed write is logged and the login still admitted, since the password did match.
        if (!engine->recordLoginSuccess(user, address, &why))
            serverLog(kt::log::Level::Error, QStringLiteral("数据库出错：%1").arg(why));
        v.kind = Kind::Admitted;
        return v;
    }
    if (v.check.status == kt::engine::PasswordCheck::Wrong) {
        ticket.finish(false);
        const kt::engine::LoginPause after = engine->recordLoginFailure(user, address, freeFailures, maxPauseMs);
        if (!after.ok)
            serverLog(kt::log::Level::Error, QStringLiteral("数据库出错：%1").arg(after.error));
        v.kind = Kind::WrongPassword;
        return v;
    }
    // The database did not answer: no verdict, nothing charged.
    ticket.abandon();
    v.detail = v.check.error;
    return v;
}

}  // namespace kt::http
