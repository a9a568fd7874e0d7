#pragma once
// KtXlsxReader: reads the cells of an .xlsx workbook (Office Open XML
// spreadsheet) back: the sheets by name, each cell's kind and value (shared,
// inline and formula strings; numbers; Booleans; errors), whether its
// number format is a date format and whether its font is bold, and of each
// sheet the frozen rows and columns, the autofilter range, the column
// widths and the merged ranges. The zip container is read with libzip; a
// sheet and the shared strings are parsed as they inflate (expat, one
// chunk at a time), the small parts (workbook, relationships, styles) with
// pugixml; no DTDs, no external entities.
//
// Streaming: readRows hands each row to the caller as soon as it is read,
// so what the reader itself holds does not grow with the number of rows
// (the shared strings table does, with the distinct texts of the
// workbook). readSheet collects every row into an XlsxSheet, and fills
// each merged range from its first cell, as a spreadsheet shows it.
//
// Limits (setLimits): a sheet whose used range (its <dimension> or any
// cell) goes beyond maxRows or maxCols is refused, never padded out to a
// far-away cell; a part that inflates beyond maxPartBytes, or by more than
// maxRatio times its packed size (a zip bomb), is refused as soon as the
// directory says so or the bytes show it. Parts are only ever looked up
// inside the archive: a relationship whose target leaves the package
// ("..", an external target) is refused. Every refusal is a sentence in
// Chinese in *error.
//
// Not supported: formulas' expressions (only their cached results),
// rich-text runs beyond their plain text, encrypted or strict-conformance
// (ISO 29500 strict) workbooks, 1904-based dates.

#include "ktbeLib_export.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kt {

struct XlsxCell {
    enum Kind { Blank, Text, Number, Boolean, Error };
    Kind kind = Blank;
    QString text;       // Text and Error: the text; Number: the value as written; Boolean: "0"/"1"
    double number = 0;  // Number and Boolean
    bool date = false;  // a Number formatted as a date or time
    bool bold = false;
};

// A rectangle of cells, 0-based and inclusive.
struct XlsxRange {
    int top = 0, left = 0, bottom = 0, right = 0;
};

struct KTBELIB_EXPORT XlsxSheet {
    QString name;
    // rows[r][c], 0-based; rows and cells that the file leaves out are
    // Blank, and each row is as long as its last written (or merged) cell.
    QList<QList<XlsxCell>> rows;
    int frozenRows = 0;
    int frozenCols = 0;
    QString autoFilter;          // e.g. "A2:E9", empty when none
    QMap<int, double> colWidths;  // 0-based column -> width in characters
    QList<XlsxRange> merged;      // the merged ranges as the sheet lists them

    const XlsxCell &cell(int row, int col) const;
    // The cells' texts as a spreadsheet shows them: text as it is, whole
    // numbers without a fraction, Booleans as TRUE/FALSE.
    QStringList rowTexts(int row) const;
};

class KTBELIB_EXPORT XlsxReader {
public:
    struct Limits {
        int maxRows = 1048576;                  // a spreadsheet's own limits by default
        int maxCols = 16384;
        quint64 maxPartBytes = quint64(1) << 30;  // a part's inflated size
        int maxRatio = 200;  // inflated / packed, checked once a part is past 1 MiB
    };
    // One row: its 0-based index and its cells up to the last written one
    // (cells left out are Blank). Answer false to stop reading.
    using RowFn = std::function<bool(int row, const QList<XlsxCell> &cells)>;

    XlsxReader();
    ~XlsxReader();
    XlsxReader(const XlsxReader &) = delete;
    XlsxReader &operator=(const XlsxReader &) = delete;

    // Opens the workbook; false with *error set when the file is missing,
    // not a zip, or lacks the workbook part.
    bool open(const QString &path, QString *error);
    QStringList sheetNames() const;
    // Before open(): the limits of what is read.
    void setLimits(const Limits &limits);
    // Reads one sheet (0-based, in workbook order), every row into
    // sheet->rows, merged ranges filled from their first cell.
    bool readSheet(int index, XlsxSheet *sheet, QString *error);
    // Streams one sheet: each row that holds a cell goes to `fn`, in file
    // order; `sheet` gets everything but the rows (its merged ranges only
    // once the sheet is read to the end). False with *error set on a fault
    // or a limit; true when `fn` stopped the reading.
    bool readRows(int index, const RowFn &fn, XlsxSheet *sheet, QString *error);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// "A1" style: 0-based row and column of a reference; false when it is none.
KTBELIB_EXPORT bool parseCellReference(const QString &ref, int *row, int *col);

}  // namespace kt
