// `user list|add|passwd|remove|logout`: the users, their passwords and
// their sessions. Passwords come from standard input, never from the
// command line.

#include "server/admin/Command.h"

#include "server/engine/Passwords.h"

#include <cstdio>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace kt::admin {

namespace {

// Answers false only when input ends before a single character; a last line without a line feed
// still counts, and an empty line is true with empty text. c is an int so that EOF stays distinct
// from every byte value.
bool readLine(std::string *line)
{
    line->clear();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        line->push_back(char(c));
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return c != EOF || !line->empty();
}

// From a terminal: asked twice with the echo off. Otherwise: the first line
// of standard input.
bool readPassword(QString *password)
{
    const bool tty = isatty(STDIN_FILENO);
    std::string first, second;
    if (!tty) {
        // Piped input is read once, with no prompt and no repetition.
        if (!readLine(&first)) {
            fail(QStringLiteral("标准输入上没有密码"));
            return false;
        }
        *password = QString::fromUtf8(first.data(), qsizetype(first.size()));
        // Overwrites the local bytes; the text now lives in *password, which the caller has to
        // wipe.
        std::fill(first.begin(), first.end(), '\0');
        return true;
    }
    // The settings are saved so that the terminal can be put back exactly as it was. Only ECHO is
    // cleared, so input still arrives line by line and can be corrected while typing.
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the prompt do
    // not end up in the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    // Prompts go to standard error, leaving standard output to the command's result.
    std::fprintf(stderr, "密码：");
    std::fflush(stderr);
    readLine(&first);
    std::fprintf(stderr, "\n再次输入密码：");
    std::fflush(stderr);
    readLine(&second);
    std::fprintf(stderr, "\n");
    // Restored before the comparison, so the mismatch return below cannot leave the terminal
    // without echo.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // Compared before the wipe: once both are filled with zeros, any two entries of equal length
    // would match.
    const bool same = first == second;
    *password = QString::fromUtf8(first.data(), qsizetype(first.size()));
    std::fill(first.begin(), first.end(), '\0');
    std::fill(second.begin(), second.end(), '\0');
    if (!same) {
        fail(QStringLiteral("两次输入的密码不一致"));
        return false;
    }
    return true;
}

// The option comes first, then the environment, then 8. The environment is consulted only when the
// option is absent or not a number: an option of 0 parses, fails n > 0 and gives 8 directly.
int minPasswordLength(const Args &args)
{
    bool ok = false;
    int n = args.options.value(QStringLiteral("--min-password-length")).toInt(&ok);
    if (!ok)
        n = qEnvironmentVariable("KTBE_MIN_PASSWORD_LENGTH").toInt(&ok);
    return ok && n > 0 ? n : 8;
}

// The login of a command on one user, trimmed, with its database: for
// `add` one that holds no such login (in any case), otherwise one that
// holds it. Null after saying why not, with the exit status in *status.
std::unique_ptr<Engine> openForUser(const Args &args, bool adding, QString *login, int *status)
{
    *login = args.positional[2].trimmed();
    *status = 2;
    if (login->isEmpty()) {
        fail(QStringLiteral("登录名为空"));
        return nullptr;
    }
    *status = 1;
    auto engine = openMigrated(args);
    if (!engine)
        return nullptr;
    // The login as the database spells it, found regardless of case; empty when there is none.
    const QString stored = engine->storedLogin(*login);
    // Adding refuses a login that differs only in case, so "Admin" is turned down where "admin"
    // exists. The other commands need the exact spelling and offer the stored one as a hint.
    if (adding) {
        if (!stored.isEmpty()) {
            fail(stored == *login ? QStringLiteral("用户 %1 已存在").arg(*login)
                                  : QStringLiteral("用户 %1 已存在（用户名不区分大小写：%2）").arg(*login, stored));
            return nullptr;
        }
    } else if (!engine->userExists(*login)) {
        fail(stored.isEmpty() ? QStringLiteral("用户 %1 不存在").arg(*login)
                              : QStringLiteral("用户 %1 不存在（是否指 %2？）").arg(*login, stored));
        return nullptr;
    }
    // *status still holds 1 here; callers read it only when the result is null.
    return engine;
}

// A new password for `login`, read and checked, then handed to `store`; the
// text is wiped either way. 0, or 1 after saying why not.
template <class Store>
int withNewPassword(const Args &args, const QString &login, Store store)
{
    QString password;
    if (!readPassword(&password))
        return 1;
    // The login takes part in the check, so callers must pass it already trimmed, as openForUser
    // leaves it.
    const QString weakness = kt::engine::passwordWeakness(password, login, minPasswordLength(args));
    if (!weakness.isEmpty()) {
        password.fill(QChar(0));
        fail(weakness);
        return 1;
    }
    QString error;
    const bool ok = store(password, &error);
    // Wiped before the result is looked at, so success and failure both pass through it.
    password.fill(QChar(0));
    if (!ok) {
        fail(error);
        return 1;
    }
    return 0;
}

}  // namespace

int cmdUserList(const Args &args)
{
    return listCommand<kt::engine::UserInfo>(
        args, &Engine::listUsers, {QStringLiteral("登录名"), QStringLiteral("姓名"), QStringLiteral("会话数")},
        [](const kt::engine::UserInfo &u) { return QStringList{u.login, u.name, QString::number(u.sessions)}; },
        QStringLiteral("共 %1 个用户"));
}

// The login is settled before the password is asked for, so nobody types one for a user that
// cannot be added.
int cmdUserAdd(const Args &args)
{
    QString login;
    int status = 0;
    auto engine = openForUser(args, true, &login, &status);
    if (!engine)
        return status;
    // Without --name the login doubles as the display name.
    const QString name = args.options.value(QStringLiteral("--name"), login);
    // The lambda captures by reference, which holds because withNewPassword calls it before
    // returning and keeps no copy. A non-zero answer is passed on as the exit status.
    if (const int failed = withNewPassword(args, login, [&](const QString &password, QString *error) {
            return engine->addUser(login, name, password, error);
        }))
        return failed;
    say(QStringLiteral("已新增用户 %1（%2）；尚无任何权限，请用 grant 授权").arg(login, name));
    return 0;
}

// Takes the same path as adding, but openForUser must find the user, and the checked password goes
// to setPassword.
int cmdUserPasswd(const Args &args)
{
    QString login;
    int status = 0;
    auto engine = openForUser(args, false, &login, &status);
    if (!engine)
        return status;
    if (const int failed = withNewPassword(args, login, [&](const QString &password, QString *error) {
            return engine->setPassword(login, password, error);
        }))
        return failed;
    say(QStringLiteral("已修改用户 %1 的密码，该用户的全部会话已结束").arg(login));
    return 0;
}

int cmdUserRemove(const Args &args)
{
    QString login;
    int status = 0;
    auto engine = openForUser(args, false, &login, &status);
    if (!engine)
        return status;
    QString error;
    if (!engine->removeUser(login, &error)) {
        fail(error);
        return 1;
    }
    say(QStringLiteral("已删除用户 %1，连同其权限和会话").arg(login));
    return 0;
}

int cmdUserLogout(const Args &args)
{
    QString login;
    int status = 0;
    auto engine = openForUser(args, false, &login, &status);
    if (!engine)
        return status;
    QString error;
    const int n = engine->endUserSessions(login, &error);
    // A negative count marks failure; 0 is a success for a user who had no sessions.
    if (n < 0) {
        fail(error);
        return 1;
    }
    say(QStringLiteral("已结束用户 %1 的 %2 个会话").arg(login).arg(n));
    return 0;
}

}  // namespace kt::admin
