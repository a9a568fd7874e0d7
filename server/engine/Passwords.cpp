/*
 * Makes and checks password hashes with libsodium, and judges new passwords with its own tests
 * followed by libpwquality. Hashing and verifying both go through sodiumReady first and both take
 * the password as UTF-8, which must stay the same on the two sides or stored hashes stop matching.
 * The weakness check stores nothing and returns the first reason it meets.
 */
#include "server/engine/Passwords.h"

#include <pwquality.h>
#include <sodium.h>

#include <cstring>
#include <memory>

namespace kt::engine {

bool sodiumReady()
{
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure. The static
    // keeps the first outcome, so a failure lasts as long as the process.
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
    // hashPassword returns an empty array on failure; such a hash matches no password.
    if (!sodiumReady() || hash.isEmpty())
        return false;
    const QByteArray pw = password.toUtf8();
    // Salt and cost are read from the hash itself, so hashes made at another cost still verify.
    return crypto_pwhash_str_verify(hash.constData(), pw.constData(), quint64(pw.size())) == 0;
}

void verifyDummy(const QString &password)
{
    static const QByteArray dummy = hashPassword(QStringLiteral("kt-no-such-user"));
    (void)verifyPassword(dummy, password);
}

namespace {

// cracklib's reasons (English, in its own words) in ours.
QString cracklibReason(const char *aux)
{
    const char *text = aux ? aux : "";
    // The order matters: "dictionary word" has to be tried before the bare "dictionary" further
    // down, which stands for a dictionary that cannot be read.
    if (std::strstr(text, "dictionary word"))
        return QStringLiteral("密码不能是字典中的单词或其简单变形");
    if (std::strstr(text, "simplistic") || std::strstr(text, "systematic"))
        return QStringLiteral("密码过于简单或有规律（如 12345678、abcdefgh）");
    if (std::strstr(text, "DIFFERENT"))
        return QStringLiteral("密码中不同的字符太少");
    if (std::strstr(text, "short"))
        return QStringLiteral("密码太短");
    if (std::strstr(text, "dictionary") || std::strstr(text, "error"))
        return QStringLiteral("无法读取密码字典，暂时不能检查新密码，请联系管理员");
    return QStringLiteral("密码太容易被猜到，请换一个");
}

}  // namespace

QString passwordWeakness(const QString &password, const QString &login, int minLength)
{
    // size() counts UTF-16 units, so a character outside the basic plane counts as two.
    if (password.size() < minLength)
        return QStringLiteral("密码至少需要 %1 个字符").arg(minLength);
    if (password.trimmed().isEmpty())
        return QStringLiteral("密码不能全是空白字符");
    const QString name = login.trimmed();
    if (!name.isEmpty() && password.contains(name, Qt::CaseInsensitive))
        return QStringLiteral("密码不能是登录名，也不能包含登录名");
    // These are the library's built-in defaults; no pwquality configuration file is read, so the
    // host's settings do not change the answer.
    std::unique_ptr<pwquality_settings_t, decltype(&pwquality_free_settings)> settings(
        pwquality_default_settings(), &pwquality_free_settings);
    if (!settings)
        return QStringLiteral("内存不足，无法检查新密码");
    // Only the checks above and the dictionary's: no rules of character
    // classes, which make passwords harder to remember, not to guess.
    pwquality_set_int_value(settings.get(), PWQ_SETTING_MIN_LENGTH, 6);
    pwquality_set_int_value(settings.get(), PWQ_SETTING_DICT_CHECK, 1);
    pwquality_set_int_value(settings.get(), PWQ_SETTING_USER_CHECK, 1);
    const QByteArray pw = password.toUtf8();
    const QByteArray user = name.toUtf8();
    void *aux = nullptr;
    // A result of 0 or more is a score, which is not used further: why stays empty and the
    // password passes. The null is the old password, so nothing is compared with one.
    const int r = pwquality_check(settings.get(), pw.constData(), nullptr, user.isEmpty() ? nullptr : user.constData(),
                                  &aux);
    QString why;
    switch (r) {
    case PWQ_ERROR_CRACKLIB_CHECK:
        // aux has to be read here, before pwquality_strerror below frees it.
        why = cracklibReason(static_cast<const char *>(aux));
        break;
    case PWQ_ERROR_USER_CHECK:
        why = QStringLiteral("密码不能是登录名，也不能包含登录名");
        break;
    case PWQ_ERROR_PALINDROME:
        why = QStringLiteral("密码不能是回文（正读反读都一样）");
        break;
    case PWQ_ERROR_EMPTY_PASSWORD:
        why = QStringLiteral("密码不能为空");
        break;
    case PWQ_ERROR_MEM_ALLOC:
        why = QStringLiteral("内存不足，无法检查新密码");
        break;
    default:
        if (r < 0)
            why = QStringLiteral("密码太容易被猜到，请换一个");
        break;
    }
    // Frees what the check allocated for its reason.
    char unused[256];
    if (r < 0)
        pwquality_strerror(unused, sizeof unused, r, aux);
    // Wipes the UTF-8 copy only, not the caller's QString. The early returns all come before the
    // copy exists, so none skips this.
    sodium_memzero(const_cast<char *>(pw.constData()), size_t(pw.size()));
    return why;
}

}  // namespace kt::engine
