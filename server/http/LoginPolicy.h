#pragma once
// The login policy: what one login comes to, decided on a login worker
// with its database connection, in four steps: pause (a pair or an account
// paused by failures seen on any server is refused without looking at the
// password), check (the password, argon2id), forgive (a good login clears
// the failures and remembers the address) and record (a wrong password is
// counted and audited, and may pause the pair). The answer is a verdict;
// the route turns it into the HTTP answer and opens the session.
//
// The verdict settles the caller's throttle ticket: finished on a check
// that ran, abandoned when no check ran (paused, database down), so the
// ticket never blocks its pair afterwards.
//
// Not supported: other credentials than a password, a policy chosen per
// user.

#include "server/engine/Engine.h"
#include "server/http/LoginThrottle.h"

#include <QString>

namespace kt::http {

struct LoginVerdict {
    enum class Kind {
        Admitted,       // the password matched: open a session for `check`
        WrongPassword,  // checked and refused (counted)
        Paused,         // not checked: come back in `waitSeconds`
        StorageFault,   // the database did not answer: `detail`, for the log
    };
    Kind kind = Kind::StorageFault;
    kt::engine::PasswordCheck check;
    int waitSeconds = 0;
    QString detail;
};

// `engine` null: it could not be opened (`openError`). `freeFailures` and
// `maxPauseMs` pace the pair in the database as the throttle does here.
LoginVerdict decideLogin(kt::engine::Engine *engine, const QString &openError, const QString &user,
                         const QString &password, const QString &address, LoginThrottle::Ticket &ticket,
                         int freeFailures, qint64 maxPauseMs);

}  // namespace kt::http
