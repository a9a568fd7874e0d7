// Column specifications: FindColumn, ApplyColumnSpec on real grid columns,
// value lists, and the text rules underneath.
#include "ListFrameTestSupport.h"

#include "listframe/DelimitedText.h"

#include <gtest/gtest.h>

using namespace kt;
using namespace kt::test;

namespace {

// Checks how a specification string changes a real grid column, how columns are found or created
// by name, how a value list turns stored keys into shown texts, and how the text helpers split and
// read values. The table test pairs each specification with an Expect, which starts as the state
// of an untouched column C and is altered by the small helper functions handed to with(). Each
// case then builds a new frame with five columns, applies the specification to the middle one and
// compares the two. The defaults here and the setup in that loop must therefore agree.
struct Expect {
    int width = 77;
    const char *title = "C";
    Qt::Alignment align = Qt::AlignRight;
    bool checkbox = false;
    bool wordWrap = false;
    bool autoWidth = true;
    int index = 2;
};

struct SpecCase {
    const char *spec;
    Expect expect;
};

// Applies the changes in list order to a default Expect, so a case names just what its
// specification should alter. The helpers below return lambdas of different types, and
// std::function lets them share one list.
Expect with(std::initializer_list<std::function<void(Expect &)>> changes)
{
    Expect e;
    for (const auto &c : changes)
        c(e);
    return e;
}
auto width(int w) { return [w](Expect &e) { e.width = w; }; }
// Keeps the pointer, not a copy of the text, so pass a string literal or something else that
// outlives the case table.
auto title(const char *t) { return [t](Expect &e) { e.title = t; }; }
auto align(Qt::Alignment a) { return [a](Expect &e) { e.align = a; }; }
auto checkbox(bool on) { return [on](Expect &e) { e.checkbox = on; }; }
auto wordWrap(bool on) { return [on](Expect &e) { e.wordWrap = on; }; }
auto autoWidth(bool on) { return [on](Expect &e) { e.autoWidth = on; }; }
auto index(int i) { return [i](Expect &e) { e.index = i; }; }

}  // namespace

TEST(ColumnSpec, EveryRuleOnAColumnOfFive)
{
    // A semicolon anywhere makes it the separator, so "Width=30;Title=A,B" keeps its comma, while
    // "Width=30,Title=X" is split at the comma. LEFT is looked for before RIGHT and RIGHT before
    // CENTER, so "CENTERLEFT" gives left. With five columns the valid positions are 0 to 4, and
    // "Index=5" leaves the column at 2. An unquoted blank splits "Title=A B" into "Title=A" and
    // "B", and the second piece has no "=" and is ignored.
    const SpecCase cases[] = {
        // Separator choice and commas inside values.
        {"Width=30,Title=X", with({width(30), title("X")})},
        {"Width=30;Title=A,B", with({width(30), title("A,B")})},
        // Upper-casing.
        {"title=abc", with({title("ABC")})},
        {"title=账套", with({title("账套")})},
        // Integers, and a later item overriding an earlier one.
        {"Width=abc", with({})},
        {"Width=40;Width=50", with({width(50)})},
        // Alignment: LEFT, then RIGHT, then CENTER, each as a piece.
        {"align=center", with({align(Qt::AlignHCenter)})},
        {"ALIGN=CENTER", with({align(Qt::AlignHCenter)})},
        {"alignment=leftcenter", with({align(Qt::AlignLeft)})},
        {"ALIGN=CENTERLEFT", with({align(Qt::AlignLeft)})},
        {"align=left;align=centerright", with({align(Qt::AlignRight)})},
        {"ALIGN=MIDDLE", with({})},
        // Booleans: TRUE/FALSE or a number.
        {"Checkbox=true", with({checkbox(true)})},
        {"CHECKBOX=1", with({checkbox(true)})},
        {"checkboxs=TRUE", with({checkbox(true)})},
        {"Checkbox=yes", with({})},
        {"WordWrap=2.5", with({wordWrap(true)})},
        {"AutoWidth=0", with({autoWidth(false)})},
        {"AutoWidth=false;WordWrap=true", with({autoWidth(false), wordWrap(true)})},
        // Positions.
        {"Index=0", with({index(0)})},
        {"Index=4", with({index(4)})},
        {"Index=5", with({})},
        {"Index=-1", with({})},
        {"Index=", with({})},
        {"Index=x", with({})},
        // Ignored items; the rest still apply.
        {"Title;Width=44", with({width(44)})},
        {"Foo=1;Width=45", with({width(45)})},
        {"Width=;Title=T", with({title("T")})},
        // Blanks end an item unless it is quoted.
        {"Title=A B", with({title("A")})},
        {"\"Title=A B\";Width=31", with({title("A B"), width(31)})},
        {"  Width=32 ;  Title=Y  ", with({width(32), title("Y")})},
        {"Title==X", with({title("=X")})},
        // The module's own specifications.
        {"Width=30;Title=选择;Checkbox=true;Index=0", with({width(30), title("选择"), checkbox(true), index(0)})},
        {"Width=30;Title=状态;align=center;Index=1",
         with({width(30), title("状态"), align(Qt::AlignHCenter), index(1)})},
        {"Width=60;Title=修改人", with({width(60), title("修改人")})},
        {"Width=30;Title=序号;Index=0", with({width(30), title("序号"), index(0)})},
        {"width=200;title=账套;align=left", with({width(200), title("账套"), align(Qt::AlignLeft)})},
        {"Width=120;Title=销售商清算点;align=center",
         with({width(120), title("销售商清算点"), align(Qt::AlignHCenter)})},
        // Nothing at all.
        {"", with({})},
    };
    for (const SpecCase &c : cases) {
        SCOPED_TRACE(c.spec);
        // A new frame for each case, because a specification changes the column and may move it.
        TBaseListFrame f;
        // Five columns put C at index 2, with room to move to either end.
        for (const char *name : {"A", "B", "C", "D", "E"})
            f.FindColumn(QString::fromLatin1(name), true);
        TColumnEh *col = f.FindColumn(QStringLiteral("C"), false);
        ASSERT_NE(col, nullptr);
        // No specification in the table uses 77, so a width that was left alone can't be mistaken
        // for one that was set.
        col->SetWidth(77);
        // Starting at the right shows that "ALIGN=MIDDLE" changes nothing. The one case that
        // expects right after a change first goes left.
        col->SetAlignment(Qt::AlignRight);
        ASSERT_EQ(col->Index(), 2);
        f.ApplyColumnSpec(col, QString::fromUtf8(c.spec));
        EXPECT_EQ(col->Width(), c.expect.width);
        EXPECT_EQ(col->Title()->Caption(), QString::fromUtf8(c.expect.title));
        EXPECT_EQ(col->Alignment(), c.expect.align);
        EXPECT_EQ(col->Checkboxes(), c.expect.checkbox);
        EXPECT_EQ(col->WordWrap(), c.expect.wordWrap);
        EXPECT_EQ(col->AutoFitColWidth(), c.expect.autoWidth);
        // The same pointer is used after the move, so the column object has to survive a change of
        // position.
        EXPECT_EQ(col->Index(), c.expect.index);
        // A specification may move a column but must not add or remove one.
        EXPECT_EQ(f.DBGridEh1->Columns()->Count(), 5);
    }
}

// A null column must be accepted and must not cause a column to be created.
TEST(ColumnSpec, NoColumnChangesNothing)
{
    TBaseListFrame f;
    f.ApplyColumnSpec(nullptr, QStringLiteral("Width=30"));
    EXPECT_EQ(f.DBGridEh1->Columns()->Count(), 0);
}

TEST(ColumnSpec, FindColumnIgnoresCaseAndCreatesOnce)
{
    TBaseListFrame f;
    // Without the create flag a missing column is reported as null, and the later count of 1
    // confirms that this lookup added nothing.
    EXPECT_EQ(f.FindColumn(QStringLiteral("state"), false), nullptr);
    TColumnEh *c = f.FindColumn(QStringLiteral("STATE"), true);
    ASSERT_NE(c, nullptr);
    // The field name keeps the spelling used when the column was created, though later lookups
    // ignore case.
    EXPECT_EQ(c->FieldName(), QStringLiteral("STATE"));
    EXPECT_EQ(c->Title()->Alignment(), Qt::AlignHCenter);
    EXPECT_EQ(f.FindColumn(QStringLiteral("state"), false), c);
    EXPECT_EQ(f.FindColumn(QStringLiteral("State"), true), c);
    EXPECT_EQ(f.DBGridEh1->Columns()->Count(), 1);
    TColumnEh *d = f.FindColumn(QStringLiteral("VC_JGID"), true);
    EXPECT_EQ(d->Index(), 1);  // appended at the end
}

TEST(ColumnSpec, ValueListShowsDisplayTexts)
{
    Owner o;
    o.rows = eightRows();  // L_SCLB = i % 3
    TBaseListFrame f;
    o.attach(f);
    TColumnEh *c = f.FindColumn(QStringLiteral("L_SCLB"), true);
    f.ApplyColumnSpec(c, QStringLiteral("Width=120;Title=销售商清算点;align=center"));
    // Keys and texts are paired by position: key "1" is second in its list and so shows the second
    // text.
    TBaseListFrame::SetColumnValueList(c, QStringLiteral("0,1,2"), QStringLiteral("无,上海,深圳"));
    EXPECT_EQ(c->KeyList().lines(), QStringList({"0", "1", "2"}));
    EXPECT_EQ(c->PickList().lines(), QStringList({"无", "上海", "深圳"}));
    // The owner's data set has no rows until this first refresh. They are served by name, so
    // record 1 is N1.
    f.RefreshData();
    EXPECT_EQ(c->DisplayText(1), QStringLiteral("上海"));  // N1: 1
    EXPECT_EQ(c->DisplayText(2), QStringLiteral("深圳"));  // N2: 2
    EXPECT_EQ(c->DisplayText(3), QStringLiteral("无"));    // N3: 0
}

TEST(DelimitedText, SplittingRules)
{
    // An empty piece counts between separators and at both ends, so "a;" gives two pieces, but
    // blank text gives none. Inside quotes a doubled quote stands for one, and a separator or
    // blank there doesn't split.
    struct Case {
        const char *text;
        char sep;
        QStringList pieces;
    } cases[] = {
        {"a;b", ';', {"a", "b"}},
        {"a;;b", ';', {"a", "", "b"}},
        {"a;", ';', {"a", ""}},
        {";a", ';', {"", "a"}},
        {"a b", ';', {"a", "b"}},
        {" a ; b ", ';', {"a", "b"}},
        {"\"a b\";c", ';', {"a b", "c"}},
        {"\"say \"\"hi\"\"\",x", ',', {"say \"hi\"", "x"}},
        {"", ';', {}},
        {"   ", ';', {}},
        {"a\tb", ',', {"a", "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitDelimitedText(QString::fromUtf8(c.text), QLatin1Char(c.sep)), c.pieces);
    }
    // Just the ASCII letters change; é and 账 stay as they are.
    EXPECT_EQ(upperAscii(QStringLiteral("abcé账z")), QStringLiteral("ABCé账Z"));
    int n = 0;
    bool b = false;
    // The return value tells whether the text could be read, and the number itself arrives through
    // the pointer.
    EXPECT_TRUE(readInteger(u"-12", &n));
    EXPECT_EQ(n, -12);
    EXPECT_FALSE(readInteger(u"12a", &n));
    // This number is too large for an int and must be refused, not cut down.
    EXPECT_FALSE(readInteger(u"99999999999", &n));
    EXPECT_FALSE(readInteger(u"", &n));
    // The return value again means "readable": 0.0 is read successfully as false, and any other
    // number, such as -3, as true.
    EXPECT_TRUE(readBoolean(u"0.0", &b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(readBoolean(u"-3", &b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(readBoolean(u"yes", &b));
    EXPECT_FALSE(readBoolean(u".", &b));
}
