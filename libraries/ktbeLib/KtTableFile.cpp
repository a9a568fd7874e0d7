#include "libraries/ktbeLib/KtTableFile.h"

#include "libraries/ktbeLib/KtXlsxReader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace kt {

namespace {

constexpr qint64 kMaxFileSize = qint64(1) << 30;
// What a table for the import can hold: the server takes 100,000 rows at
// a time, with room for a title and notes above the column titles; the
// columns it reads are four, beside which a sheet may keep a few more.
constexpr int kMaxSheetRows = 100100;
constexpr int kMaxSheetCols = 64;
constexpr quint64 kMaxSheetBytes = quint64(128) << 20;

// Each merged range's cells take its first cell's text (a 账套 written
// once beside the three rows it spans reads as three rows of that 账套),
// within the rows the sheet has.
bool fillMerged(const XlsxSheet &sheet, QList<QStringList> *rows, QString *error)
{
    qint64 budget = qint64(kMaxSheetRows) * kMaxSheetCols;
    for (const XlsxRange &m : sheet.merged) {
        if (m.top >= rows->size() || m.right >= kMaxSheetCols)
            continue;
        const int bottom = std::min(m.bottom, int(rows->size()) - 1);
        if ((budget -= qint64(bottom - m.top + 1) * (m.right - m.left + 1)) < 0) {
            *error = QStringLiteral("工作表「%1」的合并单元格过多或过大，不能导入").arg(sheet.name);
            return false;
        }
        const QString first = rows->at(m.top).value(m.left);
        for (int r = m.top; r <= bottom; ++r) {
            QStringList &row = (*rows)[r];
            for (int c = m.left; c <= m.right; ++c) {
                if (r == m.top && c == m.left)
                    continue;
                while (row.size() <= c)
                    row.append(QString());
                row[c] = first;
            }
        }
    }
    return true;
}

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
        XlsxReader::Limits limits;
        limits.maxRows = kMaxSheetRows;
        limits.maxCols = kMaxSheetCols;
        limits.maxPartBytes = kMaxSheetBytes;
        reader.setLimits(limits);
        if (!reader.open(path, error))
            return false;
        if (reader.sheetNames().isEmpty()) {
            *error = QStringLiteral("工作簿「%1」中没有工作表").arg(QFileInfo(path).fileName());
            return false;
        }
        XlsxSheet sheet;
        XlsxSheet one;
        const bool ok = reader.readRows(
            0,
            [&](int row, const QList<XlsxCell> &cells) {
                while (rows->size() < row)
                    rows->append(QStringList());
                one.rows = {cells};
                if (row < rows->size())
                    (*rows)[row] = one.rowTexts(0);
                else
                    rows->append(one.rowTexts(0));
                return true;
            },
            &sheet, error);
        if (!ok) {
            rows->clear();
            return false;
        }
        if (!fillMerged(sheet, rows, error)) {
            rows->clear();
            return false;
        }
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
