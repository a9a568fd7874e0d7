// Grid presentation: row colours from the host's colour block read back
// from the painted grid, title-click sorting, the "显示" column submenu,
// the serial-number column and Ctrl+C.
#include "ListFrameTestSupport.h"

#include "shell/GlobalMemory.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kt;
using namespace kt::test;

namespace {

// Colours in the class library's encoding (0x00BBGGRR) and as Qt sees them.
constexpr quint32 kGrid = 0x00E0FFFF;      // RGB(255, 255, 224)
// Red and blue are both E0 here, so this colour would not reveal swapped bytes; kGrid and
// kSelected, whose red and blue differ, would.
constexpr quint32 kEven = 0x00E0FFE0;      // RGB(224, 255, 224)
constexpr quint32 kSelected = 0x00DEC4B0;  // RGB(176, 196, 222)
constexpr quint32 kStateFont = 0x000000FF; // RGB(255, 0, 0)

// Fixture with a visible list of the eight rows and known colours. The frame is a member and so
// exists before SetUp runs; the colours are therefore set after its construction, but before its
// first refresh and paint.
class ShownList : public testing::Test {
protected:
    void SetUp() override
    {
        // The key is derived from the process id, so test processes running side by side get
        // different blocks: pid 1234 gives 123441. The cast comes before the multiplication, which
        // keeps a large pid from overflowing int.
        OpenGlobalMemory(qint64(getpid()) * 100 + 41);
        GlobalMemory->GridColor = kGrid;
        GlobalMemory->GridEvenRowColor = kEven;
        GlobalMemory->GridSelectedColor = kSelected;
        GlobalMemory->StateFontColor = kStateFont;
        owner.rows = eightRows();
        owner.attach(frame);
        frame.RefreshData();
        frame.resize(640, 320);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    }
    // Runs before the members are destroyed, so the block is closed while the frame is still
    // alive. The next test of this process opens the same key again.
    void TearDown() override { CloseGlobalMemory(); }

    // Renders the grid with its child widgets. The tests index the image directly with CellRect's
    // coordinates, which fits as long as the device pixel ratio is 1.
    QImage grabGrid() { return frame.DBGridEh1->grab().toImage(); }
    // A point inside the cell, away from its text and lines.
    QPoint background(int dataCol, int recNo)
    {
        const QRect r = frame.DBGridEh1->CellRect(dataCol, recNo);
        return QPoint(r.right() - 4, r.center().y());
    }
    // The middle of a column title in the coordinates of the header's viewport: a section at 120
    // that is 80 wide gives x = 160. It uses the grid's own header, not that of the frozen view,
    // so it is meant for columns that are not frozen.
    QPoint headerPoint(int dataCol)
    {
        QHeaderView *h = frame.DBGridEh1->horizontalHeader();
        return QPoint(h->sectionViewportPosition(dataCol) + h->sectionSize(dataCol) / 2, h->height() / 2);
    }
    void clickTitle(int dataCol)
    {
        QTest::mouseClick(frame.DBGridEh1->horizontalHeader()->viewport(), Qt::LeftButton, {}, headerPoint(dataCol));
    }
    // Sends the context-menu event directly, so the popup handlers have run when sendEvent
    // returns. Closing the menu only hides it; its items keep their captions, tags and check marks
    // for the tests to read.
    void openMenu()
    {
        TDBGridEh *g = frame.DBGridEh1;
        // CellRect is in grid coordinates, while the event goes to the viewport, which lies below
        // the title row, so the point has to be mapped.
        const QPoint p = g->viewport()->mapFrom(g, frame.DBGridEh1->CellRect(1, 1).center());
        QContextMenuEvent ev(QContextMenuEvent::Mouse, p, g->viewport()->mapToGlobal(p));
        QApplication::sendEvent(g->viewport(), &ev);
        frame.PopupMenu1->close();
    }

    // Must stay ahead of the frame: members are destroyed in reverse order, and the data set has
    // to outlive the frame that shows it.
    Owner owner;
    TBaseListFrame frame;
};

QColor rgbOf(quint32 tcolor) { return TBaseListFrame::ColorFromTColor(tcolor); }

}  // namespace

TEST(ListFramePresentation, ColourValuesOfTheClassLibrary)
{
    EXPECT_EQ(TBaseListFrame::ColorFromTColor(0x000000FF), QColor(255, 0, 0));
    EXPECT_EQ(TBaseListFrame::ColorFromTColor(0x00DEC4B0), QColor(176, 196, 222));
    // Values with the top bit set are not RGB but name system colours. They are resolved through
    // the application's palette, so the expected value is read from there too.
    EXPECT_EQ(TBaseListFrame::ColorFromTColor(0x80000005), QGuiApplication::palette().color(QPalette::Base));
    EXPECT_EQ(TBaseListFrame::ColorFromTColor(0x8000000D), QGuiApplication::palette().color(QPalette::Highlight));
}

TEST_F(ShownList, RowColoursReadBackFromThePaintedGrid)
{
    owner.ds.SetRecNo(3);
    QApplication::processEvents();
    const QImage img = grabGrid();
    for (int rec = 1; rec <= 6; ++rec) {
        SCOPED_TRACE(rec);
        // The highlight wins over the even/odd colour: records 1 and 5 are kGrid, 2, 4 and 6 are
        // kEven, and 3 is kSelected although it is odd.
        const QColor expected = rec == 3 ? rgbOf(kSelected) : rec % 2 == 0 ? rgbOf(kEven) : rgbOf(kGrid);
        // Two separate columns show that the whole row takes the colour, not just one cell.
        for (int col : {0, 2}) {
            const QPoint p = background(col, rec);
            ASSERT_FALSE(p.isNull());
            EXPECT_EQ(QColor(img.pixel(p)), expected) << "column " << col;
        }
    }
    // The text is black: the darkest pixel of a text cell, highlighted or not.
    for (int rec : {2, 3}) {
        const QRect r = frame.DBGridEh1->CellRect(0, rec);
        // 765 is the sum of pure white, so the first pixel that is not white replaces it. The
        // search ends at the core of a letter stroke, where antialiasing has mixed in the least
        // background.
        int darkest = 255 * 3;
        QColor dark;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c(img.pixel(x, y));
                if (c.red() + c.green() + c.blue() < darkest) {
                    darkest = c.red() + c.green() + c.blue();
                    dark = c;
                }
            }
        EXPECT_LE(dark.red(), 70) << rec;
        EXPECT_LE(dark.green(), 70) << rec;
        EXPECT_LE(dark.blue(), 70) << rec;
        EXPECT_LE(qAbs(dark.red() - dark.blue()), 20) << rec;  // black, not the red of the state font
    }
}

TEST_F(ShownList, CellParametersOfTheFrame)
{
    TColumnEh *serial = nullptr;
    frame.SetbShowSerialNO(true);
    serial = frame.FindColumn(QStringLiteral("_SerialNO"), false);
    ASSERT_NE(serial, nullptr);
    TColumnEh *name = frame.FindColumn(QStringLiteral("VC_JGMC"), true);
    QFont font;
    // Green is a colour the handler must overwrite; otherwise the check for black would pass
    // without it doing anything.
    QColor fontColor = Qt::green, bg;
    frame.DBGridEh1GetCellParams(frame.DBGridEh1, serial, font, fontColor, bg, gdSelected);
    EXPECT_TRUE(font.bold());
    EXPECT_EQ(bg, rgbOf(kSelected));
    EXPECT_EQ(fontColor, QColor(Qt::black));
    // A fresh font, because the handler changes the one it is given and the serial column has
    // already made the first one bold.
    QFont plain;
    frame.DBGridEh1GetCellParams(frame.DBGridEh1, name, plain, fontColor, bg, gdSelected);
    EXPECT_FALSE(plain.bold());
    // An empty data set: nothing is highlighted.
    owner.rows.clear();
    // Clearing the owner's rows reaches the data set only through this reload.
    frame.RefreshData();
    QFont f2;
    // The state still says gdSelected, and bg still holds the highlight from the first call, so
    // kGrid shows that the empty data set overrides both.
    frame.DBGridEh1GetCellParams(frame.DBGridEh1, name, f2, fontColor, bg, gdSelected);
    EXPECT_EQ(bg, rgbOf(kGrid));
    EXPECT_EQ(fontColor, QColor(Qt::black));
}

TEST_F(ShownList, TitleClickSortCycleKeepsTheRecord)
{
    frame.SetSortEnabled(true);
    EXPECT_TRUE(frame.DBGridEh1->TitleButtons());
    owner.ds.SetRecNo(3);
    // The record is remembered by its id because its number changes with the order: J03 is record
    // 3 ascending but record 6 of 8 descending.
    const QString current = currentId(owner.ds);
    TDBGridColumnsEh *cols = frame.DBGridEh1->Columns();
    const int idCol = cols->IndexOf(frame.FindColumn(QStringLiteral("VC_JGID"), false));
    const int nameCol = cols->IndexOf(frame.FindColumn(QStringLiteral("VC_JGMC"), false));
    ASSERT_GE(idCol, 0);
    ASSERT_GE(nameCol, 0);

    struct Step {
        int col;
        const char *sort;
        TSortMarkerEh idMarker, nameMarker;
    } steps[] = {
        {idCol, "VC_JGID ASC", smUpEh, smNoneEh},
        {idCol, "VC_JGID DESC", smDownEh, smNoneEh},
        {idCol, "VC_JGID ASC", smUpEh, smNoneEh},
        {idCol, "VC_JGID DESC", smDownEh, smNoneEh},
        {nameCol, "VC_JGMC DESC", smNoneEh, smDownEh},  // takes the order of the marked column
        {nameCol, "VC_JGMC ASC", smNoneEh, smUpEh},
    };
    // The steps build on each other: each click starts from the sort and the marker the one before
    // left behind, so they cannot be reordered or run singly.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.sort);
        clickTitle(s.col);
        EXPECT_EQ(owner.ds.Sort(), QString::fromLatin1(s.sort));
        EXPECT_EQ(cols->Items(idCol)->Title()->SortMarker(), s.idMarker);
        EXPECT_EQ(cols->Items(nameCol)->Title()->SortMarker(), s.nameMarker);
        EXPECT_EQ(currentId(owner.ds), current);
    }
    // Sets the order without a click, which gives the two checks below a known sort text that an
    // unwanted title click would change.
    owner.ds.SetSort(QStringLiteral("VC_JGID DESC"));
    EXPECT_EQ(idsInOrder(owner.ds).first(), QStringLiteral("J08"));

    // A column without a field does not sort.
    TColumnEh *none = frame.FindColumn(QStringLiteral("NO_FIELD"), true);
    // Lets the header lay out the new column before its position is used for the click.
    QApplication::processEvents();
    clickTitle(cols->IndexOf(none));
    EXPECT_EQ(owner.ds.Sort(), QStringLiteral("VC_JGID DESC"));

    // Off: no title buttons, markers and sort stay.
    frame.SetSortEnabled(false);
    EXPECT_FALSE(frame.DBGridEh1->TitleButtons());
    clickTitle(idCol);
    EXPECT_EQ(owner.ds.Sort(), QStringLiteral("VC_JGID DESC"));
}

TEST_F(ShownList, TitleClickSortsChineseNamesByPinyin)
{
    // These names stand in the order of their character codes, so a plain comparison of codes
    // would leave them as loaded and fail the test. There must be no more names than rows, since
    // each one is written to the row of the same index.
    const QStringList names = {QStringLiteral("东篱"), QStringLiteral("中信"), QStringLiteral("云帆"),
                               QStringLiteral("北辰"), QStringLiteral("南湖"), QStringLiteral("晨光"),
                               QStringLiteral("白鹭"), QStringLiteral("重庆")};
    for (int i = 0; i < names.size(); ++i)
        owner.rows[i].name = names[i];
    frame.RefreshData();
    frame.SetSortEnabled(true);
    const int nameCol = frame.DBGridEh1->Columns()->IndexOf(frame.FindColumn(QStringLiteral("VC_JGMC"), false));
    // Reads the display texts from the grid's model from top to bottom, so the check covers the
    // order the user sees and not just the sort text.
    auto shown = [&] {
        QStringList out;
        for (int r = 0; r < frame.DBGridEh1->model()->rowCount(); ++r)
            out << frame.DBGridEh1->model()->index(r, nameCol).data().toString();
        return out;
    };
    // 重庆 is read as Chongqing and belongs between 晨光 and 东篱; sorted by the other reading of its
    // first character, Zhong, it would land beside 中信.
    const QStringList pinyin = {QStringLiteral("白鹭"), QStringLiteral("北辰"), QStringLiteral("晨光"),
                                QStringLiteral("重庆"), QStringLiteral("东篱"), QStringLiteral("南湖"),
                                QStringLiteral("云帆"), QStringLiteral("中信")};
    clickTitle(nameCol);
    ASSERT_EQ(owner.ds.Sort(), QStringLiteral("VC_JGMC ASC"));
    EXPECT_EQ(shown(), pinyin);
    clickTitle(nameCol);
    ASSERT_EQ(owner.ds.Sort(), QStringLiteral("VC_JGMC DESC"));
    // Plain reversal is enough because no two names are equal, so no order among ties has to be
    // kept.
    QStringList reversed(pinyin.rbegin(), pinyin.rend());
    EXPECT_EQ(shown(), reversed);
}

TEST_F(ShownList, ShowSubmenuListsColumnsAndRefusesTheLastVisible)
{
    int oldPopups = 0;
    // Installed before SetColVisibility takes over the popup event, so that the frame has an
    // earlier handler to pass the event on to and later to put back.
    frame.PopupMenu1->SetOnPopup([&](QObject *) { ++oldPopups; });
    frame.SetbShowSerialNO(true);  // the frame's own columns are listed too
    frame.SetColVisibility(true);
    openMenu();
    EXPECT_EQ(oldPopups, 1);
    TMenuItem *root = frame.PopupMenu1->Items();
    // The submenu is the last entry of the menu and its separator the one before, so both are
    // found by counting from the end.
    TMenuItem *show = root->Items(root->Count() - 1);
    EXPECT_EQ(show->Caption(), QStringLiteral("显示"));
    EXPECT_TRUE(show->Visible());
    EXPECT_EQ(root->Items(root->Count() - 2)->Caption(), QStringLiteral("-"));
    TDBGridColumnsEh *cols = frame.DBGridEh1->Columns();
    ASSERT_EQ(show->Count(), cols->Count());
    EXPECT_EQ(show->Items(0)->Caption(), QStringLiteral("序号"));
    for (int i = 0; i < cols->Count(); ++i) {
        EXPECT_EQ(show->Items(i)->Caption(), cols->Items(i)->Title()->Caption());
        // The tag carries the column's index, which ties an item to its column even if two titles
        // are alike.
        EXPECT_EQ(show->Items(i)->Tag(), i);
        EXPECT_TRUE(show->Items(i)->Checked());
    }
    // Opening again adds neither items nor separators.
    const int count = root->Count();
    openMenu();
    EXPECT_EQ(root->Count(), count);
    EXPECT_EQ(oldPopups, 2);

    // Hide every column but the last; the last one is refused.
    for (int i = 0; i < cols->Count() - 1; ++i)
        show->Items(i)->trigger();
    for (int i = 0; i < cols->Count() - 1; ++i)
        EXPECT_FALSE(cols->Items(i)->Visible()) << i;
    openMenu();
    // Fetched after the menu was opened again, so the check marks reflect the columns hidden in
    // between.
    TMenuItem *last = show->Items(cols->Count() - 1);
    EXPECT_TRUE(last->Checked());
    EXPECT_FALSE(show->Items(0)->Checked());
    last->trigger();
    // Taking this one out would leave a grid without any visible column.
    EXPECT_TRUE(cols->Items(cols->Count() - 1)->Visible());
    // A hidden column comes back.
    show->Items(0)->trigger();
    EXPECT_TRUE(cols->Items(0)->Visible());

    // Off: "显示" and its separator are hidden, the old handler is back.
    frame.SetColVisibility(false);
    EXPECT_FALSE(show->Visible());
    EXPECT_FALSE(root->Items(root->Count() - 2)->Visible());
    openMenu();
    // The fourth opening: two before the columns were hidden, one after, and this one with the
    // feature off. The earlier handler is raised once each time, whether through the frame or
    // directly.
    EXPECT_EQ(oldPopups, 4);
    EXPECT_FALSE(show->Visible());
    // On again: the same items come back, the separator too.
    frame.SetColVisibility(true);
    openMenu();
    EXPECT_TRUE(show->Visible());
    EXPECT_TRUE(root->Items(root->Count() - 2)->Visible());
    EXPECT_EQ(root->Count(), count);
}

TEST_F(ShownList, FindMenuItemWalksAndCreatesPaths)
{
    TPopupMenu *m = frame.PopupMenu1;
    EXPECT_EQ(frame.FindMenuItem(m, QStringLiteral("甲|乙"), false, nullptr), nullptr);
    int clicks = 0;
    // The path is split at the bar and the blanks around it are dropped; both missing levels are
    // created, and the item of the last one is returned.
    TMenuItem *b = frame.FindMenuItem(m, QStringLiteral(" 甲|乙 "), true, [&](QObject *) { ++clicks; });
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Caption(), QStringLiteral("乙"));
    EXPECT_EQ(b->Parent()->Caption(), QStringLiteral("甲"));
    // Finding an existing item also assigns the handler passed in, so this lookup with nullptr
    // removes the counting handler set above.
    EXPECT_EQ(frame.FindMenuItem(m, QStringLiteral("甲|乙"), false, nullptr), b);
    b->Click();
    EXPECT_EQ(clicks, 0);  // the empty handler cleared it
    // Passes the item's own handler back in, since the lookup would otherwise replace it.
    EXPECT_EQ(frame.FindMenuItem(m, QStringLiteral("刷新"), false, frame.NacRefresh->OnClick()), frame.NacRefresh);
    EXPECT_EQ(frame.FindMenuItem(nullptr, QStringLiteral("甲"), true, nullptr), nullptr);
    EXPECT_EQ(frame.FindMenuItem(m, QStringLiteral("  "), true, nullptr), nullptr);
}

TEST_F(ShownList, SerialNumberColumnOnAndOff)
{
    TDBGridEh *g = frame.DBGridEh1;
    frame.SetSortEnabled(true);
    g->SetFrozenCols(1);
    frame.SetbShowSerialNO(true);
    TColumnEh *serial = frame.FindColumn(QStringLiteral("_SerialNO"), false);
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->Index(), 0);
    EXPECT_EQ(serial->Width(), 30);
    EXPECT_EQ(serial->MinWidth(), 30);
    EXPECT_EQ(serial->MaxWidth(), 30);
    EXPECT_EQ(serial->Title()->Caption(), QStringLiteral("序号"));
    EXPECT_EQ(serial->Alignment(), Qt::AlignHCenter);
    // The new column goes in front and is frozen as well; the count rises from 1 to 2 so that the
    // column frozen before stays frozen.
    EXPECT_EQ(g->FrozenCols(), 2);
    EXPECT_FALSE(g->Options() & dgIndicator);
    // Only the title buttons go off; SortEnabled keeps its value, so the two can differ while the
    // serial column is shown.
    EXPECT_FALSE(g->TitleButtons());
    EXPECT_TRUE(frame.SortEnabled());

    // The serial cells show the record numbers: rows differ, and the
    // digits are painted on the row's own background.
    QApplication::processEvents();
    const QImage img = g->grab().toImage();
    const QImage one = img.copy(g->CellRect(0, 1));
    const QImage two = img.copy(g->CellRect(0, 2));
    EXPECT_NE(one, two);
    int dark = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            dark += qGray(one.pixel(x, y)) < 100;
    EXPECT_GT(dark, 0);

    frame.SetbShowSerialNO(false);
    EXPECT_EQ(frame.FindColumn(QStringLiteral("_SerialNO"), false), nullptr);
    // Back from 2 to 1, but the indicator and the title buttons are not restored along with it.
    EXPECT_EQ(g->FrozenCols(), 1);
    EXPECT_FALSE(g->Options() & dgIndicator);
    EXPECT_FALSE(g->TitleButtons());
    // Sorting comes back only through SortEnabled.
    frame.SetSortEnabled(false);
    frame.SetSortEnabled(true);
    EXPECT_TRUE(g->TitleButtons());
}

TEST_F(ShownList, CtrlCCopiesTheCellText)
{
    TDBGridEh *g = frame.DBGridEh1;
    TColumnEh *sclb = frame.FindColumn(QStringLiteral("L_SCLB"), false);
    ASSERT_NE(sclb, nullptr);
    // Maps the stored numbers to texts, so the copy from this column must yield the shown text and
    // not the number in the field.
    TBaseListFrame::SetColumnValueList(sclb, QStringLiteral("0,1,2"), QStringLiteral("无,上海,深圳"));
    g->setFocus();
    owner.ds.SetRecNo(4);
    g->SetSelectedIndex(g->Columns()->IndexOf(frame.FindColumn(QStringLiteral("VC_JGMC"), false)));
    // A known text beforehand, so that a key press that copies nothing cannot pass on leftover
    // clipboard contents.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(g, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("N4"));
    g->SetSelectedIndex(g->Columns()->IndexOf(sclb));
    QTest::keyClick(g, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("上海"));  // N4: 4 % 3 = 1
    // Plain C copies nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(g, Qt::Key_C);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(ShownList, CheckBoxCellsPaintTheColumnsState)
{
    TColumnEh *sclb = frame.FindColumn(QStringLiteral("L_SCLB"), false);
    ASSERT_NE(sclb, nullptr);
    frame.ApplyColumnSpec(sclb, QStringLiteral("Checkbox=true;Width=40"));
    // Moves the highlight to record 8. Records 1, 3 and 7 are then all odd rows in plain kGrid,
    // and their cells can differ only in the box.
    owner.ds.SetRecNo(8);
    QApplication::processEvents();
    const int col = frame.DBGridEh1->Columns()->IndexOf(sclb);
    const QImage img = frame.DBGridEh1->grab().toImage();
    auto cell = [&](int rec) { return img.copy(frame.DBGridEh1->CellRect(col, rec)); };
    // N1 and N7 hold 1 (checked), N3 holds 0: same row colour, other box.
    EXPECT_EQ(cell(1), cell(7));
    EXPECT_NE(cell(1), cell(3));
    // The box is centred: the cell's corners keep the row's background.
    const QImage one = cell(1);
    EXPECT_EQ(QColor(one.pixel(2, 2)), rgbOf(kGrid));
    EXPECT_EQ(QColor(one.pixel(one.width() - 3, one.height() - 3)), rgbOf(kGrid));

    // How many pixel columns of a cell the box covers (grid lines at the
    // cell's edges left out).
    auto boxWidth = [&](const QImage &c) {
        // A pixel column counts once as soon as one of its pixels differs from kGrid; the top and
        // bottom two rows are skipped. The result is the width of the box, not its area.
        int n = 0;
        for (int x = 0; x < c.width(); ++x) {
            bool drawn = false;
            for (int y = 2; y < c.height() - 2 && !drawn; ++y)
                drawn = QColor(c.pixel(x, y)) != rgbOf(kGrid);
            n += drawn;
        }
        return n;
    };
    // The bounds enclose a box of 13 pixels, with room for edges that are drawn slightly narrower
    // or wider.
    EXPECT_GE(boxWidth(one), 11);
    EXPECT_LE(boxWidth(one), 14);
    // Narrower than 13 pixels: the box spans the whole width.
    sclb->SetWidth(9);
    QApplication::processEvents();
    // The cell's rectangle is asked for again because the new width has changed it.
    const QImage narrow = frame.DBGridEh1->grab().toImage().copy(frame.DBGridEh1->CellRect(col, 1));
    // A copied cell 9 pixels wide must have at least 8 columns covered.
    EXPECT_GE(boxWidth(narrow), narrow.width() - 1);
}
