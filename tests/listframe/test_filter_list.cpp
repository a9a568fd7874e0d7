// The filter on a list: conditions entered in the dialog as a user enters
// them remove the failing records from the list's data set, the wait form
// shows its two texts, Cancel and a reload bring nothing or everything
// back.
#include "test_filter_support.h"

#include "libraries/ktLib/Ktobjutils.h"

#include <gtest/gtest.h>

using namespace kt;
using namespace kt::test;

namespace {

// Enters conditions through the dialog's own controls and compares the identifiers left in the
// list. Shown loads six records, J1 to J6; the lambda given to runFind fills the rows, mostly
// through textRow, and the filtering has finished when runFind returns. Filtering removes records
// from the data set, so a second filter sees only what the first one left, and a test needs a new
// Shown or RefreshData to start from all six again.
struct Shown {
    VenueList frame;
    Shown()
    {
        frame.resize(700, 300);
        frame.RefreshData();
        frame.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
    }
};

// One text row: field, operator caption, value typed into the text edit.
void textRow(TSelectForm *dlg, VenueList &list, int row, const QString &field, const QString &op,
             const QString &value)
{
    // At most one row is added per call, so rows have to be filled in order. Asking for row 3
    // while one row is shown gives two rows and fails the check below.
    if (row > dlg->RowCount())
        QTest::mouseClick(dlg->ToolButton1, Qt::LeftButton);
    ASSERT_EQ(dlg->RowCount(), row);
    // The field comes first because choosing it replaces the operator list and sets the operator
    // back to 等于; an operator picked earlier would be lost.
    pickItem(dlg->FieldBox(row), list.itemOf(field));
    pickOperator(dlg, row, op);
    typeInto(dlg->TextEdit(row), value);
}

}  // namespace

// The column stores codes but the user types display texts, so the filter first finds the keys
// whose text meets the condition and then keeps the records holding one of them. A code outside
// the value list has no key to match, which is why J5 goes even with the empty operator. 北京 is no
// text of the list, yields no key and leaves nothing.
TEST(FilterList, VenueColumnMatchesDisplayTextsAndKeepsTheirKeys)
{
    struct Case {
        const char *op;
        const char *value;
        QStringList kept;
    } cases[] = {
        {"等于", "上海", {"J1", "J4"}},
        {"不等于", "上海", {"J2", "J3", "J6"}},  // J5's venue 5 is no key of the list
        {"", "", {"J1", "J2", "J3", "J4", "J6"}},
        {"包含", "圳", {"J2"}},
        {"等于", "北京", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << c.value);
        // Each case gets its own frame, since the previous case has removed records.
        Shown s;
        runFind(s.frame, [&](TSelectForm *dlg) {
            textRow(dlg, s.frame, 1, QStringLiteral("L_SCLB"), QString::fromUtf8(c.op), QString::fromUtf8(c.value));
        });
        EXPECT_EQ(s.frame.ids(), c.kept);
        // An emptied data set has no first record to stand on, so the position is checked only
        // when something is kept.
        if (!c.kept.isEmpty()) {
            EXPECT_EQ(s.frame.data.RecNo(), 1) << "the walk ends on the first record";
        }
    }
}

TEST(FilterList, KeyOfOneValueListEntryInsideAnotherStillMatches)
{
    // L_ZT has the keys 11 and 1; "乙" is key 1. The key 1 must match the
    // records of 1 and not those of 11, whatever the order of the keys.
    Shown s;
    runFind(s.frame, [&](TSelectForm *dlg) {
        textRow(dlg, s.frame, 1, QStringLiteral("L_ZT"), QStringLiteral("等于"), QStringLiteral("乙"));
    });
    EXPECT_EQ(s.frame.ids(), (QStringList{"J1", "J3", "J5", "J6"}));
    // The first filter removed J2 and J4, the very records the second one must find.
    s.frame.RefreshData();
    runFind(s.frame, [&](TSelectForm *dlg) {
        textRow(dlg, s.frame, 1, QStringLiteral("L_ZT"), QStringLiteral("等于"), QStringLiteral("甲"));
    });
    // This half catches a plain substring search: the matched keys for 甲 read "11;", which
    // contains "1;", so the records of state 1 would slip through.
    EXPECT_EQ(s.frame.ids(), (QStringList{"J2", "J4"}));
}

// Conditions in several rows must all hold. 包含 a alone keeps J4, J5 and J6, the venue 上海 keeps J1
// and J4, and together they leave J4. An empty value depends on the operator: 开头是 keeps nothing,
// 结尾是 keeps everything. With the empty operator the typed text has no effect.
TEST(FilterList, TextOperatorsAreCaseSensitiveAndCombineWithAnd)
{
    struct Case {
        QList<QStringList> rows;  // field, operator, value
        QStringList kept;
    } cases[] = {
        {{{"VC_JGMC", "包含", "lpha"}}, {"J4", "J5"}},
        {{{"VC_JGMC", "开头是", "Al"}}, {"J4"}},
        {{{"VC_JGMC", "结尾是", "银行"}}, {"J1"}},
        {{{"VC_JGMC", "不包含", "a"}}, {"J1", "J2", "J3"}},
        {{{"VC_JGMC", "开头是", ""}}, {}},
        {{{"VC_JGMC", "结尾是", ""}}, {"J1", "J2", "J3", "J4", "J5", "J6"}},
        {{{"VC_JGMC", "等于", ""}}, {}},
        {{{"VC_JGMC", "", "ignored"}}, {"J1", "J2", "J3", "J4", "J5", "J6"}},
        {{{"VC_JGMC", "包含", "a"}, {"L_SCLB", "等于", "上海"}}, {"J4"}},
        {{{"VC_JGID", "不等于", "J1"}, {"VC_JGID", "不等于", "J2"}, {"VC_JGID", "不等于", "J6"}},
         {"J3", "J4", "J5"}},
    };
    for (const Case &c : cases) {
        // The trace shows only the first row and the number of rows, which is enough to tell the
        // cases apart.
        SCOPED_TRACE(testing::Message() << c.rows.first().join(QLatin1Char(' ')).toStdString() << " ("
                                        << c.rows.size() << " rows)");
        Shown s;
        runFind(s.frame, [&](TSelectForm *dlg) {
            for (int i = 0; i < c.rows.size(); ++i)
                textRow(dlg, s.frame, i + 1, c.rows[i][0], c.rows[i][1], c.rows[i][2]);
        });
        EXPECT_EQ(s.frame.ids(), c.kept);
    }
}

// Both rows name the same field and neither replaces the other, so they form an open range from
// 100 to 3000.
TEST(FilterList, TwoNumberRowsOnOneFieldKeepTheRecordsBetween)
{
    Shown s;
    runFind(s.frame, [&](TSelectForm *dlg) {
        pickItem(dlg->FieldBox(1), s.frame.itemOf(QStringLiteral("EN_JE")));
        pickOperator(dlg, 1, QStringLiteral("大于"));
        typeInto(dlg->NumberEdit(1), QStringLiteral("100"));
        QTest::mouseClick(dlg->ToolButton1, Qt::LeftButton);
        pickItem(dlg->FieldBox(2), s.frame.itemOf(QStringLiteral("EN_JE")));
        pickOperator(dlg, 2, QStringLiteral("小于"));
        typeInto(dlg->NumberEdit(2), QStringLiteral("3000"));
        // The edit shows a grouping comma, yet MatchCondition takes no text with commas as a
        // number. The filter therefore has to pass on the plain 3000, or no record would be kept.
        EXPECT_EQ(dlg->NumberEdit(2)->text(), QStringLiteral("3,000"));
    });
    // 100.5 and 2500 lie between; 99.99, 0, -50 and 1,234,567.25 do not.
    EXPECT_EQ(s.frame.ids(), (QStringList{"J1", "J2"}));
}

// No operator is picked, so the row stays on 等于. Equality compares texts, so the entered amount
// must reach the comparison without the commas the edit shows, in the same form as the record's
// 1234567.25.
TEST(FilterList, NumberEqualityComparesThePlainNumber)
{
    Shown s;
    runFind(s.frame, [&](TSelectForm *dlg) {
        pickItem(dlg->FieldBox(1), s.frame.itemOf(QStringLiteral("EN_JE")));
        typeInto(dlg->NumberEdit(1), QStringLiteral("1234567.25"));
    });
    EXPECT_EQ(s.frame.ids(), (QStringList{"J4"}));
}

// An unticked picker stands for the empty date: 等于 then keeps J3, the record without a date, and
// 不等于 keeps the other five. When ticked on 2024-01-05, J1 and J6 are equal, J2 and J4 later and J5
// earlier; J3 meets none of the three, as an empty text is no number.
TEST(FilterList, DateRowTickedComparesTheDateUntickedTheEmptyDate)
{
    struct Case {
        bool ticked;
        const char *op;
        QStringList kept;
    } cases[] = {
        {false, "等于", {"J3"}},
        {false, "不等于", {"J1", "J2", "J4", "J5", "J6"}},
        {true, "等于", {"J1", "J6"}},
        {true, "大于", {"J2", "J4"}},
        {true, "小于", {"J5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ticked ? "ticked " : "unticked ") << c.op);
        Shown s;
        runFind(s.frame, [&](TSelectForm *dlg) {
            pickItem(dlg->FieldBox(1), s.frame.itemOf(QStringLiteral("D_RQ")));
            pickOperator(dlg, 1, QString::fromUtf8(c.op));
            TktbDateTimePicker *d = dlg->DatePicker(1);
            ASSERT_TRUE(d->isVisible());
            // The date is set in the unticked cases too, which shows that a date still held by an
            // unticked picker is not compared.
            d->SetDateTime(daysFromDate(QDate(2024, 1, 5)));
            if (!c.ticked) {
                QCheckBox *box = d->picker()->checkBox();
                ASSERT_NE(box, nullptr);
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() / 2));
                // If the click missed the box, the case would run as a ticked one; stopping here
                // names the real cause.
                ASSERT_FALSE(d->Checked());
            }
        });
        EXPECT_EQ(s.frame.ids(), c.kept);
    }
}

TEST(FilterList, WaitFormShowsBothTextsAndCloses)
{
    Shown s;
    // The recorder has to exist before the filter runs, as the wait form comes and goes inside
    // runFind.
    WaitFormTexts seen;
    runFind(s.frame, [&](TSelectForm *dlg) {
        textRow(dlg, s.frame, 1, QStringLiteral("L_SCLB"), QStringLiteral("等于"), QStringLiteral("上海"));
    });
    EXPECT_EQ(seen.texts, (QStringList{QStringLiteral("正在努力为您筛选数据，请稍候..."), QStringLiteral("筛选数据成功")}));
    EXPECT_GE(seen.paints, 1) << "the wait form is painted before the walk blocks";
    EXPECT_EQ(seen.shows, 1);
    EXPECT_EQ(seen.hides, 1);
    // Hiding alone is not enough: after the filter no wait form may be left behind.
    EXPECT_EQ(WaitForm(), nullptr);
}

// The same condition is entered twice, first left by Cancel and then accepted, so the difference
// in the result comes from the closing button alone.
TEST(FilterList, CancelKeepsEverythingAndAReloadBringsTheRecordsBack)
{
    Shown s;
    WaitFormTexts seen;
    runFind(s.frame, [&](TSelectForm *dlg) {
        textRow(dlg, s.frame, 1, QStringLiteral("L_SCLB"), QStringLiteral("等于"), QStringLiteral("上海"));
    }, false);
    EXPECT_EQ(s.frame.ids().size(), 6);
    EXPECT_TRUE(seen.texts.isEmpty()) << "no wait form after Cancel";

    runFind(s.frame, [&](TSelectForm *dlg) {
        textRow(dlg, s.frame, 1, QStringLiteral("L_SCLB"), QStringLiteral("等于"), QStringLiteral("上海"));
    });
    EXPECT_EQ(s.frame.ids(), (QStringList{"J1", "J4"}));
    // A new find starts with one empty row again and works on what is left.
    runFind(s.frame, [&](TSelectForm *dlg) {
        EXPECT_EQ(dlg->RowCount(), 1);
        EXPECT_TRUE(dlg->TextEdit(1)->Text().isEmpty());
        textRow(dlg, s.frame, 1, QStringLiteral("VC_JGID"), QStringLiteral("等于"), QStringLiteral("J4"));
    });
    // J1 passed the first filter and fails this one, so the second find narrows the two remaining
    // records and does not start again from six.
    EXPECT_EQ(s.frame.ids(), (QStringList{"J4"}));
    s.frame.RefreshData();
    EXPECT_EQ(s.frame.ids().size(), 6);
}

TEST(FilterList, HiddenAndCheckBoxColumnsAreNotOffered)
{
    Shown s;
    // Hiding one column and turning another into check boxes takes two of the six fields away; the
    // column added below brings none in.
    s.frame.FindColumn(QStringLiteral("VC_JGMC"), false)->SetVisible(false);
    s.frame.FindColumn(QStringLiteral("L_ZT"), false)->SetCheckboxes(true);
    // A column whose field the data set lacks is not offered either.
    s.frame.ApplyColumnSpec(s.frame.FindColumn(QStringLiteral("VC_NONE"), true), QStringLiteral("Title=无此列"));
    runFind(s.frame, [&](TSelectForm *dlg) {
        EXPECT_EQ(dlg->FieldBox(1)->Values(), (QStringList{QStringLiteral("VC_JGID"), QStringLiteral("L_SCLB"),
                                                           QStringLiteral("D_RQ"), QStringLiteral("EN_JE")}));
        EXPECT_EQ(dlg->FieldTypes(), (QStringList{QStringLiteral("string"), QStringLiteral("string"),
                                                  QStringLiteral("date"), QStringLiteral("number")}));
        // Row 1 on the amount: the map leads to the amount column.
        pickItem(dlg->FieldBox(1), 3);
        // Item 3 is EN_JE in the shortened list but stands at 4 among all six fields. Using the
        // list position as a column number would filter on the wrong column.
        pickOperator(dlg, 1, QStringLiteral("小于"));
        typeInto(dlg->NumberEdit(1), QStringLiteral("0"));
    });
    EXPECT_EQ(s.frame.ids(), (QStringList{"J5"}));
}

TEST(FilterList, RecordsRemovedByTheFilterStayInTheSelectionListUntilTheNextReload)
{
    VenueList frame;
    // Multiple selection is switched on before the records are loaded, so Shown, which loads at
    // once, does not fit here.
    frame.SetMultiSelect(true);
    frame.resize(700, 300);
    frame.RefreshData();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    TDBGridEh *g = frame.DBGridEh1;
    const int selectCol = g->Columns()->IndexOf(frame.FindColumn(QStringLiteral("_Select"), false));
    // IndexOf gives a negative number for a column that is not there, which would make the cell
    // rectangles below meaningless.
    ASSERT_GE(selectCol, 0);
    // The user ticks J1 and J2 in the check-box column.
    for (int recNo : {1, 2}) {
        // Pending layout and paint events from showing the frame or from the previous tick are
        // handled first, so that CellRect describes the grid as it now stands.
        QApplication::processEvents();
        const QRect r = g->CellRect(selectCol, recNo);
        ASSERT_FALSE(r.isEmpty());
        // Frozen columns are covered by a view of their own, so the click must go to the viewport
        // that really shows the cell.
        QWidget *target = selectCol < g->FrozenCols() && g->frozenView()->isVisible() ? g->frozenView()->viewport()
                                                                                     : g->viewport();
        // The rectangle is in the grid's coordinates, while the mouse events need those of the
        // viewport they are sent to.
        const QPoint p = target->mapFrom(g, r.center());
        QTest::mousePress(target, Qt::LeftButton, {}, p);
        QTest::mouseRelease(target, Qt::LeftButton, {}, p);
    }
    // The list is read anew on every call, so the same lambda serves before the filter, after it
    // and after the reload.
    auto selected = [&] {
        QStringList out;
        for (int i = 0; i < frame.SelectList()->Count(); ++i)
            out << frame.SelectList()->Get(i).toString();
        return out;
    };
    ASSERT_EQ(selected(), (QStringList{"J1", "J2"}));

    runFind(frame, [&](TSelectForm *dlg) {
        // The check-box column is no field to filter on.
        EXPECT_FALSE(dlg->FieldBox(1)->Values().contains(QStringLiteral("_Select")));
        textRow(dlg, frame, 1, QStringLiteral("L_SCLB"), QStringLiteral("等于"), QStringLiteral("上海"));
    });
    EXPECT_EQ(frame.ids(), (QStringList{"J1", "J4"}));
    EXPECT_EQ(selected(), (QStringList{"J1", "J2"})) << "the filter leaves the selection alone";

    // The next reload revalidates: J2, meanwhile gone from the server,
    // leaves the selection; J1 stays.
    frame.rows.removeAt(1);
    frame.RefreshData();
    // The reload brings back J3, J5 and J6, which the filter had removed; only J2 is gone for
    // good.
    EXPECT_EQ(frame.ids().size(), 5);
    EXPECT_EQ(selected(), (QStringList{"J1"}));
}
