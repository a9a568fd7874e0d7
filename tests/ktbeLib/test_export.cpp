// The report actions on a grid of every field kind: the .xlsx written by
// TRepExportExcel read back cell by cell (kinds, texts, dates, order,
// hidden columns, sheets), safe file names, the folder from KT_EXPORT_DIR,
// unwritable targets, and the page count of TRepPrintAction.
#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/KtXlsxReader.h"
#include "libraries/ktbeLib/Ktexportutils.h"
#include "platform/data/Recordset.h"
#include "platform/data/RecordsetInternal.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "platform/grid/DBGridEh.h"
#include "tests/support/LibreOfficeCsv.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QSet>
#include <QTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace kt;

namespace {

// Fixture for the export and print tests: rows go from a Recordset into m_ds, through m_source to
// m_grid, and the actions under test take the grid as their source. A test calls fill() or builds
// its own recordset and columns, exports, and reads the file back with readBack(). googletest
// makes a fresh fixture for each test, so the recorded message boxes start at zero; environment
// and static settings outlive it and are reset by hand.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a folder no test can write its file; a failed ASSERT in SetUp also keeps the
        // test body from running.
        ASSERT_TRUE(m_dir.isValid());
        // A value inherited from the shell would otherwise decide where the exports go.
        qunsetenv("KT_EXPORT_DIR");
        m_ds.SetEnableBCD(false);
        m_source.SetDataSet(&m_ds);
        m_grid.SetDataSource(&m_source);
        m_grid.resize(800, 400);
    }
    void TearDown() override
    {
        qunsetenv("KT_EXPORT_DIR");
        // The sheet limit is static, so the 5 set by the test of several sheets would carry over
        // into the tests after it.
        TRepExportExcel::SetMaxSheetRows(0);
    }

    // Rows of every kind: code text with leading zeros, integer, coded
    // integer, double with two places, currency, date, date-time, Boolean,
    // and NULLs in every field of the last row.
    void fill(int rows)
    {
        // Makes rows - 1 records with values and one last record of NULLs: fill(6) gives i = 0 to
        // 4 and the NULL row, fill(1) the NULL row alone.
        RecordsetPtr rs = Recordset::create();
        rs->addField(QStringLiteral("VC_CODE"), FieldType::WString, 32);
        rs->addField(QStringLiteral("L_NUM"), FieldType::Integer);
        rs->addField(QStringLiteral("L_SCLB"), FieldType::Integer);
        rs->addField(QStringLiteral("EN_JE"), FieldType::Double, 0, 18, 2);
        rs->addField(QStringLiteral("EN_CUR"), FieldType::Currency);
        rs->addField(QStringLiteral("D_DATE"), FieldType::Date);
        rs->addField(QStringLiteral("D_TIME"), FieldType::DateTime);
        rs->addField(QStringLiteral("B_FLAG"), FieldType::Boolean);
        rs->addField(QStringLiteral("VC_HIDDEN"), FieldType::WString, 10);
        // For i = 4 this gives "00004", 1004, 1, 4.25, 6.00, day 45004, day 45004.5 (noon), true
        // and "secret". The fractions are exact in binary, so tests can compare doubles with
        // EXPECT_EQ.
        for (int i = 0; i < rows - 1; ++i)
            rs->appendRow({Variant(QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'))), Variant(1000 + i),
                           Variant(i % 3), Variant(i + 0.25), Variant::fromCurrency(i * 1.5),
                           Variant::fromDateTime(45000 + i), Variant::fromDateTime(45000.5 + i), Variant(i % 2 == 0),
                           Variant(QStringLiteral("secret"))});
        // Nine NULLs for the nine fields, the hidden one included.
        rs->appendRow({Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(),
                       Variant::null(), Variant::null(), Variant::null(), Variant::null()});
        m_ds.SetRecordset(rs);
        TDBGridColumnsEh *cols = m_grid.Columns();
        // A test may call fill() more than once; without this the columns would pile up.
        cols->Clear();
        auto add = [&](const char *field, const char *title, int width) {
            TColumnEh *c = cols->Add();
            c->SetFieldName(QString::fromLatin1(field));
            c->Title()->SetCaption(QString::fromUtf8(title));
            c->SetWidth(width);
            return c;
        };
        add("VC_CODE", "代码", 80);
        add("L_NUM", "数量", 60);
        TColumnEh *coded = add("L_SCLB", "清算点", 100);
        // Keys and texts pair up by position, and the keys are texts though the field is an
        // integer: the value 1 is shown as 上海.
        coded->KeyList().Assign({"0", "1", "2"});
        coded->PickList().Assign({"无", "上海", "深圳"});
        add("EN_JE", "金额", 90);
        add("EN_CUR", "币值", 90);
        add("D_DATE", "日期", 90);
        add("D_TIME", "时间", 140);
        add("B_FLAG", "标志", 40);
        // The value "secret" is in the data, but a column that is not visible must not reach the
        // sheet.
        add("VC_HIDDEN", "隐藏", 40)->SetVisible(false);
        // This column names a field the recordset lacks. It is left out like the hidden one, so
        // ten grid columns become eight in the file, A to H.
        add("NO_SUCH_FIELD", "无字段", 40);
    }

    // Uses EXPECT and not ASSERT because an ASSERT can't stand in a function that returns a value.
    // After a failure the caller therefore goes on with whatever the sheet holds, possibly
    // nothing.
    XlsxSheet readBack(const QString &file, int index = 0)
    {
        XlsxReader reader;
        QString error;
        EXPECT_TRUE(reader.open(file, &error)) << error.toStdString();
        XlsxSheet sheet;
        EXPECT_TRUE(reader.readSheet(index, &sheet, &error)) << error.toStdString();
        return sheet;
    }

    // QTemporaryDir deletes the folder with its contents when the fixture goes, so tests leave
    // their files where they are.
    QTemporaryDir m_dir;
    // Declared in the direction the data flows. Members are destroyed in reverse, so the grid goes
    // before the source and the data set it shows.
    TADODataSet m_ds;
    TDataSource m_source;
    TDBGridEh m_grid;
    RecordingMsgBoxPresenter m_boxes;
    // Takes the address of m_boxes, so it must be declared after it: it is then destroyed first
    // and never points to a recorder that is gone.
    ScopedMsgBoxPresenter m_scope{&m_boxes};
};

}  // namespace

// Sorts and rearranges first, so that neither the record order nor the column order of the sheet
// can match the store by chance.
TEST_F(ExportTest, CellsKeepTheirKindsAndTheGridsTexts)
{
    fill(6);
    // The records now run from L_NUM 1004 down to 1000, with the NULL row at the end.
    m_ds.SetSort(QStringLiteral("L_NUM DESC"));
    // Columns were code, number, coded integer; they are now coded integer, code, number. The cell
    // indexes below count in this new order.
    m_grid.Columns()->Move(2, 0);  // the coded column first
    TRepExportExcel excel;
    excel.SetSource(&m_grid);
    excel.SetTitle(QStringLiteral("测试"));
    const QString file = m_dir.filePath(QStringLiteral("cells.xlsx"));
    QString error;
    // WriteFile takes the whole path and gives its reason in error, whereas ExportFile finds the
    // folder itself and reports through a message box.
    ASSERT_TRUE(excel.WriteFile(file, &error)) << error.toStdString();
    // The working file beside the target must be gone once the export has succeeded.
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".part")));
    const XlsxSheet sheet = readBack(file);
    EXPECT_EQ(sheet.name, QStringLiteral("测试"));
    EXPECT_EQ(sheet.frozenRows, 1) << "no title row without ShowTitle";
    // Eight columns and seven rows: the header and six records. The NULL row counts in the range
    // even though it has no cells.
    EXPECT_EQ(sheet.autoFilter, QStringLiteral("A1:H7"));
    EXPECT_EQ(sheet.rowTexts(0), (QStringList{"清算点", "代码", "数量", "金额", "币值", "日期", "时间", "标志"}));
    EXPECT_TRUE(sheet.cell(0, 0).bold);
    EXPECT_FALSE(sheet.cell(1, 0).bold);
    // A row of NULLs writes no cell, so the file may end before it.
    ASSERT_GE(sheet.rows.size(), 6);

    // Sorted descending: the first data row is record i = 4 (NULLs last
    // would sort first ascending, so they come last here).
    const int i = 4;
    EXPECT_EQ(sheet.cell(1, 0).kind, XlsxCell::Text);
    EXPECT_EQ(sheet.cell(1, 0).text, QStringLiteral("上海"));  // 4 % 3 == 1
    EXPECT_EQ(sheet.cell(1, 1).kind, XlsxCell::Text);
    // As a number this would read 4; the leading zeros survive only in a text cell.
    EXPECT_EQ(sheet.cell(1, 1).text, QStringLiteral("00004"));
    EXPECT_EQ(sheet.cell(1, 2).kind, XlsxCell::Number);
    EXPECT_EQ(sheet.cell(1, 2).number, 1000 + i);
    EXPECT_EQ(sheet.cell(1, 3).number, i + 0.25);
    EXPECT_EQ(sheet.cell(1, 4).number, i * 1.5);
    EXPECT_EQ(sheet.cell(1, 5).kind, XlsxCell::Number);
    // A date is stored as a plain day number, so only the cell's date flag tells it from an
    // amount. The check on column 2 below makes sure that ordinary integers don't get the flag.
    EXPECT_TRUE(sheet.cell(1, 5).date);
    EXPECT_EQ(sheet.cell(1, 5).number, 45000 + i);
    EXPECT_TRUE(sheet.cell(1, 6).date);
    EXPECT_EQ(sheet.cell(1, 6).number, 45000.5 + i);
    EXPECT_EQ(sheet.cell(1, 7).kind, XlsxCell::Boolean);
    // i = 4 is even, so the flag is true, which the reader gives as the number 1 with the kind
    // Boolean.
    EXPECT_EQ(sheet.cell(1, 7).number, 1);
    EXPECT_FALSE(sheet.cell(1, 2).date);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(sheet.cell(6, c).kind, XlsxCell::Blank) << "NULL in column " << c;
    // Widths follow the grid's pixels: the file stores characters plus the
    // cell padding, 7 pixels each at the default font.
    EXPECT_NEAR(sheet.colWidths.value(1), 80 / 7.0, 0.05);
    // The 140 pixels of the date-time column against the 40 of the flag column; the keys count
    // columns from 0, as cell() does.
    EXPECT_GT(sheet.colWidths.value(6), sheet.colWidths.value(7));
}

// Compares the sheet with what the data set answers, not with the list of rows, so the filter and
// the deletion apply to both sides alike.
TEST_F(ExportTest, TextsAndIntegersReadFromTheStoreAreTheDataSetsInItsOrder)
{
    // Texts of every width in UTF-8 (ASCII, Latin, CJK, a character beyond
    // the BMP, an empty text), integers at their edges, NULLs, a deleted
    // record and a filter: the sheet holds what the data set shows.
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("VC_NAME"), FieldType::WString, 40);
    rs->addField(QStringLiteral("L_NUM"), FieldType::BigInt);
    // 9007199254740991 is 2^53 - 1. A sheet number is a double, and up to this size every integer
    // is exact in one, so the comparison below needs no tolerance.
    const QList<QList<Variant>> rows = {
        {"plain", 1},
        {QString::fromUtf8("é ü ß"), Variant(qint64(-9007199254740991))},
        {QString::fromUtf8("中国工商银行"), 0},
        {QString::fromUtf8("emoji \xF0\x9F\x98\x80 end"), Variant(qint64(9007199254740991))},
        {"", Variant::null()},
        {Variant::null(), 7},
        {"gone", 8},
        {"filtered", 9},
    };
    for (const QList<Variant> &r : rows)
        rs->appendRow(r);
    ASSERT_TRUE(rs->setFilter(QStringLiteral("VC_NAME <> 'filtered'")));
    m_ds.SetRecordset(rs);
    // Delete() removes the current record, so Locate has to make "gone" current first.
    ASSERT_TRUE(m_ds.Locate(QStringLiteral("VC_NAME"), Variant(QStringLiteral("gone")), {}));
    ASSERT_TRUE(m_ds.Delete());
    TDBGridColumnsEh *cols = m_grid.Columns();
    cols->Clear();
    for (const char *f : {"VC_NAME", "L_NUM"}) {
        TColumnEh *c = cols->Add();
        c->SetFieldName(QString::fromLatin1(f));
        c->Title()->SetCaption(QString::fromLatin1(f));
    }
    TRepExportExcel excel;
    excel.SetSource(&m_grid);
    const QString file = m_dir.filePath(QStringLiteral("store.xlsx"));
    QString error;
    ASSERT_TRUE(excel.WriteFile(file, &error)) << error.toStdString();
    const XlsxSheet sheet = readBack(file);
    // Eight rows less the filtered and the deleted one leave six. The bound of 5 leaves open
    // whether the filter keeps the row whose name is NULL, since a comparison with NULL need not
    // be true.
    ASSERT_GE(m_ds.RecordCount(), 5);
    // Records count from 1 and sheet rows from 0, but row 0 is the header, so a record's number is
    // also its sheet row.
    for (int rec = 1; rec <= m_ds.RecordCount(); ++rec) {
        SCOPED_TRACE(rec);
        const Variant name = m_ds.ValueAt(rec, 0), num = m_ds.ValueAt(rec, 1);
        const XlsxCell text = sheet.cell(rec, 0), number = sheet.cell(rec, 1);
        if (name.isNull()) {
            EXPECT_EQ(text.kind, XlsxCell::Blank);
        } else if (!name.toString().isEmpty()) {
            // The empty text is neither NULL nor checked here: whether it is written as an empty
            // text cell or as no cell is left open.
            EXPECT_EQ(text.kind, XlsxCell::Text);
            EXPECT_EQ(text.text, name.toString());
        }
        if (num.isNull()) {
            EXPECT_EQ(number.kind, XlsxCell::Blank);
        } else {
            EXPECT_EQ(number.kind, XlsxCell::Number);
            EXPECT_EQ(number.number, double(num.toInt()));
        }
    }
}

TEST_F(ExportTest, LatinOneTextsReadFromTheStoreAreTheDataSets)
{
    // A text column whose every text fits Latin-1 (accents, U+00FF, a C1
    // control) stays Latin-1 in the store: the sheet holds its texts as the
    // data set shows them all the same.
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("VC_NAME"), FieldType::WString, 40);
    // Each character is at most U+00FF. A single wider one would make the column wide and take the
    // test away from the case it is for.
    const QList<QString> names = {QStringLiteral("plain"), QString::fromUtf16(u"\u00e9 \u00fc \u00df"),
                                  QString::fromUtf16(u"\u00ff\u0080\u00c0"), QString::fromUtf16(u"Z\u00fcrich & <co>")};
    for (const QString &n : names)
        rs->appendRow({n});
    rs->appendRow({Variant::null()});
    // Precondition of the test: if the store had widened the column, the checks below would pass
    // without ever reading Latin-1 storage.
    ASSERT_FALSE(RecordsetAccess::store(*rs).cols[0].wide);
    m_ds.SetRecordset(rs);
    TDBGridColumnsEh *cols = m_grid.Columns();
    cols->Clear();
    TColumnEh *c = cols->Add();
    c->SetFieldName(QStringLiteral("VC_NAME"));
    c->Title()->SetCaption(QStringLiteral("VC_NAME"));
    TRepExportExcel excel;
    excel.SetSource(&m_grid);
    const QString file = m_dir.filePath(QStringLiteral("latin1.xlsx"));
    QString error;
    ASSERT_TRUE(excel.WriteFile(file, &error)) << error.toStdString();
    const XlsxSheet sheet = readBack(file);
    for (int rec = 1; rec <= names.size(); ++rec) {
        EXPECT_EQ(sheet.cell(rec, 0).kind, XlsxCell::Text) << rec;
        EXPECT_EQ(sheet.cell(rec, 0).text, names[rec - 1]) << rec;
    }
    // Four names fill rows 1 to 4 below the header, so the NULL is in row 5.
    EXPECT_EQ(sheet.cell(names.size() + 1, 0).kind, XlsxCell::Blank);
}

// The grid's own DisplayText is the reference for each cell, so the expected texts need not be
// worked out here a second time.
TEST_F(ExportTest, CodedAndTextCellsAreTheGridsTextsForEveryValue)
{
    // A coded integer column whose NULL has a text of its own (the key ""),
    // keys the list lacks (shown as they are), more distinct values than
    // the export keeps texts for, and text cells with unpaired surrogates
    // (written as QString::toUtf8 writes them); sorted, with a deletion, so
    // that positions are not row ids. Every cell is what the grid shows.
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("L_CODE"), FieldType::Integer);
    rs->addField(QStringLiteral("VC_NAME"), FieldType::WString, 40);
    const QStringList names = {QStringLiteral("plain"), QString::fromUtf8("中国工商银行"),
                               QString(QChar(0xD800)) + QStringLiteral("x"), QString(QChar(0xDC00)),
                               QStringLiteral("y") + QChar(0xD83D), QString::fromUtf8("\xF0\x9F\x98\x80"),
                               QStringLiteral(" a&b<c> ")};
    const int n = 6000;
    // Every 13th code is NULL. Of the others, four in five are i itself, mostly not in the key
    // list, and one in five is i % 4, so the listed keys 0 to 2 come back often. Names are seven
    // texts with a digit added, and every 17th is NULL.
    for (int i = 0; i < n; ++i)
        rs->appendRow({i % 13 == 0 ? Variant::null() : Variant(i % 5 < 4 ? i : i % 4),
                       i % 17 == 0 ? Variant::null() : Variant(names[i % names.size()] + QString::number(i % 5))});
    m_ds.SetRecordset(rs);
    m_ds.SetSort(QStringLiteral("VC_NAME DESC, L_CODE"));
    // Other records also hold 2, for example i = 14 (14 % 5 is 4, 14 % 4 is 2), so 深圳 is still in
    // the sheet after this deletion.
    ASSERT_TRUE(m_ds.Locate(QStringLiteral("L_CODE"), Variant(2), {}));
    ASSERT_TRUE(m_ds.Delete());
    TDBGridColumnsEh *cols = m_grid.Columns();
    cols->Clear();
    TColumnEh *coded = cols->Add();
    coded->SetFieldName(QStringLiteral("L_CODE"));
    // The empty key stands for NULL and pairs with the fourth text, 未定.
    coded->KeyList().Assign({"0", "1", "2", ""});
    coded->PickList().Assign({"无", "上海", "深圳", "未定"});
    TColumnEh *name = cols->Add();
    name->SetFieldName(QStringLiteral("VC_NAME"));
    TRepExportExcel excel;
    excel.SetSource(&m_grid);
    const QString file = m_dir.filePath(QStringLiteral("coded.xlsx"));
    QString error;
    ASSERT_TRUE(excel.WriteFile(file, &error)) << error.toStdString();
    const XlsxSheet sheet = readBack(file);
    ASSERT_EQ(m_ds.RecordCount(), n - 1);
    int mismatches = 0;
    for (int rec = 1; rec <= m_ds.RecordCount(); ++rec) {
        for (int c = 0; c < 2; ++c) {
            // The file holds UTF-8, which has no form for an unpaired surrogate. The grid's text
            // goes through the same conversion, so that both sides carry the same replacement.
            const QString shown = QString::fromUtf8(cols->Items(c)->DisplayText(rec).toUtf8());
            const XlsxCell &cell = sheet.cell(rec, c);
            // A key that the list lacks must be a text cell too: 5998 stored as a number would
            // count as a mismatch. An empty text must have no cell content at all.
            const bool same = shown.isEmpty() ? cell.kind == XlsxCell::Blank
                                              : cell.kind == XlsxCell::Text && cell.text == shown;
            // Counts each mismatch but prints only the first five, so that one systematic error
            // does not fill the log with thousands of lines.
            if (!same && ++mismatches <= 5)
                ADD_FAILURE() << "record " << rec << " column " << c << ": grid \"" << shown.toStdString()
                              << "\", sheet \"" << cell.text.toStdString() << "\"";
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The fixture reaches every case: the NULL's text, a key the list lacks.
    QSet<QString> codes;
    for (int rec = 1; rec <= m_ds.RecordCount(); ++rec)
        codes.insert(sheet.cell(rec, 0).text);
    EXPECT_TRUE(codes.contains(QStringLiteral("未定")));
    EXPECT_TRUE(codes.contains(QStringLiteral("5998")));
    EXPECT_TRUE(codes.contains(QStringLiteral("深圳")));
    // 4430 records hold their own i as code; with the value 0 and the NULL's text that makes 4432
    // different texts.
    EXPECT_GT(codes.size(), 4096);
}

TEST_F(ExportTest, AValueSetWhileTheProgressWindowRunsEventsIsWrittenAsTheDataSetThenHoldsIt)
{
    // While the progress window runs events, a text is set into an integer
    // field near the end of the list, which moves the whole column into
    // Variants: the rest of the export reads the column as it is now.
    fill(12000);
    // Record 11990 holds i = 11989, far enough down that the first events are expected to run
    // before the export reaches it.
    const int rec = 11990;
    const int field = m_ds.FieldByName(QStringLiteral("L_NUM"))->Index();
    const int code = m_ds.FieldByName(QStringLiteral("VC_CODE"))->Index();
    // With no delay the progress window is there from the start; otherwise a quick export could
    // end before it runs any events.
    TRepExportAction::SetProgressDelay(0);
    bool changed = false;
    QTimer later;
    later.setSingleShot(true);
    // A timer of 0 ms fires only when events are processed, so the change lands inside WriteFile
    // and not before it. A failed ASSERT in the lambda leaves only the lambda; changed then stays
    // false and the test fails below.
    QObject::connect(&later, &QTimer::timeout, [&] {
        RecordsetPtr rs = m_ds.Recordset();
        ASSERT_TRUE(rs->setAbsolutePosition(rec));
        ASSERT_TRUE(rs->setValue(field, Variant(QStringLiteral("十二"))));
        changed = true;
    });
    later.start(0);
    TRepExportExcel excel;
    excel.SetSource(&m_grid);
    excel.SetShowProgress(true);
    const QString file = m_dir.filePath(QStringLiteral("changed.xlsx"));
    QString error;
    const bool written = excel.WriteFile(file, &error);
    // The delay is static, so it is put back before the first ASSERT that could leave the test.
    TRepExportAction::SetProgressDelay(-1);
    ASSERT_TRUE(written) << error.toStdString();
    ASSERT_TRUE(changed) << "the progress window ran no events";
    const XlsxSheet sheet = readBack(file);
    // Rows from the start and the middle, the changed one with both neighbours, and 11999, the
    // last with values; 12000 is the NULL row.
    for (const int r : {1, 5000, rec - 1, rec, rec + 1, 11999}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(sheet.cell(r, 0).text, m_ds.TextAt(r, code));
        const Variant v = m_ds.ValueAt(r, field);
        // The field is still an integer field, so the changed record gives a number as well:
        // whatever toInt() makes of the text.
        EXPECT_EQ(sheet.cell(r, 1).kind, XlsxCell::Number);
        EXPECT_EQ(sheet.cell(r, 1).number, double(v.toInt())) << v.toString().toStdString();
    }
    // Record 11991 holds i = 11990, so its number is 1000 + 11990 = 12990, untouched by the change
    // beside it.
    EXPECT_EQ(sheet.cell(rec + 1, 1).number, 1000 + rec);
}

TEST_F(ExportTest, LibreOfficeReadsTheBooleansAsTruthValues)
{
    // Read back by another program than our own reader: LibreOffice shows
    // a Boolean cell as TRUE or FALSE, a number 1 as "1" and a text as it
    // is written.
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        GTEST_SKIP() << "soffice not installed (libreoffice-calc-nogui): read back by our own reader only";
    fill(6);
    TRepExportExcel excel;
    excel.SetSource(&m_grid);
    const QString file = m_dir.filePath(QStringLiteral("flags.xlsx"));
    QString error;
    ASSERT_TRUE(excel.WriteFile(file, &error)) << error.toStdString();
    QByteArray csv;
    QString log;
    ASSERT_TRUE(kt::test::libreOfficeCsv(soffice, file, m_dir.path(), &csv, &log)) << log.toStdString();
    QStringList flags, numbers;
    for (const QString &line : QString::fromUtf8(csv).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A plain split at commas is enough, since no value in this fixture contains one. Columns
        // are in fill()'s order here: 1 is the number and 7 the flag.
        const QStringList cells = line.trimmed().split(QLatin1Char(','));
        flags << cells.value(7);
        numbers << cells.value(1);
    }
    // The flag is true for even i, so it alternates from TRUE. The NULL row adds no line.
    EXPECT_EQ(flags, (QStringList{"标志", "TRUE", "FALSE", "TRUE", "FALSE", "TRUE"}));
    EXPECT_EQ(numbers, (QStringList{"数量", "1000", "1001", "1002", "1003", "1004"}));
}

TEST_F(ExportTest, ALongListGoesOnInMoreSheetsEachWithItsHeader)
{
    // Twelve records at three to a sheet make four sheets; the last holds i = 9, i = 10 and the
    // NULL row.
    fill(12);
    TRepExportExcel::SetMaxSheetRows(5);  // title, header and 3 rows
    TRepExportExcel excel;
    excel.SetSource(&m_grid);
    excel.SetTitle(QStringLiteral("长表"));
    excel.SetShowTitle(true);
    const QString file = m_dir.filePath(QStringLiteral("sheets.xlsx"));
    QString error;
    ASSERT_TRUE(excel.WriteFile(file, &error)) << error.toStdString();
    XlsxReader reader;
    ASSERT_TRUE(reader.open(file, &error));
    EXPECT_EQ(reader.sheetNames(), (QStringList{"长表 (1)", "长表 (2)", "长表 (3)", "长表 (4)"}));
    QStringList codes;
    for (int s = 0; s < 4; ++s) {
        XlsxSheet sheet;
        ASSERT_TRUE(reader.readSheet(s, &sheet, &error));
        EXPECT_EQ(sheet.cell(0, 0).text, QStringLiteral("长表"));
        EXPECT_EQ(sheet.cell(1, 0).text, QStringLiteral("代码"));
        EXPECT_EQ(sheet.frozenRows, 2);
        // Data starts in row 2, under the title and the header. Joining the codes of all sheets
        // shows a record lost or doubled at a sheet border.
        for (int r = 2; r < sheet.rows.size(); ++r)
            codes << sheet.cell(r, 0).text;
    }
    // Eleven codes in order; the twelfth row, all NULL, has no cells.
    QStringList expected;
    for (int i = 0; i < 11; ++i)
        expected << QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
    EXPECT_EQ(codes, expected);
}

TEST_F(ExportTest, SafeFileNamesStayInTheirFolder)
{
    struct Case {
        QString in, out;
    } cases[] = {
        {"销售商科目_1001_稳健", "销售商科目_1001_稳健.xlsx"},
        {"../../etc/passwd", "_.._etc_passwd.xlsx"},
        {"..", "导出.xlsx"},
        {"  .hidden. ", "hidden.xlsx"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j.xlsx"},
        {QStringLiteral("tab\there\nnew"), "tab_here_new.xlsx"},
        {"", "导出.xlsx"},
    };
    // Separators, reserved characters and control characters each become "_", and dots and spaces
    // at the ends are dropped. So "../../etc/passwd" turns into ".._.._etc_passwd" and then
    // "_.._etc_passwd"; ".." leaves nothing, and the fallback name is used.
    for (const Case &c : cases) {
        const QString got = TRepExportAction::SafeFileName(c.in, QStringLiteral(".xlsx"), QStringLiteral("导出"));
        EXPECT_EQ(got, c.out) << c.in.toStdString();
        // Whatever the input, joining the result to a folder must not lead out of that folder.
        EXPECT_EQ(QFileInfo(QDir(m_dir.path()).filePath(got)).absolutePath(), QDir(m_dir.path()).absolutePath());
    }
    // Long names are cut to 255 bytes with their suffix, whole characters.
    const QString longName = TRepExportAction::SafeFileName(QString(200, QChar(0x9500)), QStringLiteral(".xlsx"), {});
    EXPECT_LE(longName.toUtf8().size(), 255);
    EXPECT_TRUE(longName.endsWith(QStringLiteral(".xlsx")));
    // The character takes three bytes in UTF-8. After five bytes for ".xlsx", 250 are left, which
    // hold 83 whole characters, so the name has 88 characters and 254 bytes.
    EXPECT_EQ(longName.size(), 5 + (255 - 5) / 3);
}

TEST_F(ExportTest, ExportGoesToTheFolderNamedByTheEnvironment)
{
    fill(3);
    const QString dir = m_dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(dir));
    qputenv("KT_EXPORT_DIR", dir.toUtf8());
    TRepExportExcel excel;
    excel.SetSource(&m_grid);
    excel.SetFileName(QStringLiteral("a/../b"));
    EXPECT_TRUE(excel.Execute());
    EXPECT_EQ(excel.LastFile(), QDir(dir).filePath(QStringLiteral("a_.._b.xlsx")));
    EXPECT_TRUE(QFileInfo::exists(excel.LastFile()));
    EXPECT_EQ(m_boxes.count(), 0);

    // A variable that names no folder is said, and nothing is written.
    qputenv("KT_EXPORT_DIR", m_dir.filePath(QStringLiteral("missing")).toUtf8());
    // The same action is used again, so the folder is looked up at each export and not remembered
    // from the first.
    EXPECT_EQ(excel.ExportFile(), QString());
    ASSERT_EQ(m_boxes.count(), 1);
    EXPECT_EQ(m_boxes.last().caption, QStringLiteral("导出到Excel文件"));
    EXPECT_TRUE(m_boxes.last().text.contains(QStringLiteral("missing")));
}

TEST_F(ExportTest, AFileThatCannotBeWrittenIsReportedAndAnEarlierOneKept)
{
    fill(3);
    const QString dir = m_dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(dir));
    qputenv("KT_EXPORT_DIR", dir.toUtf8());
    const QString target = QDir(dir).filePath(QStringLiteral("列表.xlsx"));
    {
        // The inner block closes the file, so its content is on disk before the export looks at
        // the target.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier");
    }
    // The working file's place is taken by a folder (refused even to the
    // superuser).
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral(".part")));
    TRepExportExcel excel;
    excel.SetSource(&m_grid);
    excel.SetFileName(QStringLiteral("列表"));
    EXPECT_EQ(excel.ExportFile(), QString());
    ASSERT_EQ(m_boxes.count(), 1);
    EXPECT_EQ(m_boxes.last().caption, QStringLiteral("导出到Excel文件"));
    EXPECT_EQ(m_boxes.last().flags, 48);
    EXPECT_TRUE(m_boxes.last().text.startsWith(QStringLiteral("无法写入文件「") + target)) << m_boxes.last().text.toStdString();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The export fails at its working file, before it touches the target, so the earlier content
    // is still whole.
    EXPECT_EQ(f.readAll(), QByteArray("earlier"));
}

TEST_F(ExportTest, PrintPagesGrowWithTheRows)
{
    QPrinter printer(QPrinter::HighResolution);
    // Output as PDF needs no printer on the machine.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    TRepPrintAction print;
    // The action keeps to the grid and not to its rows, so each later fill() changes what
    // PageCount sees.
    print.SetSource(&m_grid);
    print.SetTitle(QStringLiteral("打印"));
    fill(1);
    EXPECT_EQ(print.PageCount(&printer), 1);
    fill(200);
    const int p200 = print.PageCount(&printer);
    fill(400);
    const int p400 = print.PageCount(&printer);
    EXPECT_GE(p200, 3);
    // Each count is rounded up to whole pages, so doubling the rows need not double the pages
    // exactly: at 60 rows a page, 200 rows take 4 pages and 400 take 7, not 8.
    EXPECT_LE(std::abs(p400 - 2 * p200), 1);
    const QString pdf = m_dir.filePath(QStringLiteral("p.pdf"));
    QString error;
    ASSERT_TRUE(print.SavePdf(pdf, &error)) << error.toStdString();
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Counts the page objects in the PDF's bytes. The line end after "/Page" keeps out the page
    // tree's "/Type /Pages".
    EXPECT_EQ(int(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r")), p400);
}

// Letters count in base 26 without a zero: AA is 26 + 1 = 27, so column 26 from zero. XFD is 24 *
// 676 + 6 * 26 + 4 = 16384, the last column, and XFE is one too many. Rows start at 1, so A0 is
// refused.
TEST(XlsxReference, CellReferences)
{
    struct Case {
        const char *ref;
        bool ok;
        int row, col;
    } cases[] = {{"A1", true, 0, 0}, {"E9", true, 8, 4}, {"AA10", true, 9, 26}, {"XFD1048576", true, 1048575, 16383},
                 {"XFE1", false, 0, 0}, {"A0", false, 0, 0}, {"1A", false, 0, 0}, {"", false, 0, 0}};
    for (const Case &c : cases) {
        int r = -1, col = -1;
        EXPECT_EQ(parseCellReference(QString::fromLatin1(c.ref), &r, &col), c.ok) << c.ref;
        // Row and column are compared only for a valid reference; what they hold after a refusal
        // is left open.
        if (c.ok) {
            EXPECT_EQ(r, c.row) << c.ref;
            EXPECT_EQ(col, c.col) << c.ref;
        }
    }
}

TEST(XlsxReader, ANonWorkbookIsRefusedWithAReason)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plain.xlsx"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a zip at all");
    // Closing writes out the buffered text, so the reader meets these bytes and not an empty file.
    f.close();
    XlsxReader reader;
    QString error;
    EXPECT_FALSE(reader.open(file, &error));
    EXPECT_FALSE(error.isEmpty());
    // The same reader is used again after a refusal, now for a file that does not exist.
    EXPECT_FALSE(reader.open(dir.filePath(QStringLiteral("missing.xlsx")), &error));
}
