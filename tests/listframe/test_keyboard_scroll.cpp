// The grid keeps the current record in view when the keyboard moves it:
// arrows, Page Down and Ctrl+End in a long list, plain, with the frozen
// serial-number column and with the check-box column of multi-selection.
#include "ListFrameTestSupport.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace kt;
using namespace kt::test;

namespace {

// Record i gets its number padded to four digits: i = 31 gives J0031, N0031 and 31 % 3 = 1 in the
// last field.
QList<Row> manyRows(int n)
{
    QList<Row> rows;
    rows.reserve(n);
    for (int i = 1; i <= n; ++i)
        rows.append({QStringLiteral("J%1").arg(i, 4, 10, QLatin1Char('0')), 1,
                     QStringLiteral("N%1").arg(i, 4, 10, QLatin1Char('0')), i % 3});
    return rows;
}

// One combination of the two extra columns; name becomes the suffix of the test's name, so it must
// be unique and alphanumeric.
struct Mode {
    const char *name;
    bool serial;
    bool multi;
};

class KeyboardScroll : public testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        // 200 rows cannot fit into a window 320 pixels high, so the key presses below must scroll.
        owner.rows = manyRows(200);
        owner.attach(frame);
        frame.SetbShowSerialNO(GetParam().serial);
        frame.SetMultiSelect(GetParam().multi);
        frame.RefreshData();
        frame.resize(640, 320);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        grid()->setFocus();
        // Looked up only after both modes are set, because the serial-number and check-box columns
        // shift the index of VC_JGMC.
        const int name = grid()->Columns()->IndexOf(frame.FindColumn(QStringLiteral("VC_JGMC"), false));
        grid()->SetSelectedIndex(name);
        QApplication::processEvents();
    }

    TDBGridEh *grid() { return frame.DBGridEh1; }

    // The whole of the current record's row lies inside the grid's viewport.
    bool currentInView()
    {
        QApplication::processEvents();
        TDBGridEh *g = grid();
        const QModelIndex cur = g->currentIndex();
        if (!cur.isValid())
            return false;
        // Relative to the top of the viewport, so a row scrolled off above is negative. With a
        // viewport of 300 and rows of 24, y = 276 passes and 277 does not.
        const int y = g->rowViewportPosition(cur.row());
        return y >= 0 && y + g->rowHeight(cur.row()) <= g->viewport()->height();
    }

    // Declared before the frame, so the frame is destroyed first, while the data set it shows
    // still exists.
    Owner owner;
    TBaseListFrame frame;
};

}  // namespace

TEST_P(KeyboardScroll, TheCurrentRecordStaysInView)
{
    ASSERT_EQ(owner.ds.RecNo(), 1);
    ASSERT_TRUE(currentInView());
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(grid(), Qt::Key_Down);
    EXPECT_EQ(owner.ds.RecNo(), 31);
    EXPECT_TRUE(currentInView()) << "after 30 x Down";

    QTest::keyClick(grid(), Qt::Key_PageDown);
    // The size of a page depends on the row height, so only the direction is checked.
    EXPECT_GT(owner.ds.RecNo(), 31);
    EXPECT_TRUE(currentInView()) << "after Page Down";

    QTest::keyClick(grid(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(owner.ds.RecNo(), 200);
    EXPECT_TRUE(currentInView()) << "after Ctrl+End";

    QTest::keyClick(grid(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(owner.ds.RecNo(), 1);
    EXPECT_TRUE(currentInView()) << "after Ctrl+Home";

    // Back to record 200, from where 40 steps up end at 160.
    QTest::keyClick(grid(), Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(grid(), Qt::Key_Up);
    EXPECT_EQ(owner.ds.RecNo(), 160);
    EXPECT_TRUE(currentInView()) << "after 40 x Up";

    QTest::keyClick(grid(), Qt::Key_PageUp);
    EXPECT_LT(owner.ds.RecNo(), 160);
    EXPECT_TRUE(currentInView()) << "after Page Up";
}

INSTANTIATE_TEST_SUITE_P(Lists, KeyboardScroll,
                         testing::Values(Mode{"Plain", false, false}, Mode{"SerialNumbers", true, false},
                                         Mode{"MultiSelect", false, true}, Mode{"Both", true, true}),
                         [](const testing::TestParamInfo<Mode> &i) { return std::string(i.param.name); });
