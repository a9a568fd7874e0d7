#pragma once
// Password hashes: libsodium's argon2id in its self-describing string form
// (salt and cost parameters inside), at the "interactive" cost (about 64 MiB
// and tens of milliseconds per check), which keeps guessing slow without a
// lock-out that others could trigger.

#include <QByteArray>
#include <QString>

namespace kt::engine {

bool sodiumReady();  // initialises libsodium once; thread-safe
// Empty on failure (out of memory).
QByteArray hashPassword(const QString &password);
bool verifyPassword(const QByteArray &hash, const QString &password);
// Spends the time of one verification; used for unknown logins so that
// they cannot be told from wrong passwords by the time of the answer.
void verifyDummy(const QString &password);

}  // namespace kt::engine
