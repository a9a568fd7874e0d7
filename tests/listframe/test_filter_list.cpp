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

// A loaded and exposed list for one test or one case. The constructor uses EXPECT_TRUE because the
// ASSERT_ macros return a value expression, which a constructor does not allow; a window that
// fails to appear is reported, but the test goes on.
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
    // At most one row is added per call, so rows must be filled in ascending order from 1. Asking
    // for row 3 while there is one row, or going back to row 1 when there are two, fails the count
    // check below.
    if (row > dlg->RowCount())
        QTest::mouseClick(dlg->ToolButton1, Qt::LeftButton);
    ASSERT_EQ(dlg->RowCount(), row);
    pickItem(dlg->FieldBox(row), list.itemOf(field));
    pickOperator(dlg, row, op);
    typeInto(dlg->TextEdit(row), value);
}

}  // namespace

TEST(FilterList, VenueColumnMatchesDisplayTextsAndKeepsTheirKeys)
{
    // A condition on this column first picks the value-list entries whose text matches, then keeps
    // the records holding one of their keys. That is why 不等于 and even the blank operator drop J5,
    // whose key belongs to no entry, and why 北京, the text of no entry, keeps nothing.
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
        // The list is built anew for each case, since a filter takes records out of the data set
        // and the next case would otherwise start from the remainder.
        Shown s;
        runFind(s.frame, [&](TSelectForm *dlg) {
            textRow(dlg, s.frame, 1, QStringLiteral("L_SCLB"), QString::fromUtf8(c.op), QString::fromUtf8(c.value));
        });
        EXPECT_EQ(s.frame.ids(), c.kept);
        // With no record left there is no first record to stand on, so the position is checked
        // just for the cases that keep something.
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
    // The first find has left just the records of key 1. Without this reload the search for 甲, key
    // 11, would run over those and keep nothing.
    s.frame.RefreshData();
    runFind(s.frame, [&](TSelectForm *dlg) {
        textRow(dlg, s.frame, 1, QStringLiteral("L_ZT"), QStringLiteral("等于"), QStringLiteral("甲"));
    });
    EXPECT_EQ(s.frame.ids(), (QStringList{"J2", "J4"}));
}

TEST(FilterList, TextOperatorsAreCaseSensitiveAndCombineWithAnd)
{
    // An empty value is not treated alike by the operators: as a beginning it matches no record,
    // as an ending it matches all six. A blank operator ignores the value typed. For the combined
    // row, names with "a" are J4, J5 and J6, venue 上海 has J1 and J4, and J4 alone meets both.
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
        SCOPED_TRACE(testing::Message() << c.rows.first().join(QLatin1Char(' ')).toStdString() << " ("
                                        << c.rows.size() << " rows)");
        Shown s;
        runFind(s.frame, [&](TSelectForm *dlg) {
            // Rows go in from 1 upwards, as textRow requires; from the second on, each call adds
            // its own row to the dialog.
            for (int i = 0; i < c.rows.size(); ++i)
                textRow(dlg, s.frame, i + 1, c.rows[i][0], c.rows[i][1], c.rows[i][2]);
        });
        EXPECT_EQ(s.frame.ids(), c.kept);
    }
}

TEST(FilterList, TwoNumberRowsOnOneFieldKeepTheRecordsBetween)
{
    Shown s;
    // textRow types into the text edit, so conditions on the amount are entered step by step
    // through the number edit. Both rows name the same field and are joined by "and", which makes
    // them a range with both ends left out.
    runFind(s.frame, [&](TSelectForm *dlg) {
        pickItem(dlg->FieldBox(1), s.frame.itemOf(QStringLiteral("EN_JE")));
        pickOperator(dlg, 1, QStringLiteral("大于"));
        typeInto(dlg->NumberEdit(1), QStringLiteral("100"));
        QTest::mouseClick(dlg->ToolButton1, Qt::LeftButton);
        pickItem(dlg->FieldBox(2), s.frame.itemOf(QStringLiteral("EN_JE")));
        pickOperator(dlg, 2, QStringLiteral("小于"));
        typeInto(dlg->NumberEdit(2), QStringLiteral("3000"));
        // The edit groups the digits for display although 3000 was typed. The filter has to work
        // from the number, not from this text.
        EXPECT_EQ(dlg->NumberEdit(2)->text(), QStringLiteral("3,000"));
    });
    // 100.5 and 2500 lie between; 99.99, 0, -50 and 1,234,567.25 do not.
    EXPECT_EQ(s.frame.ids(), (QStringList{"J1", "J2"}));
}

TEST(FilterList, ALongSortedListKeepsWhatEachRecordMeetsAcrossTheWalksSlices)
{
    // More records than the walk takes at a time (and not a multiple of
    // it), sorted so that positions are not the rows' order of loading,
    // and three conditions as a user combines them: a venue through its
    // value list, a name containing a digit, an amount above a number.
    // Kept are exactly the records meeting all three, in the list's order.
    Shown s;
    QList<VenueRow> rows;
    // A shift-and-xor generator gives the same rows on every run. Its state must not start at 0,
    // because each step would then yield 0 again and all rows would share one name, venue and
    // amount.
    quint32 x = 2463534242u;
    for (int i = 0; i < 40000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Name, venue and amount come from the same x. If x % 100000 is 41702, the name contains a
        // 1, the amount is 702 and the venue 702 % 4 = 2, so the record is kept; 41701 gives venue
        // 1, which is 上海, and is dropped. Venue 3 also occurs and stands for a key outside the
        // value list.
        rows.append({QStringLiteral("J%1").arg(i), QStringLiteral("机构%1").arg(x % 100000u), int(x % 4), std::nullopt,
                     double(x % 1000u), 1});
    }
    s.frame.rows = rows;
    // The constructor of Shown has already loaded the default rows, so the new ones reach the data
    // set through this reload. The sort is set on the loaded data set afterwards.
    s.frame.RefreshData();
    s.frame.data.SetSort(QStringLiteral("VC_JGMC DESC"));
    // The expected ids are collected before the find, which removes records, and from the sorted
    // data set itself. Names can repeat among the rows, and read this way records of equal name
    // are expected in the order the data set gives them.
    QStringList want;
    const int id = s.frame.data.FieldByName(QStringLiteral("VC_JGID"))->Index();
    const int name = s.frame.data.FieldByName(QStringLiteral("VC_JGMC"))->Index();
    const int venue = s.frame.data.FieldByName(QStringLiteral("L_SCLB"))->Index();
    const int amount = s.frame.data.FieldByName(QStringLiteral("EN_JE"))->Index();
    for (int p = 1; p <= s.frame.data.RecordCount(); ++p) {
        const int v = s.frame.data.ValueAt(p, venue).toInt();
        // Not 上海 means keys 0 and 2 here: venue 1 is 上海 itself, and venue 3 has no entry in the
        // value list, so 不等于 drops it too. The amount must exceed 250, so 250 itself is out.
        if ((v == 0 || v == 2) && s.frame.data.TextAt(p, name).contains(QLatin1Char('1'))
            && s.frame.data.ValueAt(p, amount).toDouble() > 250)
            want << s.frame.data.TextAt(p, id);
    }
    // Guards against an empty or tiny expectation, with which the comparison below would say
    // little about a walk done in slices.
    ASSERT_GT(want.size(), 1000);
    runFind(s.frame, [&](TSelectForm *dlg) {
        textRow(dlg, s.frame, 1, QStringLiteral("L_SCLB"), QStringLiteral("不等于"), QStringLiteral("上海"));
        textRow(dlg, s.frame, 2, QStringLiteral("VC_JGMC"), QStringLiteral("包含"), QStringLiteral("1"));
        // The third condition is on a number, which textRow cannot enter, so its row is added here
        // by hand.
        QTest::mouseClick(dlg->ToolButton1, Qt::LeftButton);
        pickItem(dlg->FieldBox(3), s.frame.itemOf(QStringLiteral("EN_JE")));
        pickOperator(dlg, 3, QStringLiteral("大于"));
        typeInto(dlg->NumberEdit(3), QStringLiteral("250"));
    });
    EXPECT_EQ(s.frame.ids(), want);
    EXPECT_EQ(s.frame.data.RecNo(), 1);
}

TEST(FilterList, NumberEqualityComparesThePlainNumber)
{
    Shown s;
    // No operator is picked, so the row keeps the one the dialog starts with, and the result shows
    // that it means equality. The value 1234567.25 has an exact binary form, so comparing doubles
    // for equality loses nothing to rounding.
    runFind(s.frame, [&](TSelectForm *dlg) {
        pickItem(dlg->FieldBox(1), s.frame.itemOf(QStringLiteral("EN_JE")));
        typeInto(dlg->NumberEdit(1), QStringLiteral("1234567.25"));
    });
    EXPECT_EQ(s.frame.ids(), (QStringList{"J4"}));
}

TEST(FilterList, DateRowTickedComparesTheDateUntickedTheEmptyDate)
{
    // Unticked stands for the empty date, which J3 alone has; 不等于 then keeps the five dated
    // records. With 5 January 2024 ticked, those five split into equal, later and earlier, and J3
    // appears in none of the three.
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
            // An ASSERT_ inside this lambda leaves the lambda alone. The test function still goes
            // on to compare the ids after runFind.
            ASSERT_TRUE(d->isVisible());
            d->SetDateTime(daysFromDate(QDate(2024, 1, 5)));
            // The click toggles the box, so it unticks the picker just if setting the date has
            // left it ticked. The assertion after it catches the opposite case, in which the row
            // would compare a real date.
            if (!c.ticked) {
                QCheckBox *box = d->picker()->checkBox();
                ASSERT_NE(box, nullptr);
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() / 2));
                ASSERT_FALSE(d->Checked());
            }
        });
        EXPECT_EQ(s.frame.ids(), c.kept);
    }
}

TEST(FilterList, WaitFormShowsBothTextsAndCloses)
{
    Shown s;
    // The recorder has to exist before the find starts, because the wait form comes and goes while
    // runFind is still running.
    WaitFormTexts seen;
    runFind(s.frame, [&](TSelectForm *dlg) {
        textRow(dlg, s.frame, 1, QStringLiteral("L_SCLB"), QStringLiteral("等于"), QStringLiteral("上海"));
    });
    EXPECT_EQ(seen.texts, (QStringList{QStringLiteral("正在努力为您筛选数据，请稍候..."), QStringLiteral("筛选数据成功")}));
    EXPECT_GE(seen.paints, 1) << "the wait form is painted before the walk blocks";
    // Two texts but one show and one hide: the success text replaces the first in the same form
    // instead of opening another.
    EXPECT_EQ(seen.shows, 1);
    EXPECT_EQ(seen.hides, 1);
    EXPECT_EQ(WaitForm(), nullptr);
}

TEST(FilterList, CancelKeepsEverythingAndAReloadBringsTheRecordsBack)
{
    Shown s;
    WaitFormTexts seen;
    // The final false ends the dialog with Cancel. The condition is filled in first, so the six
    // remaining records show that a complete condition was discarded, not that there was none.
    runFind(s.frame, [&](TSelectForm *dlg) {
        textRow(dlg, s.frame, 1, QStringLiteral("L_SCLB"), QStringLiteral("等于"), QStringLiteral("上海"));
    }, false);
    EXPECT_EQ(s.frame.ids().size(), 6);
    // This has to be checked here, since the recorder lives on and the confirmed find below brings
    // up the wait form.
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
    EXPECT_EQ(s.frame.ids(), (QStringList{"J4"}));
    // The filter takes records out of the data set and leaves the list's source rows alone, so
    // loading again restores the six.
    s.frame.RefreshData();
    EXPECT_EQ(s.frame.ids().size(), 6);
}

TEST(FilterList, HiddenAndCheckBoxColumnsAreNotOffered)
{
    Shown s;
    s.frame.FindColumn(QStringLiteral("VC_JGMC"), false)->SetVisible(false);
    s.frame.FindColumn(QStringLiteral("L_ZT"), false)->SetCheckboxes(true);
    // A column whose field the data set lacks is not offered either.
    s.frame.ApplyColumnSpec(s.frame.FindColumn(QStringLiteral("VC_NONE"), true), QStringLiteral("Title=无此列"));
    runFind(s.frame, [&](TSelectForm *dlg) {
        EXPECT_EQ(dlg->FieldBox(1)->Values(), (QStringList{QStringLiteral("VC_JGID"), QStringLiteral("L_SCLB"),
                                                           QStringLiteral("D_RQ"), QStringLiteral("EN_JE")}));
        // The venue column holds keys but counts as "string", because a condition on it is matched
        // against the texts of its value list. The type decides which edit a row works with.
        EXPECT_EQ(dlg->FieldTypes(), (QStringList{QStringLiteral("string"), QStringLiteral("string"),
                                                  QStringLiteral("date"), QStringLiteral("number")}));
        // Row 1 on the amount: the map leads to the amount column.
        pickItem(dlg->FieldBox(1), 3);
        // Item 3 counts the offered fields from 0, leaving out the hidden name and the check-box
        // column. Taken as a grid column number it would lead elsewhere; that J5, the record with
        // -50, is the result shows the condition reached the amount. The record with 0 fails the
        // strict comparison.
        pickOperator(dlg, 1, QStringLiteral("小于"));
        typeInto(dlg->NumberEdit(1), QStringLiteral("0"));
    });
    EXPECT_EQ(s.frame.ids(), (QStringList{"J5"}));
}

TEST(FilterList, RecordsRemovedByTheFilterStayInTheSelectionListUntilTheNextReload)
{
    VenueList frame;
    frame.SetMultiSelect(true);
    frame.resize(700, 300);
    frame.RefreshData();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    TDBGridEh *g = frame.DBGridEh1;
    const int selectCol = g->Columns()->IndexOf(frame.FindColumn(QStringLiteral("_Select"), false));
    ASSERT_GE(selectCol, 0);
    // The user ticks J1 and J2 in the check-box column.
    for (int recNo : {1, 2}) {
        // Pending events are handled before the cell is measured, so that layout work left by
        // showing the window or by the previous tick does not move the cell after its rectangle is
        // taken.
        QApplication::processEvents();
        const QRect r = g->CellRect(selectCol, recNo);
        ASSERT_FALSE(r.isEmpty());
        // QTest delivers a mouse event to the widget it is given without looking up what lies
        // under the point. A cell in the frozen columns is shown by a separate view, so the click
        // must go to that view's viewport, with the point converted from grid coordinates.
        QWidget *target = selectCol < g->FrozenCols() && g->frozenView()->isVisible() ? g->frozenView()->viewport()
                                                                                     : g->viewport();
        const QPoint p = target->mapFrom(g, r.center());
        QTest::mousePress(target, Qt::LeftButton, {}, p);
        QTest::mouseRelease(target, Qt::LeftButton, {}, p);
    }
    // Reads the selection anew at each call, in the order of the list, since it is compared before
    // the find, after it and after the reload.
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
    // J2 is no longer in the data set at this point, yet its id is still selected. Code that uses
    // the selection after a filter can therefore meet ids that have no record in the list.
    EXPECT_EQ(selected(), (QStringList{"J1", "J2"})) << "the filter leaves the selection alone";

    // The next reload revalidates: J2, meanwhile gone from the server,
    // leaves the selection; J1 stays.
    frame.rows.removeAt(1);
    frame.RefreshData();
    // Five are the six rows less J2, whatever their venue, so the condition does not outlast the
    // reload.
    EXPECT_EQ(frame.ids().size(), 5);
    EXPECT_EQ(selected(), (QStringList{"J1"}));
}

namespace {

// Texts with blanks around them and NULLs, an integer column without a
// value list and a double column, both with NULLs: the cells whose text
// the filter reads from the store rather than through the data set.
class MixedList : public TBaseListFrame {
public:
    TADODataSet data;
    MixedList()
    {
        SetLookField(QStringLiteral("VC_JGID"));
        ApplyColumnSpec(FindColumn(QStringLiteral("VC_JGID"), true), QStringLiteral("Width=60;Title=代码"));
        ApplyColumnSpec(FindColumn(QStringLiteral("VC_JGMC"), true), QStringLiteral("Width=120;Title=名称"));
        ApplyColumnSpec(FindColumn(QStringLiteral("L_N"), true), QStringLiteral("Width=60;Title=数量"));
        ApplyColumnSpec(FindColumn(QStringLiteral("EN_JE"), true), QStringLiteral("Width=80;Title=金额"));
        dsData->SetDataSet(&data);
        SetOnRefresh([this](TADODataSet *&d) { d->setRecordset(make()); });
    }
    // Static, so that the test can fill an unfiltered data set with the same rows, in the same
    // field order, without a frame.
    static RecordsetPtr make()
    {
        RecordsetPtr rs = Recordset::create();
        rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
        rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 60);
        rs->addField(QStringLiteral("L_N"), FieldType::Integer);
        rs->addField(QStringLiteral("EN_JE"), FieldType::Double);
        // K2 is NULL throughout, while K3 has an empty name, which is a different cell with the
        // same lack of text. The counts 12, 120 and 1207 begin with the same digits, so an
        // equality that stopped at the typed length would keep too many. Blanks and a tab precede
        // some names.
        const QList<QList<Variant>> rows = {
            {"K1", "  Alpha ", 12, 250.0},
            {"K2", Variant::null(), Variant::null(), Variant::null()},
            {"K3", "", -7, 250.5},
            {"K4", "alpha", 1207, -0.25},
            {"K5", "Bet a", 0, 1e6},
            {"K6", "\tAl", 120, 3.0},
        };
        for (const QList<Variant> &r : rows)
            rs->appendRow(r);
        return rs;
    }
    int itemOf(const QString &field) const { return fieldItemOf(DBGridEh1, field); }
};

}  // namespace

TEST(FilterList, StoreReadTextsIntegersAndDoublesMatchAsTheirDisplayedTexts)
{
    // Each case runs through the dialog; what must stay is what
    // MatchCondition answers for the cell's displayed text.
    struct Case {
        // The case with neither operator nor value leaves the condition as the dialog sets it up,
        // so it covers the row's initial state.
        const char *field;
        const char *op;
        const char *value;  // typed into the text edit, or the number edit for number fields
    } cases[] = {
        {"VC_JGMC", "等于", "Alpha"},   {"VC_JGMC", "不等于", "Alpha"}, {"VC_JGMC", "开头是", "Al"},
        {"VC_JGMC", "结尾是", "a"},     {"VC_JGMC", "包含", "l"},       {"VC_JGMC", "不包含", "t a"},
        {"VC_JGMC", "包含", "lph"},     {"VC_JGMC", "等于", ""},
        {"L_N", "等于", "12"},          {"L_N", "不等于", "0"},         {"L_N", "大于", "11"},
        {"L_N", "小于", "0"},           {"L_N", "", ""},                {"EN_JE", "大于", "250"},
        {"EN_JE", "小于", "3"},         {"EN_JE", "等于", "250.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " " << c.op << " " << c.value);
        MixedList frame;
        frame.resize(600, 300);
        frame.RefreshData();
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        // This is the field's position in the recordset, used for reading texts; the item picked
        // in the dialog is a position among the offered columns. The two are separate numbers and
        // must not be exchanged.
        const int field = frame.data.FieldByName(QString::fromLatin1(c.field))->Index();
        QString valueText, code;
        runFind(frame, [&](TSelectForm *dlg) {
            pickItem(dlg->FieldBox(1), frame.itemOf(QString::fromLatin1(c.field)));
            if (*c.op)
                pickOperator(dlg, 1, QString::fromUtf8(c.op));
            code = dlg->OperatorBox(1)->Value();
            // Which edit is visible follows from the field just picked, so this can be asked after
            // pickItem and not before.
            if (dlg->NumberEdit(1)->isVisible()) {
                if (*c.value)
                    typeInto(dlg->NumberEdit(1), QString::fromLatin1(c.value));
                // The expectation takes the edit's numeric value turned into text, not the text on
                // display, which would carry grouping commas as in 3,000.
                valueText = Variant(dlg->NumberEdit(1)->Value()).toString();
            } else {
                typeInto(dlg->TextEdit(1), QString::fromUtf8(c.value));
                valueText = QString::fromUtf8(c.value);
            }
        });
        TADODataSet all;
        all.setRecordset(MixedList::make());
        QStringList want;
        for (int p = 1; p <= all.RecordCount(); ++p)
            if (TBaseListFrame::MatchCondition(valueText, all.TextAt(p, field), code, false))
                want << all.TextAt(p, 0);
        QStringList got;
        for (int p = 1; p <= frame.data.RecordCount(); ++p)
            got << frame.data.TextAt(p, 0);
        // Comparing the lists of ids checks the order of the remaining records as well as which
        // ones remain.
        EXPECT_EQ(got, want) << "code " << code.toStdString() << " value \"" << valueText.toStdString() << "\"";
    }
}

namespace {

// Integer columns with value lists and empty cells: L_SCLB's keys are all
// numbers, one of L_ZT's keys is the empty text (which an empty cell shows).
class KeyedList : public TBaseListFrame {
public:
    TADODataSet data;
    KeyedList()
    {
        SetLookField(QStringLiteral("VC_JGID"));
        ApplyColumnSpec(FindColumn(QStringLiteral("VC_JGID"), true), QStringLiteral("Width=60;Title=代码"));
        TColumnEh *venue = FindColumn(QStringLiteral("L_SCLB"), true);
        ApplyColumnSpec(venue, QStringLiteral("Width=80;Title=清算点"));
        // Keys and texts are paired by position: 0 is 无, 1 is 上海 and 2 is 深圳.
        SetColumnValueList(venue, QStringLiteral("0,1,2"), QStringLiteral("无,上海,深圳"));
        TColumnEh *state = FindColumn(QStringLiteral("L_ZT"), true);
        ApplyColumnSpec(state, QStringLiteral("Width=80;Title=状态"));
        // The comma at the end matters: it makes a second, empty key, which pairs with 上海空.
        // Without it the list would have one key for two texts.
        SetColumnValueList(state, QStringLiteral("1,"), QStringLiteral("上海,上海空"));
        dsData->SetDataSet(&data);
        SetOnRefresh([this](TADODataSet *&d) {
            RecordsetPtr rs = Recordset::create();
            rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
            rs->addField(QStringLiteral("L_SCLB"), FieldType::Integer);
            rs->addField(QStringLiteral("L_ZT"), FieldType::Integer);
            // K2 and K4 have an empty state, which the empty key covers; K2's empty venue has no
            // such key. K3's state 2, K6's state 11 and K6's venue 5 are in neither list, so no
            // condition on those columns can keep them.
            const QList<QList<Variant>> rows = {
                {"K1", 1, 1},
                {"K2", Variant::null(), Variant::null()},
                {"K3", 2, 2},
                {"K4", 1, Variant::null()},
                {"K5", 0, 1},
                {"K6", 5, 11},
            };
            for (const QList<Variant> &r : rows)
                rs->appendRow(r);
            d->setRecordset(rs);
        });
    }
    QStringList ids() const
    {
        QStringList out;
        for (int p = 1; p <= data.RecordCount(); ++p)
            out << data.TextAt(p, 0);
        return out;
    }
};

}  // namespace

TEST(FilterList, IntegerValueListsMatchEmptyCellsOnlyThroughTheEmptyKey)
{
    // For 包含 上海 on L_ZT both texts match, giving key 1 with K1 and K5 and the empty key with K2
    // and K4. With 等于 just one text fits, so one of the two pairs remains. The ids follow the
    // order of the data set, not that of the keys.
    struct Case {
        const char *field;
        const char *op;
        const char *value;
        QStringList kept;
    } cases[] = {
        {"L_SCLB", "等于", "上海", {"K1", "K4"}},          // one key: an empty cell is none
        {"L_SCLB", "不等于", "上海", {"K3", "K5"}},        // keys 0 and 2
        {"L_SCLB", "等于", "无", {"K5"}},
        {"L_ZT", "等于", "上海", {"K1", "K5"}},            // key 1 alone, not 11
        {"L_ZT", "包含", "上海", {"K1", "K2", "K4", "K5"}},  // keys 1 and the empty text
        {"L_ZT", "等于", "上海空", {"K2", "K4"}},          // the empty key alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " " << c.op << " " << c.value);
        KeyedList frame;
        frame.resize(500, 300);
        frame.RefreshData();
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        runFind(frame, [&](TSelectForm *dlg) {
            pickItem(dlg->FieldBox(1), fieldItemOf(frame.DBGridEh1, QString::fromLatin1(c.field)));
            pickOperator(dlg, 1, QString::fromUtf8(c.op));
            typeInto(dlg->TextEdit(1), QString::fromUtf8(c.value));
        });
        EXPECT_EQ(frame.ids(), c.kept);
    }
}
