// The demo data of `seed-demo`: invented account sets, institutions,
// subjects and three users with their rights, written in one transaction
// and only into a database without account sets.

#include "server/engine/Engine.h"
#include "server/engine/EnginePrivate.h"
#include "server/engine/Passwords.h"

namespace kt::engine {

// A database that already holds an account set is left alone and counts as success, so the call
// can be repeated. That is tested twice: once here, which spares the slow hashing, and again
// inside the write transaction, because another process may have seeded in between.
bool Engine::seedDemo(QString *error)
{
    struct Book { qint64 id; const char *name; BookKind kind; };
    static const Book books[] = {
        {1001, "青松稳健增长基金", BookKind::Managed},  {1002, "明湖价值精选基金", BookKind::Managed},
        {1003, "远山债券增强基金", BookKind::Managed},  {1004, "星河货币市场基金", BookKind::Managed},
        {2001, "青松稳健增长基金侧袋", BookKind::SidePocket}, {2002, "明湖价值精选基金侧袋", BookKind::SidePocket},
    };
    static const char *const institutions[] = {"晨光证券", "北辰银行", "东篱证券",   "南湖财富",
                                               "西岭银行", "松涛基金销售", "云帆证券", "金桥银行",
                                               "白鹭财富", "青禾证券", "海棠银行",   "石泉基金销售"};
    try {
        if (d->scalar(QStringLiteral("SELECT 1 FROM kt_account_set")).isValid())
            return true;
    } catch (const SqlFailure &f) {
        if (error)
            *error = QStringLiteral("无法读取数据库：%1").arg(sqlErrorText(f.error));
        return false;
    }
    // Hashing is slow on purpose: do it before taking the write lock.
    // The demo passwords are settings (KTBE_DEMO_PASSWORD_ADMIN, _CLERK,
    // _VIEWER); their defaults are public and meant for a demo only.
    struct DemoUser { const char *login; const char *name; const char *password; const char *setting; };
    static const DemoUser users[] = {{"admin", "系统管理员", "demo-admin", "KTBE_DEMO_PASSWORD_ADMIN"},
                                     {"clerk", "业务专员", "demo-clerk", "KTBE_DEMO_PASSWORD_CLERK"},
                                     {"viewer", "查询人员", "demo-viewer", "KTBE_DEMO_PASSWORD_VIEWER"}};
    // Paired with users by position: hashes[u] is the hash for users[u], so the loop below has to
    // append in table order and leave no entry out.
    QList<QByteArray> hashes;
    for (const DemoUser &u : users) {
        const QString password = qEnvironmentVariableIsSet(u.setting) ? qEnvironmentVariable(u.setting)
                                                                       : QString::fromUtf8(u.password);
        hashes.append(hashPassword(password));
        // An empty hash is how a failed hashing shows. Nothing has been written at this point, so
        // returning is enough.
        if (hashes.last().isEmpty()) {
            if (error)
                *error = QStringLiteral("无法计算密码散列");
            return false;
        }
    }
    // inWriteTransaction may run this body again after a busy database or a lost connection. It
    // therefore only reads what it captures and starts its own counters afresh.
    return resultOk(d->inWriteTransaction([&]() -> CallResult {
        if (d->scalar(QStringLiteral("SELECT 1 FROM kt_account_set")).isValid())
            return {0, {}, {}};  // another process seeded meanwhile
        const QString who = QStringLiteral("(seed)");
        // The account sets go in before any audit row of this run, so l_since_audit holds the
        // newest audit id from before the seeding, or 0 when the trail is empty.
        for (const Book &b : books)
            d->exec(QStringLiteral("INSERT INTO kt_account_set (l_ztbh, vc_name, l_kind, l_since_audit) VALUES (?, ?, ?, "
                                   "(SELECT COALESCE(MAX(l_id), 0) FROM kt_audit))"),
                    {b.id, QString::fromUtf8(b.name), int(b.kind)});
        // The ids run from "001" to "012", and l_sclb cycles through 0, 1 and 2. The bound 12 has
        // to match the length of the institutions table.
        for (int i = 0; i < 12; ++i)
            d->exec(QStringLiteral("INSERT INTO kt_institution (vc_jgid, vc_jgmc, l_sclb) VALUES (?, ?, ?)"),
                    {QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0')), QString::fromUtf8(institutions[i]),
                     i % 3});
        int bi = 0;
        for (const Book &b : books) {
            for (int i = 0; i < 12; ++i) {
                // The gap moves with the account set: the first one (bi = 0) leaves out i = 4 and
                // 9, the fifth (bi = 4) leaves out i = 0, 5 and 10.
                if ((bi + i) % 5 == 4)
                    continue;  // most pairs, not all: the dialog has something to add
                // Has to be formatted exactly as the institution ids above, since the two are
                // joined on it; i = 4 gives "005" here and the code "220305" below.
                const QString jgid = QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0'));
                const QString code = QStringLiteral("2203%1").arg(i + 1, 2, 10, QLatin1Char('0'));
                d->exec(QStringLiteral("INSERT INTO kt_subject (l_ztbh, vc_jgid, vc_code) VALUES (?, ?, ?)"),
                        {b.id, jgid, code});
                // The key text is what the database derives the audit row's subject columns from,
                // so its form matters. The empty "before" value is stored as NULL, by which the
                // change list tells an added subject from an edited one.
                d->audit(who, QStringLiteral("XSSKM_Add"), QStringLiteral("L_ZTBH=%1,VC_JGID=%2").arg(b.id).arg(jgid),
                         {}, code);
            }
            ++bi;
        }
        for (int u = 0; u < 3; ++u) {
            try {
                d->exec(QStringLiteral("INSERT INTO kt_user (vc_login, vc_name, vc_hash) VALUES (?, ?, ?)"),
                        {QString::fromUtf8(users[u].login), QString::fromUtf8(users[u].name),
                         QString::fromLatin1(hashes[u])});
            } catch (const SqlFailure &f) {
                if (!d->isUniqueViolation(f))
                    throw;  // a user of that name exists already: keep it
            }
        }
        // A login that is not found throws MethodError, which undoes the whole seeding.
        auto uid = [&](const char *login) { return d->userId(QString::fromUtf8(login)); };
        // Deleting first makes the grant replace whatever rights the user had on that account set
        // instead of colliding with them.
        auto grant = [&](UserId user, qint64 ztbh, int bits) {
            d->exec(QStringLiteral("DELETE FROM kt_book_right WHERE l_user = ? AND l_ztbh = ?"), {user, ztbh});
            d->exec(QStringLiteral("INSERT INTO kt_book_right (l_user, l_ztbh, l_rights) VALUES (?, ?, ?)"),
                    {user, ztbh, bits});
        };
        auto grantForm = [&](UserId user, int bits) {
            d->exec(QStringLiteral("DELETE FROM kt_form_right WHERE l_user = ? AND vc_form = ?"),
                    {user, QStringLiteral("FrmXSSKM")});
            d->exec(QStringLiteral("INSERT INTO kt_form_right (l_user, vc_form, l_rights) VALUES (?, ?, ?)"),
                    {user, QStringLiteral("FrmXSSKM"), bits});
        };
        const UserId admin = uid("admin"), clerk = uid("clerk"), viewer = uid("viewer");
        for (const Book &b : books)
            grant(admin, b.id, rights::All);
        // The clerk gets no row for 1004 and 2002, so the demo also shows account sets that a user
        // may not see. The viewer likewise has none for the two side pockets.
        grant(clerk, 1001, rights::Edit);
        grant(clerk, 1002, rights::Edit);
        grant(clerk, 2001, rights::Edit);
        grant(clerk, 1003, rights::All);
        for (qint64 id : {1001, 1002, 1003, 1004})
            grant(viewer, id, rights::View);
        grantForm(admin, rights::All);
        grantForm(clerk, rights::Edit);
        grantForm(viewer, rights::View);
        return {0, {}, {}};
    }),
                    error);
}

}  // namespace kt::engine
