// The engine's administration beyond the business methods: removing users
// and account sets, and the lists the server's commands print (users,
// account sets, institutions, a user's rights, the audit trail). Every
// write is audited as "(admin)" in its own transaction.

#include "server/engine/Engine.h"
#include "server/engine/EnginePrivate.h"
#include "server/engine/ParamDoc.h"

#include <algorithm>

namespace kt::engine {

namespace {

// Turns the CallResult of a transaction body into the bool and message that the public methods
// return. A null `error` is accepted, and on success `*error` is left as it was, so callers should
// look at it only after false.
bool resultOk(const CallResult &r, QString *error)
{
    if (r.ok())
        return true;
    if (error)
        *error = r.error;
    return false;
}

// Reads every row of an executed query through `row`, then tells a failed
// step from the end of the rows.
template <class Fn>
void eachRow(QSqlQuery &q, const QString &sql, Fn row)
{
    // next() returns false both at the end of the rows and when a step fails, so the check after
    // the loop is what keeps a cut-off result from passing as a complete list.
    while (q.next())
        row(q);
    Engine::Private::throwIfFailed(q, sql);
    // Tells the driver that no more rows will be fetched, so the statement does not stay open on
    // its result until it is next run.
    q.finish();
}

}  // namespace

// Looks the login up without regard to case and returns it as spelled in kt_user. An unknown login
// and a failed query both give an empty string, so callers cannot tell them apart. SQLite's
// built-in LOWER folds ASCII letters only.
QString Engine::storedLogin(const QString &login)
{
    try {
        return d->scalar(QStringLiteral("SELECT vc_login FROM kt_user WHERE LOWER(vc_login) = LOWER(?)"), {login})
            .toString();
    } catch (const SqlFailure &) {
        return {};
    }
}

// Deletes the user and everything keyed on the user's id in one write transaction, with the audit
// row written in the same body. The id is resolved first because the dependent tables know the
// user only by l_user; the kt_user row goes last, after the rows that refer to it.
bool Engine::removeUser(const QString &login, QString *error)
{
    return resultOk(d->inWriteTransaction([&]() -> CallResult {
        const UserId user = d->userId(login);
        // Rights and sessions cascade on PostgreSQL and on SQLite (foreign
        // keys on); deleting them by name keeps that true for either.
        d->exec(QStringLiteral("DELETE FROM kt_session WHERE l_user = ?"), {user});
        d->announceSessionEnd(QStringLiteral("u:") + QString::number(user));
        d->exec(QStringLiteral("DELETE FROM kt_book_right WHERE l_user = ?"), {user});
        d->exec(QStringLiteral("DELETE FROM kt_form_right WHERE l_user = ?"), {user});
        d->exec(QStringLiteral("DELETE FROM kt_user_view WHERE l_user = ?"), {user});
        d->exec(QStringLiteral("DELETE FROM kt_user WHERE l_id = ?"), {user});
        d->audit(QStringLiteral("(admin)"), QStringLiteral("user remove"), QStringLiteral("VC_LOGIN=") + login, {},
                 {});
        return {0, {}, {}};
    }),
                    error);
}

// Deletes an account set only when no kt_subject row belongs to it. Both checks throw before the
// first DELETE, so a refused call has changed nothing; the book rights on the set are removed
// along with it.
bool Engine::removeAccountSet(qint64 ztbh, QString *error)
{
    return resultOk(d->inWriteTransaction([&]() -> CallResult {
        // Serves twice: an invalid value means there is no such set, and the name is kept for the
        // audit row, since it can't be read once the set is deleted.
        const QVariant name = d->scalar(QStringLiteral("SELECT vc_name FROM kt_account_set WHERE l_ztbh = ?"), {ztbh});
        if (!name.isValid())
            throw MethodError{err::NotFound, QStringLiteral("账套%1不存在").arg(ztbh)};
        const QVariant subjects =
            d->scalar(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = ?"), {ztbh});
        if (subjects.toLongLong() > 0)
            throw MethodError{err::Failed, QStringLiteral("账套%1中还有%2条销售商科目，不能删除")
                                               .arg(ztbh)
                                               .arg(subjects.toLongLong())};
        d->exec(QStringLiteral("DELETE FROM kt_book_right WHERE l_ztbh = ?"), {ztbh});
        d->exec(QStringLiteral("DELETE FROM kt_account_set WHERE l_ztbh = ?"), {ztbh});
        d->audit(QStringLiteral("(admin)"), QStringLiteral("account set remove"), QStringLiteral("L_ZTBH=%1").arg(ztbh),
                 name, {});
        return {0, {}, {}};
    }),
                    error);
}

bool Engine::listUsers(QList<UserInfo> *out, QString *error)
{
    // Cleared here as well as in the body, so the caller gets an empty list even if the read fails
    // before the body runs.
    out->clear();
    return resultOk(d->inRead([&]() -> CallResult {
        out->clear();
        // The subquery counts sessions per user, so a user without any is still listed, with 0.
        const QString sql = QStringLiteral(
            "SELECT u.l_id, u.vc_login, u.vc_name, (SELECT COUNT(*) FROM kt_session s WHERE s.l_user = u.l_id) "
            "FROM kt_user u ORDER BY u.vc_login");
        eachRow(d->exec(sql), sql, [&](QSqlQuery &q) {
            out->append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(), q.value(3).toInt()});
        });
        return {0, {}, {}};
    }),
                    error);
}

bool Engine::listAccountSets(QList<AccountSetInfo> *out, QString *error)
{
    return resultOk(d->inRead([&]() -> CallResult {
        // Clearing inside the body means that a body run a second time would not append the same
        // rows twice.
        out->clear();
        const QString sql = QStringLiteral("SELECT l_ztbh, vc_name, l_kind FROM kt_account_set ORDER BY l_ztbh");
        eachRow(d->exec(sql), sql, [&](QSqlQuery &q) {
            out->append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toInt()});
        });
        return {0, {}, {}};
    }),
                    error);
}

bool Engine::listInstitutions(QList<InstitutionInfo> *out, QString *error)
{
    return resultOk(d->inRead([&]() -> CallResult {
        out->clear();
        const QString sql = QStringLiteral("SELECT vc_jgid, vc_jgmc, l_sclb FROM kt_institution ORDER BY vc_jgid");
        eachRow(d->exec(sql), sql, [&](QSqlQuery &q) {
            out->append({q.value(0).toString(), q.value(1).toString(), q.value(2).toInt()});
        });
        return {0, {}, {}};
    }),
                    error);
}

// Puts two kinds of right into one list: book rights first, by account set number, then form
// rights by form name. The leading bool tells them apart; form entries carry 0 as their account
// set number.
bool Engine::listRights(const QString &login, QList<RightInfo> *out, QString *error)
{
    return resultOk(d->inRead([&]() -> CallResult {
        out->clear();
        const UserId user = d->userId(login);
        const QString books = QStringLiteral(
            "SELECT r.l_ztbh, a.vc_name, r.l_rights FROM kt_book_right r JOIN kt_account_set a ON a.l_ztbh = r.l_ztbh "
            "WHERE r.l_user = ? ORDER BY r.l_ztbh");
        eachRow(d->exec(books, {user}), books, [&](QSqlQuery &q) {
            out->append({true, q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toInt()});
        });
        const QString forms =
            QStringLiteral("SELECT vc_form, l_rights FROM kt_form_right WHERE l_user = ? ORDER BY vc_form");
        eachRow(d->exec(forms, {user}), forms, [&](QSqlQuery &q) {
            out->append({false, 0, q.value(0).toString(), q.value(1).toInt()});
        });
        return {0, {}, {}};
    }),
                    error);
}

bool Engine::listAudit(const AuditFilter &filter, QList<AuditRow> *out, QString *error)
{
    return resultOk(d->inRead([&]() -> CallResult {
        out->clear();
        // Filters that are not given match everything, so that one
        // statement (prepared once) serves every combination.
        // Empty, never null: a null QString binds as NULL, which compares to nothing.
        auto text = [](const QString &v) { return v.isNull() ? QStringLiteral("") : v; };
        // An account set number of 0 means no filter on the set. Otherwise the text has the same
        // form as the key that removeAccountSet audits, such as "L_ZTBH=12".
        const QString book = filter.ztbh != 0 ? QStringLiteral("L_ZTBH=%1").arg(filter.ztbh) : QStringLiteral("");
        const QString since = text(filter.since), login = text(filter.login);
        const QString sql = QStringLiteral(
            "SELECT l_id, vc_login, d_time, vc_method, vc_key, vc_before, vc_after FROM kt_audit "
            "WHERE (? = '' OR d_time >= ?) AND (? = '' OR vc_login = ?) "
            "AND (? = '' OR vc_key = ? OR vc_key LIKE ? OR vc_key LIKE ? OR vc_key LIKE ?) "
            "ORDER BY l_id %1 LIMIT ?")
                                .arg(filter.newest ? QStringLiteral("DESC") : QString());
        // The ten values must follow the order of the placeholders: two for since, two for login,
        // five for book, one for the limit. For set 12 the book patterns find "L_ZTBH=12" as the
        // whole key, or first, last or in the middle of a comma-separated one; the commas keep
        // "L_ZTBH=123" from matching. The limit is raised to at least 1, because SQLite reads a
        // negative LIMIT as no limit and PostgreSQL rejects it.
        eachRow(d->exec(sql, {since, since, login, login, book, book, book + QStringLiteral(",%"),
                              QStringLiteral("%,") + book, QStringLiteral("%,") + book + QStringLiteral(",%"),
                              std::max(1, filter.limit)}),
                sql, [&](QSqlQuery &q) {
                    out->append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                                 q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                                 q.value(6).toString()});
                });
        // Descending order makes LIMIT keep the latest rows, and reversing them restores ascending
        // ids. With ids 1 to 10 and a limit of 3, the query yields 10, 9, 8 and the caller gets 8,
        // 9, 10; without `newest` it gets 1, 2, 3.
        if (filter.newest)
            std::reverse(out->begin(), out->end());
        return {0, {}, {}};
    }),
                    error);
}

QStringList Engine::knownFormNames()
{
    // The module's container asks "GetFormGrant" with its object name.
    QStringList names{QStringLiteral("FrmXSSKM")};
    // A failed query is not reported: the caller still gets the built-in name, plus any names read
    // before the failure.
    try {
        const QString sql = QStringLiteral("SELECT DISTINCT vc_form FROM kt_form_right ORDER BY vc_form");
        // DISTINCT removes repeats within the table, while the contains() check keeps the built-in
        // name from appearing twice when rights are stored for it. That name stays first, ahead of
        // the sorted ones.
        eachRow(d->exec(sql), sql, [&](QSqlQuery &q) {
            const QString n = q.value(0).toString();
            if (!names.contains(n))
                names.append(n);
        });
    } catch (const SqlFailure &) {
    }
    return names;
}

}  // namespace kt::engine
