// `grant` and `rights`: a user's rights on account sets and module forms,
// set several at once and shown together.

#include "server/admin/Command.h"

namespace kt::admin {

namespace {

// "none" -> -1, "view" 0, "edit" 1, "delete" 2, "all" 3, combinations with
// commas, or a number 0..3. false for anything else.
bool parseRights(const QString &text, int *bits)
{
    const QString t = text.trimmed().toLower();
    // Invisible can be asked for by this word alone: "-1" fails the range check below, and
    // "none,edit" fails in the loop because "none" is not one of its parts.
    if (t == QLatin1String("none")) {
        *bits = -1;
        return true;
    }
    bool isNumber = false;
    const int n = t.toInt(&isNumber);
    if (isNumber) {
        if (n < 0 || n > 3)
            return false;
        *bits = n;
        return true;
    }
    // Each part adds its bits, so "edit,delete" gives 1 | 2 = 3, the same as "all". "view" adds
    // nothing and is there to be accepted. Parts are compared untrimmed, so "edit, delete" with a
    // blank is refused, as is an empty text.
    int b = 0;
    for (const QString &part : t.split(QLatin1Char(','))) {
        if (part == QLatin1String("view"))
            b |= 0;
        else if (part == QLatin1String("edit"))
            b |= kt::engine::rights::Edit;
        else if (part == QLatin1String("delete"))
            b |= kt::engine::rights::Delete;
        else if (part == QLatin1String("all"))
            b |= kt::engine::rights::All;
        else
            return false;
    }
    *bits = b;
    return true;
}

}  // namespace

QString rightsText(int bits)
{
    // The default branch takes 3 and any value outside -1..2.
    switch (bits) {
    case -1: return QStringLiteral("无（不可见）");
    case 0: return QStringLiteral("只读");
    case 1: return QStringLiteral("修改、新增");
    case 2: return QStringLiteral("删除");
    default: return QStringLiteral("修改、新增、删除");
    }
}

// Works in three passes: parse the words, check them against the database, then write. A mistake
// in a later item is thus found before an earlier one is granted.
int cmdGrant(const Args &args)
{
    const QStringList &p = args.positional;
    // The words are the noun, the login and then groups of three, so 5 or 8 words pass, while 6
    // leaves (6 - 2) % 3 = 1 and is refused. The indexing up to p[i + 2] below relies on this.
    if (p.size() < 5 || (p.size() - 2) % 3 != 0) {
        fail(QStringLiteral("用法：grant LOGIN book ZTBH RIGHTS | form NAME RIGHTS ..."));
        return 2;
    }
    struct Item {
        bool book;
        qint64 ztbh;
        QString form;
        int bits;
    };
    QList<Item> items;
    for (int i = 2; i < p.size(); i += 3) {
        // Zeroed first, so book is already false when the form branch sets nothing but the name.
        Item it{};
        if (!parseRights(p[i + 2], &it.bits)) {
            fail(QStringLiteral("无法识别的权限「%1」（应为 none、view、edit、delete、all 或 0..3）").arg(p[i + 2]));
            return 2;
        }
        if (p[i] == QLatin1String("book")) {
            bool ok = false;
            it.book = true;
            it.ztbh = p[i + 1].toLongLong(&ok);
            if (!ok) {
                fail(QStringLiteral("账套编号「%1」不是数字").arg(p[i + 1]));
                return 2;
            }
        } else if (p[i] == QLatin1String("form")) {
            it.form = p[i + 1];
        } else {
            fail(QStringLiteral("应为 book 或 form，而不是「%1」").arg(p[i]));
            return 2;
        }
        items << it;
    }
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    const QString &login = p[1];
    // userExists decides; storedLogin serves the message, offering the spelling the database holds
    // when the login given differs from it.
    if (!engine->userExists(login)) {
        const QString other = engine->storedLogin(login);
        fail(other.isEmpty() ? QStringLiteral("用户 %1 不存在").arg(login)
                             : QStringLiteral("用户 %1 不存在（是否指 %2？）").arg(login, other));
        return 1;
    }
    // Form names can be checked only now, since the engine supplies the list of known ones. This
    // loop stays apart from the next so that an unknown form stops the command before the first
    // grant.
    const QStringList forms = engine->knownFormNames();
    for (const Item &it : items) {
        if (!it.book && !forms.contains(it.form)) {
            fail(QStringLiteral("未知的窗体名称「%1」（已知的窗体：%2）").arg(it.form, forms.join(QStringLiteral("、"))));
            return 1;
        }
    }
    // Items are granted one call at a time in the order given. If the third fails, the first two
    // have already been granted and reported, and the rest are not tried.
    for (const Item &it : items) {
        QString error;
        const bool ok = it.book ? engine->grantBook(login, it.ztbh, it.bits, &error)
                                : engine->grantForm(login, it.form, it.bits, &error);
        if (!ok) {
            fail(error);
            return 1;
        }
        say(it.book ? QStringLiteral("已设置用户 %1 对账套 %2 的权限：%3").arg(login).arg(it.ztbh).arg(rightsText(it.bits))
                    : QStringLiteral("已设置用户 %1 对窗体 %2 的权限：%3").arg(login, it.form, rightsText(it.bits)));
    }
    return 0;
}

int cmdRights(const Args &args)
{
    // value() yields an empty login when the word is absent, where indexing would read out of
    // range.
    const QString login = args.positional.value(1);
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    if (!engine->userExists(login)) {
        fail(QStringLiteral("用户 %1 不存在").arg(login));
        return 1;
    }
    QList<kt::engine::RightInfo> rights;
    QString error;
    if (!engine->listRights(login, &rights, &error)) {
        fail(error);
        return 1;
    }
    QList<QStringList> rows;
    // An account set fills both number and name; a form puts its name in the second column and
    // leaves the third empty.
    for (const auto &r : rights)
        rows << QStringList{r.book ? QStringLiteral("账套") : QStringLiteral("窗体"),
                            r.book ? QString::number(r.ztbh) : r.name, r.book ? r.name : QString(),
                            QStringLiteral("%1 %2").arg(r.rights).arg(rightsText(r.rights))};
    printTable({QStringLiteral("对象"), QStringLiteral("编号或窗体"), QStringLiteral("名称"), QStringLiteral("权限")}, rows);
    say(rights.isEmpty() ? QStringLiteral("用户 %1 没有任何权限（全部账套不可见）").arg(login)
                         : QStringLiteral("用户 %1 共 %2 项权限；未列出的账套对其不可见").arg(login).arg(rights.size()));
    return 0;
}

}  // namespace kt::admin
