// ktrowset: shows the contents of a rowset XML file (ADO's persisted XML).
//
//   ktrowset FILE          fields (name, type, precision, scale), then the
//                          rows tab-separated, NULL as \N
//   ktrowset --csv FILE    the rows as CSV (RFC 4180), with a header line;
//                          NULL as nothing, the empty text as "" (as
//                          PostgreSQL's CSV tells them apart)
//
// Exit status 1 with the reason on one line of stderr when the file cannot
// be read or is not valid rowset XML; also for wrong usage. --help and
// --version answer 0.

#include "platform/data/Recordset.h"
#include "platform/data/RowsetXml.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

QString csvField(const QString &s)
{
    if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n'))
        && !s.contains(QLatin1Char('\r')))
        return s;
    QString q = s;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Tab-separated output escapes what would break the lines apart.
QString tsvField(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

int fail(const QString &msg)
{
    QString line = msg;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    std::fprintf(stderr, "ktrowset: %s\n", line.toLocal8Bit().constData());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs("usage: ktrowset [--csv] FILE\n"
                   "Shows a rowset file (ADO persisted XML): its fields, then its rows tab-separated\n"
                   "(NULL as \\N); --csv writes the rows as CSV with a header line.\n"
                   "Exit status: 0 shown, 1 the file cannot be read, is no rowset, or wrong usage.\n",
                   stdout);
        return 0;
    }
    if (args.contains(QStringLiteral("--version"))) {
        std::printf("ktrowset %s\n", KT_VERSION);
        return 0;
    }
    const bool csv = args.removeAll(QStringLiteral("--csv")) > 0;
    if (args.size() != 1 || args[0].startsWith(QLatin1String("--")))
        return fail(QStringLiteral("usage: ktrowset [--csv] FILE (ktrowset --help for more)"));

    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(args[0], file.errorString()));
    const QByteArray bytes = file.readAll();
    const kt::rowset::ReadResult res = kt::rowset::read(bytes);
    if (!res.ok())
        return fail(QStringLiteral("%1: %2%3").arg(args[0], res.error,
                                                 res.offset >= 0 ? QStringLiteral(" (at byte %1)").arg(res.offset) : QString()));
    if (!res.recordset)
        return fail(QStringLiteral("%1: the document holds no rowset").arg(args[0]));

    kt::Recordset &rs = *res.recordset;
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    if (csv) {
        QStringList head;
        for (const kt::FieldInfo &f : rs.fields())
            head << csvField(f.name);
        out << head.join(QLatin1Char(',')) << "\r\n";
    } else {
        out << "# fields\n";
        for (const kt::FieldInfo &f : rs.fields())
            out << tsvField(f.name) << '\t' << kt::fieldTypeName(f.type) << '\t' << f.precision << '\t' << f.numericScale
                << '\n';
        out << "# rows " << rs.recordCount() << '\n';
    }
    const int n = rs.recordCount();
    const int nf = rs.fieldCount();
    QStringList cells;
    for (int p = 1; p <= n; ++p) {
        cells.clear();
        for (int f = 0; f < nf; ++f) {
            const bool null = rs.valueAt(p, f).isNull();
            const QString text = rs.textAt(p, f);
            if (csv) {
                // As PostgreSQL's CSV: NULL is nothing, the empty text is "".
                cells << (null ? QString() : text.isEmpty() ? QStringLiteral("\"\"") : csvField(text));
            } else {
                cells << (null ? QStringLiteral("\\N") : tsvField(text));
            }
        }
        out << cells.join(csv ? QLatin1Char(',') : QLatin1Char('\t')) << (csv ? "\r\n" : "\n");
    }
    out.flush();
    return 0;
}
