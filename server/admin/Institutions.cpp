// `institution list|add|import`: the distributor institutions, one by one
// or from a CSV file (institution code, name, venue).

#include "server/admin/Command.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>

namespace kt::admin {

namespace {

// Only 1 and 2 have a venue name; 0 and anything else read as none.
QString venueText(int sclb)
{
    return sclb == 1 ? QStringLiteral("上海") : sclb == 2 ? QStringLiteral("深圳") : QStringLiteral("无");
}

// One CSV record per line (RFC 4180 quoting; a quoted field may not span
// lines here). false on a broken quote.
bool splitCsvLine(const QString &line, QStringList *fields)
{
    fields->clear();
    QString cur;
    // wasQuoted outlives the closing quote until the next comma. It keeps the blanks of a quoted
    // field from being trimmed and stops a second quoted section from opening in the same field.
    bool quoted = false, wasQuoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Two quotes inside a quoted field stand for one, and the extra ++i steps over the
                // second. The field "a ""b""" therefore yields a "b", its last quote being the one
                // that closes it.
                if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                    cur += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('"') && cur.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            *fields << (wasQuoted ? cur : cur.trimmed());
            cur.clear();
            wasQuoted = false;
        } else {
            cur += c;
        }
    }
    // The line ended inside quotes. *fields may already hold the earlier fields, so callers must
    // not use it after false.
    if (quoted)
        return false;
    *fields << (wasQuoted ? cur : cur.trimmed());
    // The last field has no comma after it and was added just above, so "a,b," gives three fields,
    // the third empty.
    return true;
}

// Accepts 0, 1 or 2 with blanks around it; *sclb is left as it was when the answer is false.
bool parseVenue(const QString &text, int *sclb)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < 0 || v > 2)
        return false;
    *sclb = v;
    return true;
}

}  // namespace

int cmdInstitutionList(const Args &args)
{
    return listCommand<kt::engine::InstitutionInfo>(
        args, &Engine::listInstitutions, {QStringLiteral("机构编号"), QStringLiteral("名称"), QStringLiteral("清算点")},
        [](const kt::engine::InstitutionInfo &i) {
            return QStringList{i.jgid, i.name, QStringLiteral("%1 %2").arg(i.sclb).arg(venueText(i.sclb))};
        },
        QStringLiteral("共 %1 个机构"));
}

int cmdInstitutionAdd(const Args &args)
{
    const QStringList &p = args.positional;
    int sclb = 0;
    // Without --venue the default "0" goes through the same check and means no venue.
    if (!parseVenue(args.options.value(QStringLiteral("--venue"), QStringLiteral("0")), &sclb)) {
        fail(QStringLiteral("清算点只能是 0、1 或 2"));
        return 2;
    }
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    QString error;
    // Code and name are only trimmed here; whatever else addInstitution refuses comes back in
    // error.
    if (!engine->addInstitution(p[2].trimmed(), p[3].trimmed(), sclb, &error)) {
        fail(error);
        return 1;
    }
    say(QStringLiteral("已新增机构 %1「%2」（清算点 %3 %4）").arg(p[2].trimmed(), p[3].trimmed()).arg(sclb).arg(venueText(sclb)));
    return 0;
}

// Reads and checks the whole file before opening the database, so a file with problems adds
// nothing. Codes already present are skipped, and their name and venue are left unchanged.
int cmdInstitutionImport(const Args &args)
{
    const QStringList &p = args.positional;
    QFile f(p[2]);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("无法打开文件 %1：%2").arg(p[2], f.errorString()));
        return 1;
    }
    const QByteArray raw = f.readAll();
    QStringDecoder dec(QStringDecoder::Utf8);
    QString all = dec.decode(raw);
    if (dec.hasError()) {
        fail(QStringLiteral("文件 %1 不是 UTF-8 文本").arg(p[2]));
        return 1;
    }
    // A byte order mark still in front would become part of the first field and so of the first
    // institution code.
    if (all.startsWith(QChar(0xfeff)))
        all.remove(0, 1);
    struct Row {
        int line;
        QString jgid, name;
        int sclb;
    };
    QList<Row> rows;
    QStringList problems;
    const QStringList lines = all.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        // Splitting on the line feed leaves the carriage return of a CRLF file at the end of each
        // line.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        QStringList fields;
        if (!splitCsvLine(line, &fields)) {
            problems << QStringLiteral("第 %1 行：引号不成对").arg(n + 1);
            continue;
        }
        int sclb = 0;
        // The count is tested first, which keeps fields[2] in range.
        const bool venueOk = fields.size() == 3 && parseVenue(fields[2], &sclb);
        if (rows.isEmpty() && problems.isEmpty() && !venueOk)
            continue;  // a header line
        if (!venueOk) {
            problems << QStringLiteral("第 %1 行：应为 机构编号,名称,清算点（0、1 或 2）").arg(n + 1);
            continue;
        }
        if (fields[0].isEmpty() || fields[0].size() > 32 || fields[1].isEmpty() || fields[1].size() > 100) {
            problems << QStringLiteral("第 %1 行：机构编号须为1到32个字符，名称须为1到100个字符").arg(n + 1);
            continue;
        }
        rows << Row{n + 1, fields[0], fields[1], sclb};
    }
    // Problems are collected and shown together, so one run names the faulty lines instead of
    // stopping at the first.
    if (!problems.isEmpty()) {
        for (const QString &e : problems)
            fail(e);
        fail(QStringLiteral("文件有误，没有导入任何机构"));
        return 1;
    }
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    QList<kt::engine::InstitutionInfo> existing;
    QString error;
    if (!engine->listInstitutions(&existing, &error)) {
        fail(error);
        return 1;
    }
    // Starts with the stored codes and grows with each one added, so a code that appears twice in
    // the file is added from its first line and counted as skipped at its second.
    QSet<QString> have;
    for (const auto &i : existing)
        have.insert(i.jgid);
    int added = 0, skipped = 0;
    for (const Row &r : rows) {
        if (have.contains(r.jgid)) {
            ++skipped;
            continue;
        }
        // Stops at the first refusal. The rows before it have been added, which is why the counts
        // are still printed before answering 1.
        if (!engine->addInstitution(r.jgid, r.name, r.sclb, &error)) {
            fail(QStringLiteral("第 %1 行：%2").arg(r.line).arg(error));
            say(QStringLiteral("已导入 %1 个机构，跳过 %2 个已存在的机构，其余未导入").arg(added).arg(skipped));
            return 1;
        }
        have.insert(r.jgid);
        ++added;
    }
    say(QStringLiteral("已导入 %1 个机构，跳过 %2 个已存在的机构").arg(added).arg(skipped));
    return 0;
}

}  // namespace kt::admin
