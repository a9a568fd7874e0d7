// What the grid paints of the selection and the review state, read back
// from a grabbed image: highlighted selected records wherever they are, the
// current row not highlighted unless selected, the check boxes (checked,
// unchecked, disabled for a refused record even when selected, spanning a
// narrow cell), and the state font colour with review on.
#include "ListFrameTestSupport.h"

#include "libraries/ktLib/Ktobjutils.h"
#include "shell/GlobalMemory.h"

#include <QApplication>
#include <QImage>
#include <QMap>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

#include <unistd.h>

using namespace kt;

namespace {

constexpr quint32 kGrid = 0x00E0FFFF;       // RGB(255, 255, 224)
constexpr quint32 kEven = 0x00E0FFE0;       // RGB(224, 255, 224)
constexpr quint32 kSelected = 0x00DEC4B0;   // RGB(176, 196, 222)
constexpr quint32 kStateFont = 0x000000FF;  // RGB(255, 0, 0)

QColor rgbOf(quint32 c) { return TBaseListFrame::ColorFromTColor(c); }

// Six records J0..J5 in the review states 0..5.
RecordsetPtr stateRows()
{
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
    rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 60);
    rs->addField(QStringLiteral("state"), FieldType::Integer);
    for (int i = 0; i < 6; ++i)
        rs->appendRow({Variant(QStringLiteral("J%1").arg(i)), Variant(QStringLiteral("MMMM%1").arg(i)), Variant(i)});
    return rs;
}

class SelectionPaint : public testing::Test {
protected:
    void SetUp() override
    {
        OpenGlobalMemory(qint64(getpid()) * 100 + 43);
        GlobalMemory->GridColor = kGrid;
        GlobalMemory->GridEvenRowColor = kEven;
        GlobalMemory->GridSelectedColor = kSelected;
        GlobalMemory->StateFontColor = kStateFont;
        frame.dsData->SetDataSet(&ds);
        frame.SetLookField(QStringLiteral("VC_JGID"));
        frame.SetOnRefresh([this](TADODataSet *&d) { d->setRecordset(stateRows()); });
        frame.ApplyColumnSpec(frame.FindColumn(QStringLiteral("VC_JGID"), true), QStringLiteral("Width=60"));
        frame.ApplyColumnSpec(frame.FindColumn(QStringLiteral("VC_JGMC"), true), QStringLiteral("Width=120"));
        frame.RefreshData();
        frame.resize(640, 320);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    }
    void TearDown() override { CloseGlobalMemory(); }

    int col(const char *field)
    {
        return frame.DBGridEh1->Columns()->IndexOf(frame.FindColumn(QString::fromLatin1(field), false));
    }
    QImage cell(const QImage &img, int dataCol, int recNo) { return img.copy(frame.DBGridEh1->CellRect(dataCol, recNo)); }
    QImage grab()
    {
        QApplication::processEvents();
        return frame.DBGridEh1->grab().toImage();
    }
    // The background: a point inside the cell away from text and lines.
    static QColor background(const QImage &c) { return QColor(c.pixel(c.width() - 4, c.height() / 2)); }
    static int count(const QImage &c, const std::function<bool(const QColor &)> &pred)
    {
        int n = 0;
        for (int y = 0; y < c.height(); ++y)
            for (int x = 0; x < c.width(); ++x)
                n += pred(QColor(c.pixel(x, y)));
        return n;
    }
    static bool reddish(const QColor &c) { return c.red() > 170 && c.green() < 110 && c.blue() < 110; }
    static bool darkGray(const QColor &c)
    {
        return c.red() < 90 && c.green() < 90 && c.blue() < 90 && qAbs(c.red() - c.blue()) < 25;
    }

    TADODataSet ds;
    TBaseListFrame frame;
};

}  // namespace

TEST_F(SelectionPaint, SelectedRecordsAreHighlightedWhereverTheyAre)
{
    ds.SetRecNo(2);
    frame.SetMultiSelect(true);  // J1, record 2, selected
    frame.SelectList()->Add(Variant(QStringLiteral("J4")));
    ds.SetRecNo(4);  // current, not selected
    QImage img = grab();
    int name = col("VC_JGMC");
    for (int rec = 1; rec <= 6; ++rec) {
        SCOPED_TRACE(rec);
        const QColor expected = rec == 2 || rec == 5 ? rgbOf(kSelected) : rec % 2 == 0 ? rgbOf(kEven) : rgbOf(kGrid);
        EXPECT_EQ(background(cell(img, name, rec)), expected);
        EXPECT_EQ(background(cell(img, col("VC_JGID"), rec)), expected);
    }
    // Single selection again: the current row is the highlighted one.
    frame.SetMultiSelect(false);
    name = col("VC_JGMC");
    img = grab();
    EXPECT_EQ(background(cell(img, name, 4)), rgbOf(kSelected));
    EXPECT_EQ(background(cell(img, name, 2)), rgbOf(kEven));
    EXPECT_EQ(background(cell(img, name, 5)), rgbOf(kGrid));
}

TEST_F(SelectionPaint, CheckBoxesShowTheSelectionAndTheVeto)
{
    std::set<QString> refused{QStringLiteral("J2"), QStringLiteral("J3")};
    frame.SetOnCanSelect([&](const Variant &id, bool &can) { can = !refused.count(id.toString()); });
    ds.SetRecNo(1);
    frame.SetMultiSelect(true);  // J0
    frame.SelectList()->Add(Variant(QStringLiteral("J2")));  // selected, though refused now
    ds.SetRecNo(6);
    const QImage img = grab();
    const int box = col("_Select");
    ASSERT_EQ(box, 0);
    auto disabledFace = [](const QColor &c) { return c == QColor(224, 224, 224); };
    auto black = [](const QColor &c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; };
    struct Case {
        int recNo;
        const char *what;
        bool checked, disabled, highlighted;
    } cases[] = {
        {1, "selected", true, false, true},
        {2, "not selected", false, false, false},
        {3, "selected but refused", false, true, true},
        {4, "refused", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QImage b = cell(img, box, c.recNo);
        EXPECT_EQ(count(b, black) > 0, c.checked);
        EXPECT_EQ(count(b, disabledFace) > 0, c.disabled);
        // The box is centred: the corners keep the row's background.
        const QColor row = c.highlighted ? rgbOf(kSelected) : c.recNo % 2 == 0 ? rgbOf(kEven) : rgbOf(kGrid);
        EXPECT_EQ(QColor(b.pixel(2, 2)), row);
        EXPECT_EQ(QColor(b.pixel(b.width() - 3, b.height() - 3)), row);
    }
    // 13 x 13, centred in the 30-pixel column.
    const QImage one = cell(img, box, 2);
    int left = -1, right = -1;
    for (int x = 0; x < one.width(); ++x) {
        if (QColor(one.pixel(x, one.height() / 2)) == QColor(Qt::white)) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    ASSERT_GE(left, 0);
    EXPECT_EQ(right - left + 1, 11);  // the white face inside the frame
    EXPECT_LE(qAbs((left + right) / 2 - one.width() / 2), 2);

    // Narrower than 13 pixels: the box spans the cell.
    frame.FindColumn(QStringLiteral("_Select"), false)->SetWidth(10);
    const QImage narrow = cell(grab(), box, 2);
    int face = 0;
    for (int x = 0; x < narrow.width(); ++x)
        face += QColor(narrow.pixel(x, narrow.height() / 2)) == QColor(Qt::white);
    EXPECT_GE(face, narrow.width() - 4);  // all but the frame and the grid line
}

TEST_F(SelectionPaint, StateFontColourWithReviewOn)
{
    const int name = col("VC_JGMC");
    auto redText = [&](const QImage &img, int rec) { return count(cell(img, name, rec), reddish) > 0; };
    auto darkText = [&](const QImage &img, int rec) { return count(cell(img, name, rec), darkGray) > 0; };
    // Off: every record black.
    QImage img = grab();
    for (int rec = 1; rec <= 6; ++rec) {
        EXPECT_FALSE(redText(img, rec)) << rec;
        EXPECT_TRUE(darkText(img, rec)) << rec;
    }
    frame.SetVerifyEnabled(true);
    ds.SetRecNo(3);  // state 2, highlighted: still the state colour
    img = grab();
    for (int rec = 1; rec <= 6; ++rec) {
        SCOPED_TRACE(rec);
        const bool stateColour = rec != 2;  // record 2 holds state 1, reviewed
        EXPECT_EQ(redText(img, rec), stateColour);
        EXPECT_EQ(darkText(img, rec), !stateColour);
    }
    EXPECT_EQ(background(cell(img, name, 3)), rgbOf(kSelected));
}

TEST_F(SelectionPaint, CheckBoxIsCentredVerticallyAndSpansALowRow)
{
    ds.SetRecNo(1);
    frame.SetMultiSelect(true);
    const int box = col("_Select");
    // The white face inside the box's frame along the vertical through the
    // cell's middle: its first row and its length.
    auto face = [](const QImage &c) {
        int top = -1, length = 0;
        for (int y = 0; y < c.height(); ++y) {
            if (QColor(c.pixel(c.width() / 2, y)) == QColor(Qt::white)) {
                if (top < 0)
                    top = y;
                ++length;
            }
        }
        return std::pair{top, length};
    };
    const QImage tall = cell(grab(), box, 2);
    ASSERT_GE(tall.height(), 16);
    const auto [top, length] = face(tall);
    EXPECT_EQ(length, 11);  // 13 high, frame included
    // Centred: the painted cell is one pixel shorter (the row line), the
    // box's top is at half of that, rounded down, minus 6.
    EXPECT_EQ(top - 1, (tall.height() - 1) / 2 - 6);

    // Lower than 13 pixels: the box spans the cell's height.
    frame.DBGridEh1->SetRowHeight(10);
    const QImage low = cell(grab(), box, 2);
    ASSERT_EQ(low.height(), 10);
    const auto [lowTop, lowLength] = face(low);
    EXPECT_EQ(lowTop, 1);
    EXPECT_EQ(lowLength, low.height() - 3);  // all but the frame and the row line
}

TEST_F(SelectionPaint, SerialNumbersOfSelectedRecordsAreBold)
{
    frame.SetbShowSerialNO(true);
    ds.SetRecNo(2);
    frame.SetMultiSelect(true);  // J1, record 2
    frame.SelectList()->Add(Variant(QStringLiteral("J4")));
    ds.SetRecNo(4);  // current, not selected
    // What the frame hands back to the grid for each painted cell.
    struct Params {
        bool bold;
        QColor background, font;
    };
    QMap<std::pair<int, QString>, Params> painted;
    TDBGridEh *g = frame.DBGridEh1;
    const auto frameHandler = g->OnGetCellParams;
    g->OnGetCellParams = [&](QObject *s, TColumnEh *c, QFont &f, QColor &fc, QColor &bg, TGridDrawState st) {
        frameHandler(s, c, f, fc, bg, st);
        painted[{g->PaintingRecNo(), c->FieldName()}] = {f.bold(), bg, fc};
    };
    grab();
    g->OnGetCellParams = frameHandler;
    for (int rec = 1; rec <= 6; ++rec) {
        SCOPED_TRACE(rec);
        const bool selected = rec == 2 || rec == 5;
        ASSERT_TRUE(painted.contains({rec, QStringLiteral("_SerialNO")}));
        ASSERT_TRUE(painted.contains({rec, QStringLiteral("VC_JGMC")}));
        const Params serial = painted.value({rec, QStringLiteral("_SerialNO")});
        const Params name = painted.value({rec, QStringLiteral("VC_JGMC")});
        EXPECT_EQ(serial.bold, selected);
        EXPECT_FALSE(name.bold);
        const QColor row = selected ? rgbOf(kSelected) : rec % 2 == 0 ? rgbOf(kEven) : rgbOf(kGrid);
        EXPECT_EQ(serial.background, row);
        EXPECT_EQ(name.background, row);
        EXPECT_EQ(name.font, QColor(Qt::black));
    }
}
