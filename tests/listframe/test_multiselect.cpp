// Multi-selection: the switch with its check-box column and handlers, the
// mouse cases driven by real mouse events on the grid, select-all by the
// title, the revalidation after a reload, the veto of OnCanSelect, the two
// record walks, and the commands on the first selected entry.
#include "ListFrameTestSupport.h"

#include "libraries/ktLib/Ktobjutils.h"
#include "libraries/ktbeLib/KtLibUtils.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

using namespace kt;
using namespace kt::test;

// Checks multi-selection on a visible frame with eight records, mostly by sending mouse events to
// the grid and comparing the selection list and the anchor afterwards. The fixture loads and shows
// the frame; a test then switches MultiSelect on, which selects the current record, adds the
// _Select column and hooks the grid's mouse-down and title-click events. From then on clicks
// change SelectList and SelectAnchor, OnCanSelect can refuse a record, a reload checks the entries
// again, and the commands take the first entry. PrintTo makes gtest show a QString as readable
// text when a comparison fails.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Exposes the two record walks, so that the cursor walk can be checked
// against the recordset walk on the same data.
class WalkFrame : public TBaseListFrame {
public:
    using TBaseListFrame::SelectAllRecords;
    using TBaseListFrame::SelectRecordRange;
};

// What one paint of the grid shows through the frame's own cell handler:
// the records whose check box is drawn checked, and those drawn in the
// list's selected colour.
struct Painted {
    std::set<int> checked, highlighted;
};
Painted paintGrid(TDBGridEh *g)
{
    Painted p;
    const auto frameHandler = g->OnGetCellParams;
    const QColor selectedColour = TBaseListFrame::CurrentGridColors().Selected;
    g->OnGetCellParams = [&](QObject *s, TColumnEh *c, QFont &f, QColor &fc, QColor &bg, TGridDrawState st) {
        frameHandler(s, c, f, fc, bg, st);
        if (bg == selectedColour)
            p.highlighted.insert(g->PaintingRecNo());
        if (c->FieldName() == QLatin1String("_Select")) {
            TColCellParamsEh params;
            c->GetColCellParams(false, &params);
            if (params.CheckboxState == Qt::Checked)
                p.checked.insert(g->PaintingRecNo());
        }
    };
    g->viewport()->repaint();
    g->frozenView()->viewport()->repaint();
    g->OnGetCellParams = frameHandler;
    return p;
}

class MultiSelect : public testing::Test {
protected:
    // MultiSelect stays off here, so that each test can first choose the current record and set
    // its handlers: switching on selects the record that is current at that moment.
    void SetUp() override
    {
        owner.rows = eightRows();
        owner.attach(frame);
        frame.RefreshData();
        frame.resize(640, 320);
        frame.show();
        // Cells have a usable position only once the window is shown. A fatal failure in SetUp
        // keeps gtest from running the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    }

    TDBGridEh *grid() { return frame.DBGridEh1; }
    // The index is looked up on each call because _Select and _SerialNO shift the other columns
    // when they come and go. The false argument asks for an existing column only, so nothing is
    // added by looking.
    int columnOf(const QString &field) { return grid()->Columns()->IndexOf(frame.FindColumn(field, false)); }
    int selectCol() { return columnOf(QStringLiteral("_Select")); }
    int nameCol() { return columnOf(QStringLiteral("VC_JGMC")); }

    // Presses the mouse on a data cell where the user sees it: in the view
    // of the frozen columns or in the grid's own viewport.
    void press(int dataCol, int recNo, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers keys = {})
    {
        TDBGridEh *g = grid();
        // Lets pending layout and scrolling finish first, since the cell's position is read right
        // after this.
        QApplication::processEvents();
        const QRect r = g->CellRect(dataCol, recNo);
        // In a helper this assertion leaves only press, not the test. The failure is recorded, but
        // the calling test goes on without the click.
        ASSERT_FALSE(r.isEmpty()) << "cell " << dataCol << "/" << recNo << " not in view";
        // Frozen columns are shown by a view of their own. An event sent to the grid's viewport
        // for such a column would not arrive where a user's click does.
        QWidget *target = dataCol < g->FrozenCols() && g->frozenView()->isVisible() ? g->frozenView()->viewport()
                                                                                    : g->viewport();
        // CellRect answers in the grid's coordinates, while QTest expects a position within the
        // widget that receives the event.
        const QPoint p = target->mapFrom(g, r.center());
        QTest::mousePress(target, button, keys, p);
        QTest::mouseRelease(target, button, keys, p);
        // A right click can open the grid's popup menu. Left open, it would take the mouse events
        // of the next press.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }
    void clickSelectTitle()
    {
        TDBGridEh *g = grid();
        // Switching on adds _Select as a frozen column, so its title is in the frozen view's
        // header whenever that view is shown.
        QHeaderView *h = g->frozenView()->isVisible() ? g->frozenView()->horizontalHeader() : g->horizontalHeader();
        const int c = selectCol();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2));
    }

    // The VC_JGID of the selected entries in list order.
    QStringList selected()
    {
        QStringList out;
        // A frame without multi-selection has no list at all. This answers an empty list for it,
        // so a test that must tell the two apart has to ask SelectList itself.
        TVariantList *l = frame.SelectList();
        if (!l)
            return out;
        // Only the first value of each id is taken, so VC_JGID has to be the first key field for
        // this to give the expected names.
        for (int i = 0; i < l->Count(); ++i)
            out << l->Get(i).elements().value(0).toString();
        return out;
    }
    static QStringList ids(std::initializer_list<int> numbers)
    {
        QStringList out;
        // The number is padded to two digits: 3 becomes J03.
        for (int n : numbers)
            out << QStringLiteral("J%1").arg(n, 2, 10, QLatin1Char('0'));
        return out;
    }
    static std::set<QString> asSet(const QStringList &l) { return {l.begin(), l.end()}; }

    // Declared before the frame, and so destroyed after it: the frame and its grid do not outlive
    // the data set they are bound to.
    Owner owner;
    WalkFrame frame;
};

}  // namespace

TEST_F(MultiSelect, SwitchingOnSelectsTheCurrentRecordAndAddsAFrozenCheckBoxColumn)
{
    TDBGridEh *g = grid();
    // Starting from one frozen column shows that switching on adds one to the count, giving 2, and
    // that switching off takes back only its own and returns to 1.
    g->SetFrozenCols(1);
    const int columns = g->Columns()->Count();
    owner.ds.SetRecNo(3);
    frame.SetMultiSelect(true);
    EXPECT_TRUE(frame.MultiSelect());
    EXPECT_TRUE(frame.property("MultiSelect").toBool());
    ASSERT_NE(frame.SelectList(), nullptr);
    EXPECT_EQ(selected(), ids({3}));
    TColumnEh *sel = frame.FindColumn(QStringLiteral("_Select"), false);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->Index(), 0);
    EXPECT_EQ(sel->Width(), 30);
    EXPECT_EQ(sel->Title()->Caption(), QStringLiteral("选择"));
    EXPECT_TRUE(sel->Checkboxes());
    EXPECT_TRUE(sel->OnGetCellParams());
    EXPECT_TRUE(g->OnMouseDown);
    EXPECT_TRUE(g->OnTitleClick);
    EXPECT_EQ(g->FrozenCols(), 2);
    EXPECT_EQ(g->Columns()->Count(), columns + 1);
    // The current record is selected but does not become the anchor. A Shift click right after
    // switching on would therefore only set the anchor and select no range.
    EXPECT_EQ(frame.SelectAnchor(), -1);

    frame.SetMultiSelect(false);
    EXPECT_FALSE(frame.MultiSelect());
    // Switching off gives the list up altogether instead of leaving an empty one.
    EXPECT_EQ(frame.SelectList(), nullptr);
    EXPECT_EQ(frame.FindColumn(QStringLiteral("_Select"), false), nullptr);
    EXPECT_FALSE(g->OnMouseDown);
    EXPECT_FALSE(g->OnTitleClick);
    EXPECT_EQ(g->FrozenCols(), 1);
    EXPECT_EQ(g->Columns()->Count(), columns);

    // On again: only the record current now, right after the serial column.
    frame.SetbShowSerialNO(true);
    owner.ds.SetRecNo(6);
    frame.SetMultiSelect(true);
    EXPECT_EQ(selected(), ids({6}));
    EXPECT_EQ(frame.FindColumn(QStringLiteral("_Select"), false)->Index(), 1);
    EXPECT_EQ(frame.FindColumn(QStringLiteral("_SerialNO"), false)->Index(), 0);
    // One column frozen by the test, the serial number and the check box.
    EXPECT_EQ(g->FrozenCols(), 3);
}

TEST_F(MultiSelect, SwitchingOffLeavesHandlersOfOthersInPlace)
{
    frame.SetMultiSelect(true);
    int clicks = 0;
    // This replaces the frame's own handler. Switching off may clear only what the frame
    // installed, so it has to notice that the handler is no longer its own.
    grid()->OnMouseDown = [&](QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++clicks; };
    frame.SetMultiSelect(false);
    ASSERT_TRUE(grid()->OnMouseDown);
    grid()->OnMouseDown(grid(), Qt::LeftButton, {}, 0, 0);
    EXPECT_EQ(clicks, 1);
}

TEST_F(MultiSelect, MouseCasesStepByStep)
{
    frame.SetMultiSelect(true);
    const int data = nameCol();
    const int box = selectCol();
    ASSERT_GE(data, 0);
    ASSERT_GE(box, 0);
    // The steps form a chain: each starts from the selection and the anchor the one before it
    // left, so a step cannot be moved or removed without changing the expectations after it.
    struct Step {
        const char *what;
        int col;  // 0: data column, 1: check-box column
        int recNo;
        Qt::MouseButton button;
        Qt::KeyboardModifiers keys;
        // In list order, which is the order of selecting and not of the records: ids({6, 1}) means
        // that J01 was added after J06.
        QStringList expected;
        // The record a Shift range starts from, or -1 for none.
        int anchor;
    } steps[] = {
        {"plain click", 0, 3, Qt::LeftButton, {}, ids({3}), 3},
        {"Shift 3 to 7", 0, 7, Qt::LeftButton, Qt::ShiftModifier, ids({3, 4, 5, 6, 7}), 3},
        {"Shift 3 to 1", 0, 1, Qt::LeftButton, Qt::ShiftModifier, ids({1, 2, 3}), 3},
        {"Ctrl adds and moves the anchor", 0, 5, Qt::LeftButton, Qt::ControlModifier, ids({1, 2, 3, 5}), 5},
        {"Ctrl removes", 0, 2, Qt::LeftButton, Qt::ControlModifier, ids({1, 3, 5}), 2},
        {"Ctrl+Alt is a plain click", 0, 6, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, ids({6}), 6},
        {"check box adds, anchor stays", 1, 8, Qt::LeftButton, {}, ids({6, 8}), 6},
        {"right click on a check box removes", 1, 8, Qt::RightButton, {}, ids({6}), 6},
        {"middle click on a check box adds", 1, 1, Qt::MiddleButton, {}, ids({6, 1}), 6},
        {"Shift on a check box toggles", 1, 2, Qt::LeftButton, Qt::ShiftModifier, ids({6, 1, 2}), 6},
        {"right click elsewhere clears the anchor", 0, 4, Qt::RightButton, {}, ids({6, 1, 2}), -1},
        {"first Shift only sets the anchor", 0, 4, Qt::LeftButton, Qt::ShiftModifier, ids({6, 1, 2}), 4},
        {"Shift+Ctrl makes a range", 0, 6, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier,
         ids({4, 5, 6}), 4},
        {"plain click selects only that one", 0, 2, Qt::LeftButton, {}, ids({2}), 2},
    };
    // A range replaces the list and leaves the anchor alone: from anchor 3, Shift on 7 gives 3 to
    // 7, and Shift on 1 then measures from 3 again and gives 1 to 3. Ctrl toggles one record and
    // moves the anchor to it. The check-box column toggles with whichever button or Shift key is
    // used here and does not touch the anchor.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        press(s.col == 0 ? data : box, s.recNo, s.button, s.keys);
        EXPECT_EQ(owner.ds.RecNo(), s.recNo);  // the grid made it current
        EXPECT_EQ(selected(), s.expected);
        EXPECT_EQ(frame.SelectAnchor(), s.anchor);
    }
}

TEST_F(MultiSelect, CtrlClicksTakeOutAndPutBackAfterEarlierRemovals)
{
    // Each Ctrl-click on a selected record takes exactly that one out,
    // wherever it stands in the list and whatever was taken out before
    // (from the front, the middle and the end, and records put back), and
    // its check box shows it.
    frame.SetMultiSelect(true);
    clickSelectTitle();  // clears the current record
    clickSelectTitle();
    ASSERT_EQ(selected(), ids({1, 2, 3, 4, 5, 6, 7, 8}));
    struct Step {
        int recNo;
        QStringList expected;
    } steps[] = {
        {2, ids({1, 3, 4, 5, 6, 7, 8})}, {1, ids({3, 4, 5, 6, 7, 8})}, {8, ids({3, 4, 5, 6, 7})},
        {5, ids({3, 4, 6, 7})},          {2, ids({3, 4, 6, 7, 2})},    {7, ids({3, 4, 6, 2})},
        {3, ids({4, 6, 2})},             {8, ids({4, 6, 2, 8})},       {2, ids({4, 6, 8})},
        {6, ids({4, 8})},                {4, ids({8})},                {8, ids({})},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.recNo);
        press(nameCol(), s.recNo, Qt::LeftButton, Qt::ControlModifier);
        EXPECT_EQ(selected(), s.expected);
        // Painted: the check boxes of exactly those records are checked.
        std::set<int> expected;
        for (int recNo = 1; recNo <= 8; ++recNo)
            if (s.expected.contains(ids({recNo}).first()))
                expected.insert(recNo);
        EXPECT_EQ(paintGrid(grid()).checked, expected);
    }
}

TEST_F(MultiSelect, MultiSelectExTogglesOnPlainClicks)
{
    frame.SetMultiSelectEx(true);
    // Switching on selects this record, which is why J01 is in the first expected list without
    // having been clicked.
    owner.ds.SetRecNo(1);
    frame.SetMultiSelect(true);
    press(nameCol(), 3);
    press(nameCol(), 5);
    EXPECT_EQ(selected(), ids({1, 3, 5}));
    press(nameCol(), 1);
    EXPECT_EQ(selected(), ids({3, 5}));
    // The last click took J01 out of the selection, yet it still sets the anchor.
    EXPECT_EQ(frame.SelectAnchor(), 1);
}

TEST_F(MultiSelect, TitleClickSelectsAllAllowedThenClears)
{
    owner.ds.SetRecNo(2);
    frame.SetOnCanSelect([](const Variant &id, bool &can) { can = id.elements().value(0).toString() != "J05"; });
    frame.SetMultiSelect(true);
    // These two clicks leave the anchor on 3 and the current record on 4, so the checks below can
    // show that clearing resets the former and that select-all keeps the latter.
    press(nameCol(), 3);
    press(nameCol(), 4, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(frame.SelectAnchor(), 3);
    // A non-empty selection: the first click clears it.
    clickSelectTitle();
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_EQ(frame.SelectAnchor(), -1);
    clickSelectTitle();
    // The current selection was empty, so this click selects: all eight records but J05, which the
    // handler refuses.
    EXPECT_EQ(selected(), ids({1, 2, 3, 4, 6, 7, 8}));
    EXPECT_EQ(owner.ds.RecNo(), 4);  // the current record stays
    clickSelectTitle();
    EXPECT_TRUE(selected().isEmpty());
    // The title of another column selects nothing.
    TDBGridEh *g = grid();
    const int c = nameCol();
    QHeaderView *h = g->horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2));
    EXPECT_TRUE(selected().isEmpty());
}

TEST_F(MultiSelect, VetoedRecordsAreSkippedAndKept)
{
    // The handler refers to this set, so adding a name later changes the veto without installing a
    // new handler. It only ever sets can to false and so relies on the frame passing it in as
    // true.
    std::set<QString> refused{QStringLiteral("J05")};
    frame.SetOnCanSelect([&](const Variant &id, bool &can) {
        if (refused.count(id.elements().value(0).toString()))
            can = false;
    });
    owner.ds.SetRecNo(1);
    frame.SetMultiSelect(true);
    press(nameCol(), 3);
    press(nameCol(), 7, Qt::LeftButton, Qt::ShiftModifier);
    // J05 lies within the range 3 to 7 and is left out, while the records behind it are still
    // taken.
    EXPECT_EQ(selected(), ids({3, 4, 6, 7}));
    // A refused plain click changes nothing but sets the anchor.
    press(nameCol(), 5);
    EXPECT_EQ(selected(), ids({3, 4, 6, 7}));
    EXPECT_EQ(frame.SelectAnchor(), 5);
    // Refused now: a toggle cannot take J04 out either.
    refused.insert(QStringLiteral("J04"));
    // J04 was selected while it was still allowed. The veto guards both directions of a toggle, so
    // the entry stays.
    press(selectCol(), 4);
    EXPECT_EQ(selected(), ids({3, 4, 6, 7}));
    press(nameCol(), 4, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selected(), ids({3, 4, 6, 7}));
    // Like the refused plain click, a refused Ctrl click still moves the anchor.
    EXPECT_EQ(frame.SelectAnchor(), 4);
}

TEST_F(MultiSelect, ClicksOutsideDataCellsDoNothing)
{
    frame.SetMultiSelect(true);
    press(nameCol(), 2);
    ASSERT_EQ(selected(), ids({2}));
    ASSERT_TRUE(grid()->Options() & dgIndicator);
    QHeaderView *ind = grid()->verticalHeader();
    // Header sections count from 0 and records from 1, so section 4 belongs to record 5.
    const QPoint p(ind->width() / 2, ind->sectionViewportPosition(4) + ind->sectionSize(4) / 2);
    QTest::mouseClick(ind->viewport(), Qt::LeftButton, {}, p);
    EXPECT_EQ(owner.ds.RecNo(), 5);  // the indicator moves the row ...
    EXPECT_EQ(selected(), ids({2}));  // ... but selects nothing
    EXPECT_EQ(frame.SelectAnchor(), 2);
    // A closed data set: nothing happens.
    owner.ds.Close();
    // The handler is called directly because a closed data set has no cell to click on.
    frame.GridMouseDown(grid(), Qt::LeftButton, {}, 1, 1);
    EXPECT_EQ(selected(), ids({2}));
}

TEST_F(MultiSelect, RevalidationAfterAReload)
{
    frame.SetMultiSelect(true);
    press(nameCol(), 2);
    press(nameCol(), 4, Qt::LeftButton, Qt::ControlModifier);
    press(nameCol(), 6, Qt::LeftButton, Qt::ControlModifier);
    press(nameCol(), 8, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(selected(), ids({2, 4, 6, 8}));
    // J03 is current but not selected, so the reload has to keep track of the current record and
    // of the selection separately.
    owner.ds.SetRecNo(3);
    owner.rows.removeAt(owner.indexOf(QStringLiteral("J04")));
    owner.rows.removeAt(owner.indexOf(QStringLiteral("J08")));
    frame.RefreshData();
    EXPECT_EQ(selected(), ids({2, 6}));
    EXPECT_EQ(currentId(owner.ds), QStringLiteral("J03"));  // the reload re-finds the current record
    // A veto applies at the next reload.
    frame.SetOnCanSelect([](const Variant &id, bool &can) { can = id.elements().value(0).toString() != "J02"; });
    // A refused entry cannot be toggled out by a click, but a reload does remove it.
    frame.RefreshData();
    EXPECT_EQ(selected(), ids({6}));
    // Without key fields the selection is cleared.
    frame.SetLookField(QString());
    frame.RefreshData();
    EXPECT_TRUE(selected().isEmpty());
    // The reload has taken the first field as the key again, yet the old entries are gone: they
    // were not carried over to the newly chosen key.
    EXPECT_EQ(frame.LookField(), QStringLiteral("VC_JGID"));
}

TEST_F(MultiSelect, CommandsWorkOnTheFirstSelectedEntry)
{
    QList<Variant> deleted, edited;
    frame.SetOnDelNode([&](const Variant &id) {
        deleted << id;
        return false;
    });
    frame.SetOnEditNode([&](const Variant &id) {
        edited << id;
        return true;
    });
    int asked = 0;
    frame.SetMultiSelectAction([&](QObject *, Variant &, const QString &) { ++asked; });
    frame.SetMultiSelect(true);
    // J05 is clicked first and J07 last, so the first entry is neither the lowest selected record
    // nor the current one. A command that took either of those instead would be noticed.
    press(nameCol(), 5);
    press(nameCol(), 2, Qt::LeftButton, Qt::ControlModifier);
    press(nameCol(), 7, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(selected(), ids({5, 2, 7}));
    frame.acDel->Execute();
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted.first(), nodeId(QStringLiteral("J05")));
    frame.acEdit->Execute();
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited.first(), nodeId(QStringLiteral("J05")));
    EXPECT_EQ(selected(), ids({5, 2, 7}));  // the reload kept them
    // The frame only stores MultiSelectAction and hands it back; a list that sets it has to call
    // it itself.
    EXPECT_EQ(asked, 0);                    // stored, never raised by the frame
    EXPECT_TRUE(frame.MultiSelectAction());

    // Empty selection: delete has no record, edit takes the current one.
    clickSelectTitle();
    ASSERT_TRUE(selected().isEmpty());
    owner.ds.SetRecNo(3);
    // The handlers are called directly because the actions are disabled without a selection and
    // would not get this far. The count of deletions stays at 1, so delete raised nothing.
    frame.acDelExecute(frame.acDel);
    EXPECT_EQ(deleted.size(), 1);
    frame.acEditExecute(frame.acEdit);
    ASSERT_EQ(edited.size(), 2);
    EXPECT_EQ(edited.last(), nodeId(QStringLiteral("J03")));
    // Works out the enabled state here and now, so the check does not depend on when the frame
    // would next update it.
    frame.acSelectUpdate(frame.acDel);
    EXPECT_FALSE(frame.acDel->Enabled());
}

TEST_F(MultiSelect, CursorWalkAndRecordsetWalkAgree)
{
    // The filter is set on the recordset and the sort on the data set; both walks have to respect
    // the one and the other.
    owner.ds.Recordset()->setFilter(QStringLiteral("L_SCLB <> 0"));
    owner.ds.SetSort(QStringLiteral("VC_JGID DESC"));
    owner.ds.SetRecNo(2);
    frame.SetOnCanSelect([](const Variant &id, bool &can) { can = id.elements().value(0).toString() != "J04"; });
    frame.SetMultiSelect(true);
    // The data set's order is now J08, J07, J05, J04, J02, J01. Records 2 to 5 are J07, J05, J04
    // and J02, and the veto on J04 leaves 7, 5, 2 for the range.
    ASSERT_EQ(owner.ds.RecordCount(), 6);  // J03 and J06 filtered out
    // Select-all on the clone lists the records in the order they were
    // loaded; the cursor walk in the data set's order.
    struct Case {
        const char *what;
        // The argument chooses the way: true walks the recordset, false moves the data set's
        // cursor.
        std::function<void(bool)> run;
        QStringList byRecordset, byCursor;
    } cases[] = {
        {"range 2..5 in the sorted order", [&](bool rs) { frame.SelectRecordRange(2, 5, rs); }, ids({7, 5, 2}),
         ids({7, 5, 2})},
        {"all", [&](bool rs) { frame.SelectAllRecords(rs); }, ids({1, 2, 5, 7, 8}), ids({8, 7, 5, 2, 1})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool byRecordset : {true, false}) {
            SCOPED_TRACE(byRecordset);
            // Starts each run with an empty list, so that neither the record selected by switching
            // on nor the previous run's entries get into the result.
            frame.SelectList()->Clear();
            const int before = owner.ds.RecNo();
            int moves = 0;
            auto conn = QObject::connect(&owner.ds, &TADODataSet::currentChanged, [&] { ++moves; });
            c.run(byRecordset);
            // The connected lambda refers to moves, which exists for this pass only, so the
            // connection is cut before the pass ends.
            QObject::disconnect(conn);
            EXPECT_EQ(selected(), byRecordset ? c.byRecordset : c.byCursor);
            // The cursor walk moves through the data set itself and has to return to the record it
            // started from.
            EXPECT_EQ(owner.ds.RecNo(), before);
            EXPECT_EQ(moves, byRecordset ? 0 : 1);  // the cursor walk signals once, at its end
        }
    }
}

TEST_F(MultiSelect, KeysReadThroughTheRecordsetNameTheSameRecords)
{
    // A hidden key column: the frame reads key values from the recordset.
    frame.SetOnRefresh([](TADODataSet *&d) {
        RecordsetPtr rs = Recordset::create();
        FieldInfo id;
        id.name = QStringLiteral("VC_JGID");
        id.type = FieldType::WString;
        id.definedSize = 20;
        // The Hidden attribute is what makes the frame turn to the recordset, provided LookField
        // already names the key when the reload runs, as it does here.
        id.attributes = FieldAttr::MayBeNull | FieldAttr::IsNullable | FieldAttr::Hidden;
        rs->addField(id);
        rs->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
        rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 60);
        for (const Row &r : eightRows())
            rs->appendRow({Variant(r.id), Variant(r.ztbh), Variant(r.name)});
        d->setRecordset(rs);
    });
    frame.RefreshData();
    ASSERT_TRUE(frame.KeysFromRecordset());
    frame.SetMultiSelect(true);
    clickSelectTitle();  // the list held the current record: cleared
    clickSelectTitle();
    ASSERT_EQ(selected().size(), 8);
    // Entries of the walk and of a click name a record alike.
    press(nameCol(), 3, Qt::LeftButton, Qt::ControlModifier);
    // If the click built an id that differed from the walk's id for the same record, the toggle
    // would add a ninth entry instead of removing J03.
    EXPECT_EQ(selected(), ids({1, 2, 4, 5, 6, 7, 8}));
    press(nameCol(), 3, Qt::LeftButton, Qt::ControlModifier);
    // Selected again, J03 goes to the end of the list and not back to its old place.
    EXPECT_EQ(selected(), ids({1, 2, 4, 5, 6, 7, 8, 3}));
    press(nameCol(), 6, Qt::LeftButton, Qt::ShiftModifier);
    // The two Ctrl clicks left the anchor on 3, so the range runs from there and replaces the
    // whole list.
    EXPECT_EQ(selected(), ids({3, 4, 5, 6}));
    press(selectCol(), 5);
    EXPECT_EQ(selected(), ids({3, 4, 6}));
    frame.RefreshData();
    EXPECT_EQ(selected(), ids({3, 4, 6}));
}

TEST_F(MultiSelect, EveryCommandTakesTheFirstSelectedEntryFromItsMenuItem)
{
    QString last;  // "command:VC_JGID" of the last event raised
    auto record = [&](const char *command) {
        // The command name is captured by value because the parameter is gone by the time the
        // handler runs; last is captured by reference so that the test sees what was written.
        return [&last, command](const Variant &id) {
            last = QString::fromLatin1(command) + QLatin1Char(':') + id.elements().value(0).toString();
            return false;
        };
    };
    frame.SetOnOpenNode(record("open"));
    frame.SetOnEditNode(record("edit"));
    frame.SetOnDelNode(record("delete"));
    frame.SetOnVerifyNode(record("verify"));
    frame.SetOnUndoNode(record("undo"));
    frame.SetOnUnVerifyNode(record("unverify"));
    // Review on with both modes, without user names (no host library);
    // the owner that offers review enables its commands.
    setLibrarySearchPath({QStringLiteral(KT_BINARY_DIR "/testlibs/none")}, LibrarySearch::OnlyThesePaths);
    // The destructor puts the search path back even when an assertion ends the test early.
    // Otherwise the path set above would stay in force for the tests that run later in the same
    // process.
    struct ResetSearchPath {
        ~ResetSearchPath() { setLibrarySearchPath({}); }
    } resetSearchPath;
    frame.SetVerifyEnabled(true);
    frame.SetVerifyModes(TBaseListFrame::vmUndo | TBaseListFrame::vmUnVerify);
    for (TAction *a : {frame.acVerify, frame.acUndo, frame.acUnVerify})
        a->SetEnabled(true);
    struct Command {
        const char *name;
        TAction *action;
        TMenuItem *item;
        // Lets the second loop call the handler itself, past an action that is disabled.
        void (TBaseListFrame::*handler)(QObject *);
        bool needsSelection;  // enabled only with a selection
        bool currentWhenEmpty;  // takes the current record without one
    } commands[] = {
        {"open", frame.acOpen, frame.NacOpen, &TBaseListFrame::acOpenExecute, true, true},
        {"edit", frame.acEdit, frame.NacEdit, &TBaseListFrame::acEditExecute, true, true},
        {"delete", frame.acDel, frame.NacDel, &TBaseListFrame::acDelExecute, true, false},
        {"verify", frame.acVerify, frame.NacVerify, &TBaseListFrame::acVerifyExecute, false, false},
        {"undo", frame.acUndo, frame.NacUndo, &TBaseListFrame::acUndoExecute, false, false},
        {"unverify", frame.acUnVerify, frame.NacUnVerify, &TBaseListFrame::acUnVerifyExecute, false, false},
    };
    frame.SetMultiSelect(true);
    press(nameCol(), 5);
    press(nameCol(), 2, Qt::LeftButton, Qt::ControlModifier);
    press(nameCol(), 7, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(selected(), ids({5, 2, 7}));
    ASSERT_EQ(owner.ds.RecNo(), 7);
    for (const Command &c : commands) {
        SCOPED_TRACE(c.name);
        last.clear();
        // Triggering the menu item covers the whole way from the item through its action to the
        // frame's handler. The current record is J07, so the expected J05 can only come from the
        // selection.
        c.item->trigger();
        EXPECT_EQ(last, QString::fromLatin1(c.name) + QStringLiteral(":J05"));
        EXPECT_TRUE(c.action->Enabled());
    }
    EXPECT_EQ(selected(), ids({5, 2, 7}));  // commands leave the selection alone

    // No selection: open and edit are disabled, and their handlers take the
    // current record; the others have no record to work on.
    clickSelectTitle();
    ASSERT_TRUE(selected().isEmpty());
    owner.ds.SetRecNo(3);
    for (const Command &c : commands) {
        SCOPED_TRACE(c.name);
        // An event that is not raised leaves this empty, so a value from the previous command
        // cannot pass for a result.
        last.clear();
        c.item->trigger();
        EXPECT_EQ(c.action->Enabled(), !c.needsSelection);
        // Only the disabled commands are checked here. Verify, undo and unverify stay enabled, and
        // what they do without a selection is checked by the direct call below.
        if (c.needsSelection) {
            EXPECT_EQ(last, QString());
        }
        last.clear();
        (frame.*c.handler)(c.action);
        // Open and edit give 'open:J03' and 'edit:J03', taken from the current record; for the
        // other four the text stays empty because no event is raised.
        EXPECT_EQ(last, c.currentWhenEmpty ? QString::fromLatin1(c.name) + QStringLiteral(":J03") : QString());
    }
}

TEST_F(MultiSelect, DecimalKeysWithSixPlacesNameOneRecordEach)
{
    // Keys 1.000001 .. 1.000008: read through the data set's four-place
    // fields they would all be 1.0000, one NodeID for every record.
    frame.SetLookField(QString());  // the reload takes the first field, K
    frame.SetOnRefresh([](TADODataSet *&d) {
        RecordsetPtr rs = Recordset::create();
        rs->addField(QStringLiteral("K"), FieldType::Decimal, 0, 18, 6);
        rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 20);
        for (int i = 1; i <= 8; ++i)
            rs->appendRow({Variant::fromDecimalText(QStringLiteral("1.00000%1").arg(i)), Variant(QStringLiteral("N%1").arg(i))});
        d->setRecordset(rs);
    });
    frame.RefreshData();
    ASSERT_EQ(frame.LookField(), QStringLiteral("K"));
    frame.RefreshData();
    ASSERT_TRUE(frame.KeysFromRecordset());
    frame.SetMultiSelect(true);
    auto keys = [&] {
        QStringList out;
        for (int i = 0; i < frame.SelectList()->Count(); ++i)
            out << frame.SelectList()->Get(i).toString();
        return out;
    };
    clickSelectTitle();  // clears the current record
    clickSelectTitle();
    EXPECT_EQ(keys().size(), 8);
    press(nameCol(), 3);
    EXPECT_EQ(keys(), QStringList({"1.000003"}));
    press(nameCol(), 5, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(keys(), QStringList({"1.000003", "1.000004", "1.000005"}));
    press(selectCol(), 4);
    EXPECT_EQ(keys(), QStringList({"1.000003", "1.000005"}));
    frame.RefreshData();
    EXPECT_EQ(keys(), QStringList({"1.000003", "1.000005"}));

    // Painted: only those two rows are highlighted and checked.
    const Painted painted = paintGrid(grid());
    EXPECT_EQ(painted.highlighted, (std::set<int>{3, 5}));
    EXPECT_EQ(painted.checked, (std::set<int>{3, 5}));
}
