// Workbooks made here, by hand or by libxlsxwriter: to hurt the reader (a
// small sheet whose cells sit in the last column or the last row, a zip
// bomb, a part larger than allowed, relationships that point out of the
// package, a DTD), each refused with a sentence before it can cost memory
// or time; what an import can hold, every kind of cell and merged cells
// read as a spreadsheet shows them.

#include "libraries/ktbeLib/KtTableFile.h"
#include "libraries/ktbeLib/KtXlsxReader.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <list>
#include <utility>
#include <vector>

namespace kt::test {
namespace {

using Rows = QList<QStringList>;
using Parts = std::vector<std::pair<std::string, QByteArray>>;

QString s(const char *t) { return QString::fromUtf8(t); }

const QByteArray kWorkbook =
    "<?xml version='1.0' encoding='UTF-8'?>"
    "<workbook xmlns='http://schemas.openxmlformats.org/spreadsheetml/2006/main' "
    "xmlns:r='http://schemas.openxmlformats.org/officeDocument/2006/relationships'>"
    "<sheets><sheet name='S' sheetId='1' r:id='rId1'/></sheets></workbook>";

QByteArray rels(const QByteArray &target, const QByteArray &mode = {})
{
    return "<?xml version='1.0' encoding='UTF-8'?>"
           "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
           "<Relationship Id='rId1' Type='http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet' "
           "Target='" + target + "'" + (mode.isEmpty() ? QByteArray() : " TargetMode='" + mode + "'") +
           "/></Relationships>";
}

QByteArray sheet(const QByteArray &data, const QByteArray &before = {}, const QByteArray &after = {})
{
    return "<?xml version='1.0' encoding='UTF-8'?>" + before +
           "<worksheet xmlns='http://schemas.openxmlformats.org/spreadsheetml/2006/main'><sheetData>" + data +
           "</sheetData>" + after + "</worksheet>";
}

// A zip of the parts, deflated (or stored), through libzip.
void writeZip(const QString &path, const Parts &parts, bool deflate = true)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto &[name, data] : parts) {
        zip_source_t *src = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
        ASSERT_NE(src, nullptr);
        const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << name;
        zip_set_file_compression(z, zip_uint64_t(i), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
    }
    ASSERT_EQ(zip_close(z), 0);
}

Parts workbookWith(const QByteArray &sheetXml, const QByteArray &target = "worksheets/sheet1.xml")
{
    return {{"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", rels(target)},
            {"xl/worksheets/sheet1.xml", sheetXml}};
}

// One cell a row, in the column given ("XFD" is the last one).
QByteArray cellPerRow(int rows, const char *column)
{
    QByteArray out;
    for (int r = 1; r <= rows; ++r) {
        const QByteArray n = QByteArray::number(r);
        out += "<row r='" + n + "'><c r='" + column + n + "'><v>" + n + "</v></c></row>";
    }
    return out;
}

class XlsxLimits : public ::testing::Test {
protected:
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // ReadTableFile's answer: true and rows, or false and the sentence.
    bool read(const QString &file, Rows *rows, QString *error) { return ReadTableFile(file, rows, error); }
    void expectRefused(const QString &file, const char *says, const char *what)
    {
        Rows rows;
        QString error;
        EXPECT_FALSE(read(file, &rows, &error)) << what;
        EXPECT_TRUE(error.contains(s(says))) << what << ": " << error.toStdString();
        EXPECT_TRUE(rows.isEmpty()) << what;
    }
    QTemporaryDir m_dir;
};

TEST_F(XlsxLimits, SmallSheetsThatReachFarAreRefused)
{
    // Written by libxlsxwriter, which declares the used range: refused
    // before a row is read.
    {
        const QString f = path("far-right.xlsx");
        lxw_workbook *wb = workbook_new(QFile::encodeName(f).constData());
        lxw_worksheet *ws = workbook_add_worksheet(wb, "S");
        for (int r = 0; r < 2000; ++r)
            worksheet_write_number(ws, lxw_row_t(r), 16383, r, nullptr);
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
        EXPECT_LT(QFileInfo(f).size(), 40 * 1024);
        expectRefused(f, "已用区域 XFD1:XFD2000 超出可以读取的范围：最多100100行、64列", "one cell in the last column of each row");
    }
    {
        const QString f = path("last-row.xlsx");
        lxw_workbook *wb = workbook_new(QFile::encodeName(f).constData());
        lxw_worksheet *ws = workbook_add_worksheet(wb, "S");
        worksheet_write_string(ws, 0, 0, "账套", nullptr);
        worksheet_write_number(ws, 1048575, 0, 1, nullptr);
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
        EXPECT_LT(QFileInfo(f).size(), 12 * 1024);
        expectRefused(f, "超出可以读取的范围", "a cell in the last row");
    }
    // Without a declared range: the first cell beyond the limits ends the
    // reading. A crafted 31 KB sheet would otherwise pad each row out to
    // 16,384 cells.
    const QByteArray farRight = cellPerRow(600, "XFD");
    const QString f = path("far-right-undeclared.xlsx");
    writeZip(f, workbookWith(sheet(farRight)));
    EXPECT_LT(QFileInfo(f).size(), 32 * 1024);
    expectRefused(f, "工作表「S」第1行第16384列超出可以读取的范围：最多64列", "last column, no declared range");
    const QString g = path("far-down.xlsx");
    writeZip(g, workbookWith(sheet("<row r='100101'><c r='A100101'><v>1</v></c></row>")));
    expectRefused(g, "工作表「S」第100101行超出可以读取的范围：最多100100行", "one row past the limit");

    // What fits is read: the last row and the last column an import takes.
    const QString ok = path("fits.xlsx");
    writeZip(ok, workbookWith(sheet("<row r='1'><c r='BL1' t='inlineStr'><is><t>x</t></is></c></row>"
                                    "<row r='100100'><c r='A100100'><v>7</v></c></row>")));
    Rows rows;
    QString error;
    ASSERT_TRUE(read(ok, &rows, &error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 100100);
    EXPECT_EQ(rows.first().size(), 64);
    EXPECT_EQ(rows.first().last(), QStringLiteral("x"));
    EXPECT_EQ(rows.last(), QStringList{QStringLiteral("7")});
}

TEST_F(XlsxLimits, ZipBombsAndOversizedPartsAreRefused)
{
    // 16 MiB of blanks between two rows deflate to a few KiB: a ratio no
    // real sheet has.
    const QByteArray bombXml = sheet("<row r='1'><c r='A1'><v>1</v></c></row>" + QByteArray(16 << 20, ' '));
    const QString bomb = path("bomb.xlsx");
    writeZip(bomb, workbookWith(bombXml));
    EXPECT_LT(QFileInfo(bomb).size(), 64 * 1024);
    expectRefused(bomb, "压缩比超过200倍", "a zip bomb");

    // The same blanks stored: no bomb, but more than the reader was given.
    const QString big = path("big.xlsx");
    writeZip(big, workbookWith(bombXml), false);
    XlsxReader reader;
    XlsxReader::Limits limits;
    limits.maxPartBytes = 8 << 20;
    reader.setLimits(limits);
    QString error;
    ASSERT_TRUE(reader.open(big, &error)) << error.toStdString();
    XlsxSheet sheetRead;
    EXPECT_FALSE(reader.readSheet(0, &sheetRead, &error));
    EXPECT_TRUE(error.contains(s("xl/worksheets/sheet1.xml 解压后超过8 MB"))) << error.toStdString();
    // Within the default limits the stored one reads.
    XlsxReader plain;
    ASSERT_TRUE(plain.open(big, &error)) << error.toStdString();
    ASSERT_TRUE(plain.readSheet(0, &sheetRead, &error)) << error.toStdString();
    EXPECT_EQ(sheetRead.rowTexts(0), QStringList{QStringLiteral("1")});
}

TEST_F(XlsxLimits, PartsOutsideThePackageAreNeverFollowed)
{
    const QByteArray rowsXml = sheet("<row r='1'><c r='A1' t='inlineStr'><is><t>inside</t></is></c></row>");
    struct Case {
        const char *name;
        QByteArray target;
        QByteArray mode;
        const char *entry;  // where the archive keeps the sheet
    };
    const Case refused[] = {
        {"parent steps", "../../../etc/passwd", {}, "xl/worksheets/sheet1.xml"},
        {"parent step to an entry that exists", "../outside.xml", {}, "../outside.xml"},
        {"absolute, then up", "/../outside.xml", {}, "../outside.xml"},
        {"network path", "//server/share/sheet1.xml", {}, "xl/worksheets/sheet1.xml"},
        {"another scheme", "file:///etc/passwd", {}, "xl/worksheets/sheet1.xml"},
        {"external", "worksheets/sheet1.xml", "External", "xl/worksheets/sheet1.xml"},
    };
    for (const Case &c : refused) {
        const QString f = path("outside.xlsx");
        writeZip(f, {{"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", rels(c.target, c.mode)},
                     {c.entry, rowsXml}});
        expectRefused(f, "不在工作簿之内", c.name);
    }
    // Absolute within the package and "." steps are the package's own.
    for (const char *target : {"/xl/worksheets/sheet1.xml", "./worksheets/./sheet1.xml"}) {
        const QString f = path("inside.xlsx");
        writeZip(f, workbookWith(rowsXml, target));
        Rows rows;
        QString error;
        ASSERT_TRUE(read(f, &rows, &error)) << target << ": " << error.toStdString();
        EXPECT_EQ(rows, Rows{{QStringLiteral("inside")}}) << target;
    }
}

TEST_F(XlsxLimits, DocumentTypesAreRefused)
{
    const QString f = path("dtd.xlsx");
    writeZip(f, workbookWith(sheet("<row r='1'><c r='A1' t='inlineStr'><is><t>&x;</t></is></c></row>",
                                   "<!DOCTYPE worksheet [<!ENTITY x 'expanded'>]>")));
    expectRefused(f, "含有文档类型定义（DTD）", "an internal entity");
}

TEST_F(XlsxLimits, CellsOfEveryKindReadAsASpreadsheetShowsThem)
{
    // Written by hand, so that the kinds do not depend on one writer:
    // Booleans, shared, inline (with a phonetic run left out) and formula
    // strings, numbers, an error.
    Parts parts = workbookWith(sheet(
        "<row r='1'><c r='A1' t='b'><v>1</v></c><c r='B1' t='b'><v>0</v></c><c r='C1' t='s'><v>1</v></c>"
        "<c r='D1' t='inlineStr'><is><r><t>晨光</t></r><r><t>证券</t></r><rPh><t>x</t></rPh></is></c></row>"
        "<row r='2'><c r='A2'><v>220301</v></c><c r='B2'><v>1.5</v></c><c r='C2' t='str'><f>A1</f><v>TRUE</v></c>"
        "<c r='D2' t='e'><v>#N/A</v></c></row>"));
    parts.push_back({"xl/sharedStrings.xml",
                     "<sst xmlns='http://schemas.openxmlformats.org/spreadsheetml/2006/main'><si><t>a</t></si>"
                     "<si><r><t>账</t></r><r><t>套</t></r><rPh><t>zhang</t></rPh></si></sst>"});
    const QString f = path("kinds.xlsx");
    writeZip(f, parts);
    Rows rows;
    QString error;
    ASSERT_TRUE(read(f, &rows, &error)) << error.toStdString();
    EXPECT_EQ(rows, (Rows{{"TRUE", "FALSE", s("账套"), s("晨光证券")}, {"220301", "1.5", "TRUE", "#N/A"}}));
    XlsxReader reader;
    ASSERT_TRUE(reader.open(f, &error)) << error.toStdString();
    XlsxSheet one;
    ASSERT_TRUE(reader.readSheet(0, &one, &error)) << error.toStdString();
    EXPECT_EQ(one.cell(0, 0).kind, XlsxCell::Boolean);
    EXPECT_EQ(one.cell(0, 1).kind, XlsxCell::Boolean);
    EXPECT_EQ(one.cell(1, 2).kind, XlsxCell::Text);
    EXPECT_EQ(one.cell(1, 3).kind, XlsxCell::Error);
}

TEST_F(XlsxLimits, MergedCellsReadAsTheirFirstCell)
{
    // A title across the table, an account set written once beside the
    // three rows it belongs to.
    const QString f = path("merged.xlsx");
    lxw_workbook *wb = workbook_new(QFile::encodeName(f).constData());
    lxw_worksheet *ws = workbook_add_worksheet(wb, "S");
    worksheet_merge_range(ws, 0, 0, 0, 2, "销售商科目", nullptr);
    const char *titles[] = {"账套", "机构代码", "科目编码"};
    for (int c = 0; c < 3; ++c)
        worksheet_write_string(ws, 1, lxw_col_t(c), titles[c], nullptr);
    worksheet_merge_range(ws, 2, 0, 4, 0, "", nullptr);
    worksheet_write_number(ws, 2, 0, 1001, nullptr);
    const char *codes[][2] = {{"005", "M05"}, {"006", "M06"}, {"002", "M02"}};
    for (int r = 0; r < 3; ++r) {
        worksheet_write_string(ws, lxw_row_t(2 + r), 1, codes[r][0], nullptr);
        worksheet_write_string(ws, lxw_row_t(2 + r), 2, codes[r][1], nullptr);
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    Rows rows;
    QString error;
    ASSERT_TRUE(read(f, &rows, &error)) << error.toStdString();
    EXPECT_EQ(rows, (Rows{{s("销售商科目"), s("销售商科目"), s("销售商科目")},
                          {s("账套"), s("机构代码"), s("科目编码")},
                          {"1001", "005", "M05"},
                          {"1001", "006", "M06"},
                          {"1001", "002", "M02"}}));

    // A range beyond the rows the sheet has adds no rows, and ranges laid
    // over each other again and again are refused, not filled.
    const QString far = path("merged-far.xlsx");
    writeZip(far, workbookWith(sheet("<row r='1'><c r='A1' t='inlineStr'><is><t>a</t></is></c></row>", {},
                                     "<mergeCells count='1'><mergeCell ref='A1:B1048576'/></mergeCells>")));
    ASSERT_TRUE(read(far, &rows, &error)) << error.toStdString();
    EXPECT_EQ(rows, (Rows{{"a", "a"}}));
    QByteArray many = "<mergeCells count='4000'>";
    for (int i = 0; i < 4000; ++i)
        many += "<mergeCell ref='A1:BL100000'/>";
    QByteArray tall;
    for (int r = 1; r <= 100000; r += 999)
        tall += "<row r='" + QByteArray::number(r) + "'><c r='A" + QByteArray::number(r) + "'><v>1</v></c></row>";
    const QString overlapping = path("merged-overlapping.xlsx");
    writeZip(overlapping, workbookWith(sheet(tall, {}, many + "</mergeCells>")));
    expectRefused(overlapping, "合并单元格过多或过大", "overlapping merged ranges");
}

}  // namespace
}  // namespace kt::test
