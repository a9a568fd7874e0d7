#pragma once
// KtTableFile: the cells of a table a user hands the system as a file, as
// texts, row by row: the first sheet of an .xlsx workbook (read by
// XlsxReader) or a CSV file. What kind a file is is decided by its first
// bytes (a zip archive is a workbook), not by its name.
//
// CSV: UTF-8 with or without a byte-order mark, or, when the bytes are
// not UTF-8, GB18030 (which includes GBK, what Chinese spreadsheet
// programs write by default); *encoding says which ("UTF-8", "GB18030",
// or "xlsx" for a workbook). Bytes that are neither are refused with a
// message that says how to save the file. Fields separated by commas; a
// field in double quotes may hold commas, line breaks and doubled quotes
// (""); lines end in LF or CR LF; a last line without a break counts,
// empty lines are kept as rows without cells.
//
// Workbook cells come as a spreadsheet shows them (XlsxSheet::rowTexts):
// whole numbers without a fraction, so a subject code typed as a number
// reads as its digits; each cell of a merged range reads as its first
// cell. The sheet is streamed; one larger than an import can be (over
// 100,100 rows or 64 columns, over 128 MB of XML, or packed more tightly
// than a real sheet packs) is refused with a sentence that says so.
//
// Not supported: other separators (semicolons, tabs), encodings other than
// UTF-8 and GB18030, sheets other than the first, files over 1 GiB.

#include "ktbeLib_export.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kt {

// Reads the file's rows; false with *error set (a text for the user).
KTBELIB_EXPORT bool ReadTableFile(const QString &path, QList<QStringList> *rows, QString *error,
                                  QString *encoding = nullptr);
// Splits CSV text (see above) into rows; false with *error set.
KTBELIB_EXPORT bool ParseCsv(const QByteArray &data, QList<QStringList> *rows, QString *error,
                             QString *encoding = nullptr);

}  // namespace kt
