// `book list|add|remove`: the account sets, managed or side-pocket.

#include "server/admin/Command.h"

namespace kt::admin {

namespace {

// Kind 2 reads as side-pocket; any other value, 1 among them, reads as managed.
QString kindText(int kind) { return kind == 2 ? QStringLiteral("侧袋账套") : QStringLiteral("管理账套"); }

// The account set's number in the command's third word; false after saying
// what is wrong.
bool bookNumber(const Args &args, qint64 *ztbh)
{
    const QStringList &p = args.positional;
    bool ok = false;
    *ztbh = p[2].toLongLong(&ok);
    // toLongLong clears ok for text that is not a number or does not fit 64 bits, so "12a" is
    // refused here just as 0 and -5 are. p[2] is read unchecked: a command using this needs a word
    // after its verb.
    if (!ok || *ztbh <= 0) {
        fail(QStringLiteral("账套编号「%1」必须是正整数").arg(p[2]));
        return false;
    }
    return true;
}

}  // namespace

int cmdBookList(const Args &args)
{
    // Info is named explicitly so that the lambda, which captures nothing, can convert to the row
    // function pointer.
    return listCommand<kt::engine::AccountSetInfo>(
        args, &Engine::listAccountSets, {QStringLiteral("账套编号"), QStringLiteral("名称"), QStringLiteral("类型")},
        [](const kt::engine::AccountSetInfo &b) { return QStringList{QString::number(b.ztbh), b.name, kindText(b.kind)}; },
        QStringLiteral("共 %1 个账套"));
}

// Number, kind and name are checked before the database is opened, so a wrong word answers 2
// without touching it.
int cmdBookAdd(const Args &args)
{
    const QStringList &p = args.positional;
    qint64 ztbh = 0;
    if (!bookNumber(args, &ztbh))
        return 2;
    kt::engine::BookKind kind = kt::engine::BookKind::Managed;
    const QString k = args.options.value(QStringLiteral("--kind"), QStringLiteral("managed"));
    if (k == QLatin1String("side-pocket") || k == QLatin1String("2"))
        kind = kt::engine::BookKind::SidePocket;
    else if (k != QLatin1String("managed") && k != QLatin1String("1")) {
        fail(QStringLiteral("账套类型「%1」无效（应为 managed 或 side-pocket）").arg(k));
        return 2;
    }
    // The length is taken after trimming, so a name made of blanks is refused as empty.
    const QString name = p[3].trimmed();
    if (name.isEmpty() || name.size() > 100) {
        fail(QStringLiteral("账套名称不能为空，也不能超过100个字符"));
        return 2;
    }
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    QString error;
    if (!engine->addAccountSet(ztbh, name, kind, &error)) {
        fail(error);
        return 1;
    }
    say(QStringLiteral("已新增账套 %1「%2」（%3）").arg(ztbh).arg(name, kindText(int(kind))));
    return 0;
}

// A bad number answers 2; a database that does not open or a removal the engine refuses answers 1.
int cmdBookRemove(const Args &args)
{
    qint64 ztbh = 0;
    if (!bookNumber(args, &ztbh))
        return 2;
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    QString error;
    if (!engine->removeAccountSet(ztbh, &error)) {
        fail(error);
        return 1;
    }
    say(QStringLiteral("已删除账套 %1").arg(ztbh));
    return 0;
}

}  // namespace kt::admin
