#pragma once
// KtXlsxReader: reads the cells of an .xlsx workbook (Office Open XML
// spreadsheet) back: the sheets by name, each cell's kind and value (shared,
// inline and formula strings; numbers; Booleans; errors), whether its
// number format is a date format and whether its font is bold, and of each
// sheet the frozen rows and columns, the autofilter range and the column
// widths. The zip container is read with libzip, the parts with pugixml
// (no DTDs, no external entities).
//
// One sheet is read into memory at a time (its XML as a DOM), so a sheet of
// a million rows needs memory in proportion; a part whose unpacked size
// exceeds 1 GiB is refused. Not supported: formulas' expressions (only
// their cached results), rich-text runs beyond their plain text, merged
// ranges, encrypted or strict-conformance (ISO 29500 strict) workbooks,
// 1904-based dates.

#include "ktbeLib_export.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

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

struct KTBELIB_EXPORT XlsxSheet {
    QString name;
    // rows[r][c], 0-based; rows and cells that the file leaves out are
    // Blank, and each row is as long as its last written cell.
    QList<QList<XlsxCell>> rows;
    int frozenRows = 0;
    int frozenCols = 0;
    QString autoFilter;          // e.g. "A2:E9", empty when none
    QMap<int, double> colWidths;  // 0-based column -> width in characters

    const XlsxCell &cell(int row, int col) const;
    // The cells' texts as a spreadsheet shows them: text as it is, whole
    // numbers without a fraction, Booleans as TRUE/FALSE.
    QStringList rowTexts(int row) const;
};

class KTBELIB_EXPORT XlsxReader {
public:
    XlsxReader();
    ~XlsxReader();
    XlsxReader(const XlsxReader &) = delete;
    XlsxReader &operator=(const XlsxReader &) = delete;

    // Opens the workbook; false with *error set when the file is missing,
    // not a zip, or lacks the workbook part.
    bool open(const QString &path, QString *error);
    QStringList sheetNames() const;
    // Reads one sheet (0-based, in workbook order).
    bool readSheet(int index, XlsxSheet *sheet, QString *error);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// "A1" style: 0-based row and column of a reference; false when it is none.
KTBELIB_EXPORT bool parseCellReference(const QString &ref, int *row, int *col);

}  // namespace kt
