// `audit`: the audit trail, for people (local times, operations in words,
// account sets and institutions with their names) or as stored (--csv).

#include "server/admin/Command.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

namespace kt::admin {

namespace {

QString csvField(const QString &v)
{
    if (!v.contains(QLatin1Char(',')) && !v.contains(QLatin1Char('"')) && !v.contains(QLatin1Char('\n'))
        && !v.contains(QLatin1Char('\r')))
        return v;
    QString q = v;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// What an audit record did, in the words of the people who read it: the
// operation and what it was done to. Methods the table does not know (added
// later) are shown by their own name.
struct AuditWords {
    QString operation, object;
};

AuditWords auditWords(const kt::engine::AuditRow &r)
{
    static const struct {
        const char *method, *operation, *object;
    } table[] = {
        {"XSSKM_Add", "新增", "销售商科目"},     {"XSSKM_Edit", "修改", "销售商科目"},
        {"XSSKM_Del", "删除", "销售商科目"},     {"user add", "新增", "用户"},
        {"user passwd", "修改", "用户密码"},     {"user remove", "删除", "用户"},
        {"user logout", "结束会话", "用户"},     {"grant", "修改", "账套权限"},
        {"grant form", "修改", "窗体权限"},      {"account set add", "新增", "账套"},
        {"account set remove", "删除", "账套"},  {"institution add", "新增", "机构"},
        {"seed scale", "新增", "批量测试科目"},   {"login failed", "登录失败", "登录"},
    };
    for (const auto &t : table)
        if (r.method == QLatin1String(t.method))
            return {QString::fromUtf8(t.operation), QString::fromUtf8(t.object)};
    // An import adds a subject or changes one.
    if (r.method == QLatin1String("XSSKM_Import"))
        return {r.before.isEmpty() ? QStringLiteral("新增") : QStringLiteral("修改"), QStringLiteral("销售商科目（导入）")};
    return {r.method, QString()};
}

// The record's key "L_ZTBH=1001,VC_JGID=001" as its parts.
QMap<QString, QString> auditKey(const QString &key)
{
    QMap<QString, QString> parts;
    for (const QString &p : key.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        if (eq > 0)
            parts.insert(p.left(eq).toUpper(), p.mid(eq + 1));
    }
    return parts;
}

// A stored UTC time in the server's local zone; the stored text when it
// does not read as a time.
QString localTime(const QString &utc)
{
    QDateTime t = QDateTime::fromString(utc, Qt::ISODateWithMs);
    if (!t.isValid())
        return utc;
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

int cmdAudit(const Args &args)
{
    kt::engine::AuditFilter filter;
    filter.since = args.options.value(QStringLiteral("--since"));
    if (!filter.since.isEmpty()) {
        // Dates and times as ISO 8601 in UTC; compared as the stored text.
        QDateTime t = QDateTime::fromString(filter.since, Qt::ISODate);
        if (!t.isValid()) {
            const QDate d = QDate::fromString(filter.since, Qt::ISODate);
            if (d.isValid())
                t = QDateTime(d, QTime(0, 0), Qt::UTC);
        }
        if (!t.isValid()) {
            return usageError(QStringLiteral("--since 需要 UTC 时间，如 2026-01-31 或 2026-01-31T08:00"));
        }
        filter.since = t.toUTC().toString(Qt::ISODateWithMs);
    }
    filter.login = args.options.value(QStringLiteral("--user"));
    if (args.options.contains(QStringLiteral("--book"))) {
        bool ok = false;
        filter.ztbh = args.options.value(QStringLiteral("--book")).toLongLong(&ok);
        if (!ok || filter.ztbh == 0) {
            return usageError(QStringLiteral("--book 需要账套编号"));
        }
    }
    if (!positiveInt(args, "--limit", &filter.limit))
        return 2;
    filter.newest = true;
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    QList<kt::engine::AuditRow> rows;
    QString error;
    if (!engine->listAudit(filter, &rows, &error)) {
        fail(error);
        return 1;
    }
    if (args.flags.contains(QStringLiteral("--csv"))) {
        // For other programs: the records as stored (UTC, method names, keys).
        const QStringList header{QStringLiteral("序号"), QStringLiteral("时间(UTC)"), QStringLiteral("用户"),
                                 QStringLiteral("操作"), QStringLiteral("键"), QStringLiteral("修改前"),
                                 QStringLiteral("修改后")};
        QStringList h;
        for (const QString &c : header)
            h << csvField(c);
        say(h.join(QLatin1Char(',')));
        for (const auto &r : rows)
            say(QStringList{QString::number(r.id), csvField(r.time), csvField(r.login), csvField(r.method),
                            csvField(r.key), csvField(r.before), csvField(r.after)}
                    .join(QLatin1Char(',')));
        return 0;
    }
    // For people: account sets and institutions by number and name, local
    // times, operations in words. The names are read once for all rows.
    QHash<qint64, QString> bookNames;
    QHash<QString, QString> institutionNames;
    {
        QList<kt::engine::AccountSetInfo> books;
        QList<kt::engine::InstitutionInfo> institutions;
        if (!engine->listAccountSets(&books, &error) || !engine->listInstitutions(&institutions, &error)) {
            fail(error);
            return 1;
        }
        for (const auto &b : books)
            bookNames.insert(b.ztbh, b.name);
        for (const auto &i : institutions)
            institutionNames.insert(i.jgid, i.name);
    }
    auto named = [](const QString &code, const QString &name) {
        return name.isEmpty() ? code : code + QLatin1Char(' ') + name;
    };
    QList<QStringList> table;
    for (const auto &r : rows) {
        const AuditWords words = auditWords(r);
        const QMap<QString, QString> key = auditKey(r.key);
        QString book;
        if (key.contains(QStringLiteral("L_ZTBH"))) {
            const QString z = key.value(QStringLiteral("L_ZTBH"));
            book = named(z, bookNames.value(z.toLongLong()));
        }
        QStringList about;
        if (key.contains(QStringLiteral("VC_JGID"))) {
            const QString j = key.value(QStringLiteral("VC_JGID"));
            about << QStringLiteral("机构 ") + named(j, institutionNames.value(j));
        }
        if (key.contains(QStringLiteral("VC_LOGIN")))
            about << QStringLiteral("用户 ") + key.value(QStringLiteral("VC_LOGIN"));
        if (key.contains(QStringLiteral("VC_ADDRESS")))
            about << QStringLiteral("地址 ") + key.value(QStringLiteral("VC_ADDRESS"));
        if (key.contains(QStringLiteral("VC_FORM")))
            about << QStringLiteral("窗体 ") + key.value(QStringLiteral("VC_FORM"));
        if (about.isEmpty() && key.isEmpty() && !r.key.isEmpty())
            about << r.key;
        QString before = r.before, after = r.after;
        if (r.method.startsWith(QLatin1String("grant"))) {
            // Rights bits as the grant command names them.
            auto rights = [](const QString &bits) {
                bool ok = false;
                const int n = bits.toInt(&ok);
                return ok ? rightsText(n) : bits;
            };
            before = before.isEmpty() ? QString() : rights(before);
            after = after.isEmpty() ? rightsText(-1) : rights(after);
        }
        table << QStringList{QString::number(r.id), localTime(r.time), r.login,
                             words.object.isEmpty() ? words.operation
                                                    : words.operation + QLatin1Char(' ') + words.object,
                             book, about.join(QLatin1Char(' ')), before, after};
    }
    printTable({QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("用户"), QStringLiteral("操作"),
                QStringLiteral("账套"), QStringLiteral("对象"), QStringLiteral("修改前"), QStringLiteral("修改后")},
               table);
    say(QStringLiteral("共 %1 条审计记录（时间为本机时区 %2）")
            .arg(rows.size())
            .arg(QString::fromUtf8(QTimeZone::systemTimeZoneId())));
    return 0;
}

}  // namespace kt::admin
