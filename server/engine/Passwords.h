#pragma once
// Password hashes: libsodium's argon2id in its self-describing string form
// (salt and cost parameters inside), at the "interactive" cost (about 64 MiB
// and tens of milliseconds per check), which keeps guessing slow without a
// lock-out that others could trigger.

#include <QByteArray>
#include <QString>

#include "ktengine_export.h"

namespace kt::engine {

bool sodiumReady();  // initialises libsodium once; thread-safe
// Empty on failure (out of memory).
QByteArray hashPassword(const QString &password);
bool verifyPassword(const QByteArray &hash, const QString &password);
// Why a new password is too weak, in Chinese; empty when it will do.
// Checked: the length (at least minLength characters), all blanks, the
// login itself (any case, also inside the password), and libpwquality with
// its cracklib dictionary (dictionary words and their simple variants,
// sequences such as 12345678, too few different characters, palindromes).
// Only for passwords a person chooses (user add, user passwd); the demo
// data's and the benchmarks' are not checked.
KTENGINE_EXPORT QString passwordWeakness(const QString &password, const QString &login, int minLength);
// Spends the time of one verification; used for unknown logins so that
// they cannot be told from wrong passwords by the time of the answer.
void verifyDummy(const QString &password);

}  // namespace kt::engine
