// Reading a user's table file: CSV in its variants, workbooks written by
// libxlsxwriter (shared and inline strings) and by LibreOffice.

#include "libraries/ktbeLib/KtTableFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

namespace kt::test {
namespace {

using Rows = QList<QStringList>;

// Text with Chinese characters goes through here, so comparisons are made on decoded characters
// and not on bytes.
QString s(const char *t) { return QString::fromUtf8(t); }

// Whole row lists are compared, so a missing or extra row or field fails as surely as wrong text.
// The checks are EXPECT, so one failing case does not hide the later ones.
TEST(Csv, FieldsQuotesLineEndsAndMarks)
{
    struct Case {
        const char *name;
        QByteArray data;
        Rows rows;
    };
    // In ",x,\n\n\"\"\n" the blank line gives a row with no fields, while the quoted empty string
    // gives a row with one empty field. The line break that ends the data starts no further row.
    const Case cases[] = {
        {"plain, LF, no break at the end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"CR LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"byte-order mark", "\xEF\xBB\xBF" "账套,科目编码\n1001,220301\n",
         {{s("账套"), s("科目编码")}, {"1001", "220301"}}},
        {"quoted comma, doubled quote, line break", "\"a,1\",\"say \"\"hi\"\"\",\"two\nlines\"\n",
         {{"a,1", "say \"hi\"", "two\nlines"}}},
        {"empty fields and an empty line", ",x,\n\n\"\"\n", {{"", "x", ""}, {}, {""}}},
        {"quote inside an unquoted field stays", "ab\"c,d\n", {{"ab\"c", "d"}}},
    };
    for (const Case &c : cases) {
        Rows rows;
        QString error;
        EXPECT_TRUE(ParseCsv(c.data, &rows, &error)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

// The byte-order mark must neither stay in the first cell nor change the reported name. GBK bytes
// are reported as GB18030, which covers GBK.
TEST(Csv, ReadsUtf8AndTheChineseCodePageAndSaysWhichItWas)
{
    struct Case {
        const char *name;
        QByteArray data;
        const char *encoding;
    };
    // "账套,机构名称\n1001,北辰证券\n" in each.
    const Case cases[] = {
        {"UTF-8", "账套,机构名称\n1001,北辰证券\n", "UTF-8"},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF账套,机构名称\n1001,北辰证券\n", "UTF-8"},
        {"GBK", "\xD5\xCB\xCC\xD7,\xBB\xFA\xB9\xB9\xC3\xFB\xB3\xC6\n1001,\xB1\xB1\xB3\xBD\xD6\xA4\xC8\xAF\n",
         "GB18030"},
    };
    const Rows expected = {{s("账套"), s("机构名称")}, {"1001", s("北辰证券")}};
    for (const Case &c : cases) {
        Rows rows;
        QString error, encoding;
        EXPECT_TRUE(ParseCsv(c.data, &rows, &error, &encoding)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(rows, expected) << c.name;
        EXPECT_EQ(encoding, QString::fromLatin1(c.encoding)) << c.name;
    }
}

TEST(Csv, RefusesWhatItCannotReadWithAReason)
{
    struct Case {
        const char *name;
        QByteArray data;
        const char *text;
    };
    const Case cases[] = {
        // Neither UTF-8 nor GB18030 (0xFF starts no character in either).
        {"neither UTF-8 nor GB18030", "\xFF\xFE\xFF,1\n", "不是UTF-8编码，也不是GBK/GB18030编码"},
        {"open quote", "a,b\n\"never closed,c\nd\n", "第2行的引号没有结束"},
    };
    for (const Case &c : cases) {
        Rows rows;
        QString error;
        EXPECT_FALSE(ParseCsv(c.data, &rows, &error)) << c.name;
        EXPECT_TRUE(error.contains(s(c.text))) << c.name << ": " << error.toStdString();
        // The row "a,b" was complete before the open quote, yet a refusal must hand back no rows,
        // so that a caller cannot take part of a file for the whole.
        EXPECT_TRUE(rows.isEmpty()) << c.name;
    }
}

// A sheet as an importer would get it: titles, a text code with leading
// zeros, a number, a gap in a row and a blank row.
void writeWorkbook(const QString &path, bool constantMemory)
{
    // The braces zero the options not set here. With constant_memory libxlsxwriter writes strings
    // inline instead of in the shared table, and then rows must be written in ascending order, as
    // they are below.
    lxw_workbook_options options{};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook *wb = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    ASSERT_NE(wb, nullptr);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "科目");
    const char *titles[] = {"账套", "机构代码", "机构名称", "科目编码"};
    for (int c = 0; c < 4; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
    // 1001 is stored as a number, but "001" must be a string, since a number would lose its zeros.
    worksheet_write_number(ws, 1, 0, 1001, nullptr);
    worksheet_write_string(ws, 1, 1, "001", nullptr);
    worksheet_write_string(ws, 1, 2, "晨光证券", nullptr);
    worksheet_write_number(ws, 1, 3, 220301, nullptr);
    worksheet_write_string(ws, 3, 0, "1002_明湖价值精选基金", nullptr);
    worksheet_write_string(ws, 3, 3, "22 03&<x>", nullptr);
    // Closing writes the file and frees the workbook, so nothing can be read from the path before
    // this call.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

TEST(TableFile, ReadsWorkbooksThatLibxlsxwriterWrote)
{
    // Numbers come back as plain digits. Row index 2 was never written and reads as an empty list,
    // while the two cells skipped in the last row read as empty strings that keep "22 03&<x>" in
    // the fourth column.
    const Rows expected = {{s("账套"), s("机构代码"), s("机构名称"), s("科目编码")},
                           {"1001", "001", s("晨光证券"), "220301"},
                           {},
                           {s("1002_明湖价值精选基金"), "", "", "22 03&<x>"}};
    for (bool constantMemory : {false, true}) {
        QTemporaryDir dir;
        // The name says CSV: the content decides.
        const QString path = dir.filePath(QStringLiteral("sheet.csv"));
        writeWorkbook(path, constantMemory);
        Rows rows;
        QString error;
        ASSERT_TRUE(ReadTableFile(path, &rows, &error)) << error.toStdString();
        EXPECT_EQ(rows, expected) << (constantMemory ? "inline strings" : "shared strings");
    }
}

TEST(TableFile, ReadsAWorkbookThatLibreOfficeWrote)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        GTEST_SKIP() << "soffice not installed (libreoffice-calc-nogui): LibreOffice workbook not tested";
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("subjects.csv"));
    {
        // The inner block closes the file, which flushes it to disk before soffice opens it.
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF账套,机构名称,科目编码\n1001,晨光证券,220301\n1002_明湖,\"北辰, 银行\",A-02\n");
    }
    QProcess p;
    p.setProgram(soffice);
    // A profile of its own, so that parallel runs do not share one.
    p.setArguments({QStringLiteral("-env:UserInstallation=") +
                        QUrl::fromLocalFile(dir.filePath(QStringLiteral("profile"))).toString(),
                    QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("xlsx"),
                    QStringLiteral("--infilter=CSV:44,34,76"), QStringLiteral("--outdir"), dir.path(), csv});
    p.start();
    // The limit is three minutes. Finishing does not prove that a workbook was made, so the output
    // file is checked as well.
    ASSERT_TRUE(p.waitForFinished(180000)) << "soffice did not finish";
    const QString xlsx = dir.filePath(QStringLiteral("subjects.xlsx"));
    ASSERT_TRUE(QFile::exists(xlsx)) << p.readAllStandardError().toStdString();
    Rows rows;
    QString error;
    ASSERT_TRUE(ReadTableFile(xlsx, &rows, &error)) << error.toStdString();
    // The parentheses around the rows keep the macro from splitting its arguments at the commas
    // inside the braces.
    EXPECT_EQ(rows, (Rows{{s("账套"), s("机构名称"), s("科目编码")},
                          {"1001", s("晨光证券"), "220301"},
                          {s("1002_明湖"), s("北辰, 银行"), "A-02"}}));
}

TEST(TableFile, AFileThatCannotBeReadIsNamed)
{
    QTemporaryDir dir;
    Rows rows;
    QString error;
    EXPECT_FALSE(ReadTableFile(dir.filePath(QStringLiteral("missing.xlsx")), &rows, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.xlsx"))) << error.toStdString();
    // A zip that is no workbook.
    const QString zip = dir.filePath(QStringLiteral("other.xlsx"));
    lxw_workbook *wb = workbook_new(QFile::encodeName(zip).constData());
    workbook_add_worksheet(wb, nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Entry names stand uncompressed in a zip, so they can be replaced in the raw bytes. Both
    // names are 15 bytes long, which keeps the archive's offsets and lengths valid.
    QByteArray bytes = f.readAll();
    // Rename the workbook part in both directory entries.
    bytes.replace("xl/workbook.xml", "xl/workbooX.xml");
    // readAll left the position at the end, so without this the changed bytes would be appended
    // after the original archive.
    f.seek(0);
    f.write(bytes);
    f.close();
    EXPECT_FALSE(ReadTableFile(zip, &rows, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("xl/workbook.xml"))) << error.toStdString();
}

}  // namespace
}  // namespace kt::test
