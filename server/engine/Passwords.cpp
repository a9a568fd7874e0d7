/*
 * Hashes and checks passwords with libsodium, initialised through sodiumReady before either step.
 * A failed hash is an empty array, which verifyPassword rejects, so it matches no password.
 * verifyDummy checks against a hash from hashPassword, which gives it the same cost settings.
 */
#include "server/engine/Passwords.h"

#include <sodium.h>

namespace kt::engine {

bool sodiumReady()
{
    // sodium_init answers 1 when already initialised, so only a negative value is failure.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

QByteArray hashPassword(const QString &password)
{
    if (!sodiumReady())
        return {};
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // argon2id named explicitly: libsodium's default algorithm may change.
    if (crypto_pwhash_str_alg(out, pw.constData(), quint64(pw.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return QByteArray(out);
}

bool verifyPassword(const QByteArray &hash, const QString &password)
{
    if (!sodiumReady() || hash.isEmpty())
        return false;
    const QByteArray pw = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), pw.constData(), quint64(pw.size())) == 0;
}

void verifyDummy(const QString &password)
{
    static const QByteArray dummy = hashPassword(QStringLiteral("kt-no-such-user"));
    (void)verifyPassword(dummy, password);
}

}  // namespace kt::engine
