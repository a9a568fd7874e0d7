#include "libraries/ktbeLib/KtTableFile.h"

#include "libraries/ktbeLib/KtXlsxReader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace kt {

namespace {

constexpr qint64 kMaxFileSize = qint64(1) << 30;

}  // namespace

bool ParseCsv(const QByteArray &data, QList<QStringList> *rows, QString *error, QString *encoding)
{
    rows->clear();
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = dec.decode(data);
    QString used = QStringLiteral("UTF-8");
    if (dec.hasError()) {
        // Not UTF-8: the code page Chinese spreadsheet programs save CSV
        // in. A strict UTF-8 check rarely passes text in that code page, so
        // the order of the two tries decides nothing for real files.
        QStringDecoder gb("GB18030", QStringDecoder::Flag::Stateless);
        if (gb.isValid()) {
            text = gb.decode(data);
            used = QStringLiteral("GB18030");
        }
        if (!gb.isValid() || gb.hasError()) {
            *error = QStringLiteral("CSV文件既不是UTF-8编码，也不是GBK/GB18030编码。请在Excel中用「另存为」选择"
                                    "「CSV UTF-8（逗号分隔）」后再导入");
            return false;
        }
    }
    if (encoding)
        *encoding = used;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    QStringList row;
    QString field;
    bool quoted = false;      // inside a quoted field
    bool fieldQuoted = false; // the current field began with a quote
    int line = 1, quoteLine = 0;
    const qsizetype n = text.size();
    auto endField = [&] {
        row.append(field);
        field.clear();
        fieldQuoted = false;
    };
    auto endRow = [&] {
        // A line break right after nothing is an empty row, not one empty cell.
        if (!(row.isEmpty() && field.isEmpty() && !fieldQuoted))
            endField();
        rows->append(row);
        row.clear();
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && field.isEmpty() && !fieldQuoted) {
            quoted = fieldQuoted = true;
            quoteLine = line;
        } else if (c == QLatin1Char(',')) {
            endField();
        } else if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) {
            // CR LF: the LF ends the row.
        } else if (c == QLatin1Char('\n')) {
            endRow();
            ++line;
        } else {
            field += c;
        }
    }
    if (quoted) {
        rows->clear();
        *error = QStringLiteral("CSV文件第%1行的引号没有结束").arg(quoteLine);
        return false;
    }
    if (!row.isEmpty() || !field.isEmpty() || fieldQuoted)
        endRow();
    return true;
}

bool ReadTableFile(const QString &path, QList<QStringList> *rows, QString *error, QString *encoding)
{
    rows->clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法打开文件「%1」：%2").arg(QFileInfo(path).fileName(), f.errorString());
        return false;
    }
    if (f.size() > kMaxFileSize) {
        *error = QStringLiteral("文件「%1」过大").arg(QFileInfo(path).fileName());
        return false;
    }
    const QByteArray head = f.peek(4);
    if (head.startsWith("PK\x03\x04")) {
        f.close();
        XlsxReader reader;
        if (!reader.open(path, error))
            return false;
        if (reader.sheetNames().isEmpty()) {
            *error = QStringLiteral("工作簿「%1」中没有工作表").arg(QFileInfo(path).fileName());
            return false;
        }
        XlsxSheet sheet;
        if (!reader.readSheet(0, &sheet, error))
            return false;
        rows->reserve(sheet.rows.size());
        for (int r = 0; r < sheet.rows.size(); ++r)
            rows->append(sheet.rowTexts(r));
        if (encoding)
            *encoding = QStringLiteral("xlsx");
        return true;
    }
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        *error = QStringLiteral("无法读取文件「%1」：%2").arg(QFileInfo(path).fileName(), f.errorString());
        return false;
    }
    return ParseCsv(data, rows, error, encoding);
}

}  // namespace kt
