// The saved column layout: its text and the plan for the columns a list
// has, without a grid or a QApplication. The plan is applied here as the
// frame applies it, to a list of named columns.

#include "listframe/ColumnLayout.h"

#include <gtest/gtest.h>

using kt::ColumnLayout;

namespace {

// One list column cut down to what a plan can change. The defaults matter to the expected lists:
// "A:100" there is a column whose width and visibility were left alone, though it may have moved.
struct Col {
    QString field;
    int width = 100;
    bool visible = true;
};

// The columns after the plan, as "FIELD:width" with a trailing "-" for a
// hidden one.
QStringList apply(const ColumnLayout::Plan &plan, QList<Col> cols)
{
    // Both indexes of a step count in the list as the earlier steps left it, so the steps must run
    // in this order. After the move the column stands at s.to, which is why width and visibility
    // are written there.
    for (const ColumnLayout::Plan::Step &s : plan.steps) {
        cols.move(s.from, s.to);
        if (s.width > 0)
            cols[s.to].width = s.width;
        // An unset value keeps the column's present visibility, which differs from a stored false.
        if (s.visible)
            cols[s.to].visible = *s.visible;
    }
    // This must wait for all steps, because column 0 is whichever column ended up there. When B, A
    // and C are all hidden, B has moved to the front and is the one shown again.
    if (plan.showFirst)
        cols[0].visible = true;
    QStringList out;
    for (const Col &c : cols)
        out << c.field + QLatin1Char(':') + QString::number(c.width) + (c.visible ? QString() : QStringLiteral("-"));
    return out;
}

// Gives the planner each column's name and visibility only; the present widths are not passed, so
// no plan can depend on them.
QList<ColumnLayout::Present> present(const QList<Col> &cols)
{
    QList<ColumnLayout::Present> out;
    for (const Col &c : cols)
        out.append({c.field, c.visible});
    return out;
}

}  // namespace

TEST(FrameColumnLayout, PlanCaseTable)
{
    const QList<Col> abc{{"A"}, {"B"}, {"C"}};
    const QList<Col> leading{{"_Select"}, {"A"}, {"B"}, {"C"}};
    struct Case {
        const char *name;
        QList<Col> cols;
        const char *layout;
        QStringList order;
        // The count includes unnamed columns in front: a layout with 1 frozen gives 2 behind
        // "_Select". Columns that are gone are taken off, so 2 with "X" missing gives 1, and 3
        // with nothing left gives 0, which is not the same as setting none.
        int frozen;  // -1: the plan sets none
        int sortColumn;
        QString sort;
    } cases[] = {
        {"order, widths and visibility by field",
         abc, R"({"columns":[{"field":"c","width":50},{"field":"A","visible":false},{"field":"B"}]})",
         {"C:50", "A:100-", "B:100"}, -1, -1, ""},
        {"columns it does not name stay in front when they lead",
         leading, R"({"columns":[{"field":"B"},{"field":"A"}],"frozen":1})",
         {"_Select:100", "B:100", "A:100", "C:100"}, 2, -1, ""},
        {"a column gone since counts for frozen but places nothing",
         abc, R"({"columns":[{"field":"X"},{"field":"C"},{"field":"A"}],"frozen":2})",
         {"C:100", "A:100", "B:100"}, 1, -1, ""},
        {"a column named twice is placed once",
         abc, R"({"columns":[{"field":"B","width":70},{"field":"b","width":20},{"field":"A"}]})",
         {"B:70", "A:100", "C:100"}, -1, -1, ""},
        {"widths out of range are ignored",
         abc, R"({"columns":[{"field":"A","width":0},{"field":"B","width":4001},{"field":"C","width":4000}]})",
         {"A:100", "B:100", "C:4000"}, -1, -1, ""},
        {"never without a visible column",
         abc, R"({"columns":[{"field":"B","visible":false},{"field":"A","visible":false},{"field":"C","visible":false}]})",
         {"B:100", "A:100-", "C:100-"}, -1, -1, ""},
        {"none of its columns exists: nothing moves, nothing frozen",
         leading, R"({"columns":[{"field":"X"}],"frozen":3})",
         {"_Select:100", "A:100", "B:100", "C:100"}, 0, -1, ""},
        {"the sort names the column in its own spelling; A and B lead unnamed",
         abc, R"({"columns":[{"field":"C"}],"sort":{"field":"b","desc":true}})",
         {"A:100", "B:100", "C:100"}, -1, 1, "B DESC"},
        {"a sort of a column the list lacks sorts nothing",
         abc, R"({"columns":[],"sort":{"field":"Z"}})",
         {"A:100", "B:100", "C:100"}, -1, -1, ""},
    };
    for (const Case &c : cases) {
        // An unreadable text yields no layout, and the fatal check below stops the test before the
        // empty optional could be dereferenced.
        const std::optional<ColumnLayout> layout = ColumnLayout::fromJson(QString::fromUtf8(c.layout));
        ASSERT_TRUE(layout) << c.name;
        const ColumnLayout::Plan plan = layout->plan(present(c.cols));
        EXPECT_EQ(apply(plan, c.cols), c.order) << c.name;
        EXPECT_EQ(plan.frozen.value_or(-1), c.frozen) << c.name;
        EXPECT_EQ(plan.sortColumn, c.sortColumn) << c.name;
        EXPECT_EQ(plan.sort, c.sort) << c.name;
    }
}

// A text is a layout only when it is an object whose "columns" is an array. An empty array is
// enough, as the last case of the plan table shows.
TEST(FrameColumnLayout, TextsThatAreNoLayout)
{
    for (const char *text : {"", "not json", "[]", "{}", R"({"columns":3})", R"({"columns":{"field":"A"}})"})
        EXPECT_FALSE(ColumnLayout::fromJson(QString::fromUtf8(text))) << text;
}

TEST(FrameColumnLayout, TextRoundTrip)
{
    ColumnLayout layout;
    layout.columns = {{"L_ZTBH", 200, true}, {"VC_JGID", 80, false}};
    layout.frozen = 1;
    layout.sort = ColumnLayout::Sort{"VC_JGID", true};
    const QString text = layout.toJson();
    // The keys come out in alphabetical order at every level, whatever order the members were
    // filled in, so the text can be compared literally.
    EXPECT_EQ(text, QStringLiteral(R"({"columns":[{"field":"L_ZTBH","visible":true,"width":200},)"
                                   R"({"field":"VC_JGID","visible":false,"width":80}],"frozen":1,)"
                                   R"("sort":{"desc":true,"field":"VC_JGID"},"version":1})"));
    const std::optional<ColumnLayout> back = ColumnLayout::fromJson(text);
    ASSERT_TRUE(back);
    // Comparing the second text with the first covers every written member at once.
    EXPECT_EQ(back->toJson(), text);
    EXPECT_EQ(back->columns.size(), 2);
    EXPECT_EQ(back->columns.at(1).visible, std::optional<bool>(false));
    EXPECT_EQ(back->frozen, std::optional<int>(1));

    // Unset visibility, frozen count and sort are left out of the text, while an unset width is
    // written as -1.
    ColumnLayout bare;
    bare.columns = {{"A"}};
    EXPECT_EQ(bare.toJson(), QStringLiteral(R"({"columns":[{"field":"A","width":-1}],"version":1})"));
}
