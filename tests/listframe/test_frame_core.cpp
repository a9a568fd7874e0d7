// The frame's components, its published properties, record identity and
// the reload with its re-find, row fallback, kept sort and cleanup.
#include "ListFrameTestSupport.h"

#include "platform/vcl/Forms.h"

#include <QMetaProperty>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kt;
using namespace kt::test;

// The frame is built without a data set and is not shown, so what is checked here comes from
// construction alone. The action and menu tables are compared index by index, which fixes the
// order as well as the content.
TEST(ListFrameComponents, NamesKindsAndOrder)
{
    TBaseListFrame f;
    EXPECT_EQ(f.size(), QSize(557, 343));
    EXPECT_EQ(f.font().pixelSize(), 13);
    EXPECT_TRUE(f.font().families().contains(QStringLiteral("宋体")));

    // Looking a component up by its object name must give the very pointer held in the public
    // member, so code using either way works on the same object.
    EXPECT_EQ(f.findChild<TDBGridEh *>(QStringLiteral("DBGridEh1")), f.DBGridEh1);
    EXPECT_EQ(f.findChild<TDataSource *>(QStringLiteral("dsData")), f.dsData);
    EXPECT_EQ(f.findChild<TPopupMenu *>(QStringLiteral("PopupMenu1")), f.PopupMenu1);
    EXPECT_EQ(f.findChild<TActionList *>(QStringLiteral("ActionList1")), f.ActionList1);
    ASSERT_NE(f.ImageList, nullptr);
    EXPECT_EQ(f.findChild<QObject *>(QStringLiteral("ImageList")), f.ImageList);
    EXPECT_EQ(f.ImageList->Count(), 31);
    EXPECT_EQ(f.ImageList->Image(30).size(), QSize(36, 34));

    // The grid's settings.
    TDBGridEh *g = f.DBGridEh1;
    EXPECT_EQ(g->Align(), alClient);
    EXPECT_TRUE(g->ReadOnly());
    EXPECT_TRUE(g->Flat());
    EXPECT_EQ(g->DataSource(), f.dsData);
    EXPECT_EQ(g->PopupMenu(), f.PopupMenu1);
    // Options and OptionsEh are compared as whole masks: an extra flag fails just as a missing one
    // does.
    EXPECT_EQ(g->Options(), unsigned(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                                     dgConfirmDelete | dgCancelOnExit));
    EXPECT_EQ(g->OptionsEh(), unsigned(dghFixed3D | dghHighlightFocus | dghClearSelection | dghRowHighlight));
    EXPECT_EQ(g->font().pixelSize(), 13);
    EXPECT_EQ(g->TitleFont().pixelSize(), 13);

    // Actions in their order with caption, image, shortcut, state and hint.
    struct A {
        // Captions are held as UTF-8 bytes, hence fromUtf8 at the comparison; object names are
        // plain ASCII and go through QLatin1String.
        const char *name;
        const char *caption;
        int image, shortCut;
        bool enabled, visible;
    };
    const A actions[] = {
        {"acAdd", "新建", 15, 45, true, true},        {"acOpen", "查看", 17, 13, true, false},
        {"acEdit", "编辑", 8, 0, true, true},         {"acDel", "删除", 0, 46, true, true},
        {"acUndo", "撤销", 0, 0, false, false},       {"acVerify", "复核", 1, 0, false, false},
        {"acUnVerify", "取消复核", 2, 0, false, false}, {"acRefresh", "刷新", 20, 116, true, true},
        {"acFind", "查找", 17, 16454, true, true},     {"acClose", "关闭", 3, 0, true, true},
    };
    // Asserted, not just expected, because the loop indexes the action list up to 9. An action
    // added to the frame itself must be added to the table too.
    ASSERT_EQ(f.ActionList1->ActionCount(), 10);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(actions[i].name);
        TAction *a = f.ActionList1->Actions(i);
        EXPECT_EQ(a->objectName(), QLatin1String(actions[i].name));
        EXPECT_EQ(a->Caption(), QString::fromUtf8(actions[i].caption));
        // The frame has not been shown yet, so its own actions must already carry their caption as
        // hint.
        EXPECT_EQ(a->Hint(), a->Caption());
        EXPECT_EQ(a->ImageIndex(), actions[i].image);
        EXPECT_EQ(a->ShortCut(), actions[i].shortCut);
        EXPECT_EQ(a->Enabled(), actions[i].enabled);
        EXPECT_EQ(a->Visible(), actions[i].visible);
        // Holds for the disabled and hidden actions as well: a list that only switches acVerify on
        // finds its handler in place.
        EXPECT_TRUE(a->HasExecuteHandler());
    }

    // Menu items in their order, their actions and own settings.
    struct M {
        // The caption stands apart from the action because an item may have its own: NacUndo reads
        // 撤回 while acUndo reads 撤销. Separators have a null action and the caption "-".
        const char *name;
        TAction *action;
        const char *caption;
    };
    const M items[] = {
        {"NacOpen", f.acOpen, "查看"},   {"NacVerify", f.acVerify, "复核"}, {"Nac_Sep1", nullptr, "-"},
        {"NacAdd", f.acAdd, "新建"},     {"NacEdit", f.acEdit, "编辑"},     {"NacDel", f.acDel, "删除"},
        {"NacUndo", f.acUndo, "撤回"},   {"Nac_SepCheck", nullptr, "-"},    {"NacUnVerify", f.acUnVerify, "取消复核"},
        {"Nac_Sep2", nullptr, "-"},      {"NacRefresh", f.acRefresh, "刷新"}, {"NacFind", f.acFind, "查找"},
    };
    TMenuItem *root = f.PopupMenu1->Items();
    ASSERT_EQ(root->Count(), 12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(items[i].name);
        TMenuItem *m = root->Items(i);
        EXPECT_EQ(m->objectName(), QLatin1String(items[i].name));
        EXPECT_EQ(m->Action(), items[i].action);
        EXPECT_EQ(m->Caption(), QString::fromUtf8(items[i].caption));
    }
    // The default item is NacOpen even though it is hidden, as the checks below show.
    EXPECT_EQ(root->DefaultItem(), f.NacOpen);
    EXPECT_FALSE(f.Nac_Sep1->Visible());
    EXPECT_FALSE(f.NacOpen->Visible());  // follows the hidden acOpen
    // This shortcut belongs to the item alone: acEdit has 0 in the action table, so the item must
    // not simply mirror its action.
    EXPECT_EQ(f.NacEdit->ShortCut(), 113);
    // The item's differing caption must not have been written back to the action it shares.
    EXPECT_EQ(f.acUndo->Caption(), QStringLiteral("撤销"));
}

// Properties are looked up through the meta-object. Only their relative order counts, so inherited
// properties in front of them or others in between do no harm.
TEST(ListFrameComponents, PublishedPropertiesInOrderWithDefaults)
{
    TBaseListFrame f;
    const char *names[] = {"ID",         "SortEnabled", "FindEnabled",   "ColVisibility", "MultiSelect",
                           "MultiSelectEx", "OnCanSelect", "MultiSelectAction", "LookField", "OnRefresh",
                           "OnAddNode",  "OnEditNode",  "OnDelNode",     "OnOpenNode",    "VerifyEnabled",
                           "VerifyModes", "OnVerifyNode", "OnUndoNode",  "OnUnVerifyNode", "bShowSerialNO"};
    const QMetaObject *mo = f.metaObject();
    // Starts below the lowest valid index, so the first name passes the order check wherever it is
    // found.
    int last = -1;
    for (const char *n : names) {
        SCOPED_TRACE(n);
        const int i = mo->indexOfProperty(n);
        ASSERT_GE(i, 0);
        EXPECT_GT(i, last);
        last = i;
    }
    EXPECT_EQ(f.property("SortEnabled").toBool(), false);
    EXPECT_EQ(f.property("FindEnabled").toBool(), true);
    EXPECT_EQ(f.property("ColVisibility").toBool(), false);
    EXPECT_EQ(f.property("MultiSelect").toBool(), false);
    EXPECT_EQ(f.property("MultiSelectEx").toBool(), false);
    EXPECT_EQ(f.property("VerifyEnabled").toBool(), false);
    EXPECT_EQ(f.VerifyModes(), TBaseListFrame::TVerifyModes(TBaseListFrame::vmUnVerify));
    EXPECT_EQ(f.property("bShowSerialNO").toBool(), false);
    EXPECT_EQ(f.SelectList(), nullptr);
    EXPECT_FALSE(f.KeysFromRecordset());

    // Events can be assigned by name too.
    bool called = false;
    // The lambda is wrapped in TRefreshEvent first, since the variant must hold the property's own
    // type; a bare lambda would be stored as another type. The result of setProperty is not looked
    // at: the flag set by the reload proves that the handler arrived.
    f.setProperty("OnRefresh", QVariant::fromValue(TRefreshEvent([&](TADODataSet *&) { called = true; })));
    f.RefreshData();
    EXPECT_TRUE(called);

    // FindEnabled is whether acFind has its execute handler.
    f.SetFindEnabled(false);
    EXPECT_FALSE(f.acFind->HasExecuteHandler());
    f.SetFindEnabled(true);
    EXPECT_TRUE(f.acFind->HasExecuteHandler());
}

// Showing the frame fills in the hint of an action that has none and leaves a hint set by hand
// alone. The captions must therefore be set before show().
TEST(ListFrameComponents, ActionsOfADerivedListShowTheirCaptionAsHint)
{
    TBaseListFrame f;
    auto *extra = new TAction(f.ActionList1);
    extra->SetCaption(QStringLiteral("导出"));
    auto *withHint = new TAction(f.ActionList1);
    withHint->SetCaption(QStringLiteral("打印"));
    withHint->SetHint(QStringLiteral("打印列表"));
    f.show();
    EXPECT_EQ(extra->Hint(), QStringLiteral("导出"));
    EXPECT_EQ(withHint->Hint(), QStringLiteral("打印列表"));
}

namespace {

// A derived list that adds its own pop-up items, as the subject list does.
class ListWithItems : public TBaseListFrame {
public:
    // The base constructor has already filled the menu when this body runs, which is why these
    // items land behind the frame's own.
    ListWithItems()
    {
        acExport = new TAction(ActionList1);
        acExport->SetCaption(QStringLiteral("导出"));
        // A null action asks for a separator, which gets the caption "-"; with an action the item
        // takes the action's caption.
        separator = AddPopupItem("Nac_SepExport", nullptr);
        export_ = AddPopupItem("NacExport", acExport);
    }
    TAction *acExport;
    TMenuItem *separator, *export_;
};

}  // namespace

TEST(ListFrameComponents, ADerivedListAddsPopupItemsAfterTheFramesOwn)
{
    ListWithItems f;
    TMenuItem *root = f.PopupMenu1->Items();
    // Positions are counted from the end, so the test keeps working when the frame gains items of
    // its own.
    const int n = root->Count();
    ASSERT_GE(n, 2);
    EXPECT_EQ(root->Items(n - 2), f.separator);
    EXPECT_EQ(root->Items(n - 1), f.export_);
    EXPECT_EQ(f.separator->objectName(), QStringLiteral("Nac_SepExport"));
    EXPECT_EQ(f.separator->Caption(), QStringLiteral("-"));
    EXPECT_EQ(f.separator->Action(), nullptr);
    EXPECT_EQ(f.findChild<TMenuItem *>(QStringLiteral("NacExport")), f.export_);
    EXPECT_EQ(f.export_->Action(), f.acExport);
    EXPECT_EQ(f.export_->Caption(), QStringLiteral("导出"));
    // The frame's own separators are made the same way.
    EXPECT_EQ(f.Nac_Sep2->Caption(), QStringLiteral("-"));
    EXPECT_EQ(root->IndexOf(f.Nac_Sep2) + 1, root->IndexOf(f.NacRefresh));
}

// Commas and bars become semicolons, outer blanks are trimmed, and one separator is dropped at
// each end. Only one: ";;VC_JGID" keeps a semicolon and so yields an empty first field. Blanks
// beside an inner separator stay in the text but are trimmed from the field names.
TEST(ListFrameIdentity, LookFieldNormalisedAndSplit)
{
    struct Case {
        const char *text;
        const char *value;
        QStringList fields;
    } cases[] = {
        {",VC_JGID|L_ZTBH,", "VC_JGID;L_ZTBH", {"VC_JGID", "L_ZTBH"}},
        {"VC_JGID,L_ZTBH", "VC_JGID;L_ZTBH", {"VC_JGID", "L_ZTBH"}},
        {"VC_JGID|L_ZTBH", "VC_JGID;L_ZTBH", {"VC_JGID", "L_ZTBH"}},
        {";VC_JGID;L_ZTBH;", "VC_JGID;L_ZTBH", {"VC_JGID", "L_ZTBH"}},
        {"VC_JGID,L_ZTBH,", "VC_JGID;L_ZTBH", {"VC_JGID", "L_ZTBH"}},
        {";;VC_JGID", ";VC_JGID", {"", "VC_JGID"}},
        {"  VC_JGID \t", "VC_JGID", {"VC_JGID"}},
        {"VC_JGID ; L_ZTBH", "VC_JGID ; L_ZTBH", {"VC_JGID", "L_ZTBH"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new frame for each case, because key names from an earlier text can outlive it, as the
        // end of this test shows.
        TBaseListFrame f;
        f.SetLookField(QString::fromUtf8(c.text));
        EXPECT_EQ(f.LookField(), QString::fromUtf8(c.value));
        EXPECT_EQ(f.LookFields(), c.fields);
    }

    // An empty text keeps the key field names for the next reload.
    TBaseListFrame f;
    f.SetLookField(QStringLiteral("A;B"));
    // Two blanks trim to nothing, so this takes the path of an empty text: LookField is cleared
    // while LookFields still holds A and B.
    f.SetLookField(QStringLiteral("  "));
    EXPECT_EQ(f.LookField(), QString());
    EXPECT_EQ(f.LookFields(), QStringList({"A", "B"}));
}

// A key of several fields gives an array in the order of LookField, here J03 and 1 for record 3; a
// key of one field gives the bare value.
TEST(ListFrameIdentity, NodeIdsSingleAndComposite)
{
    Owner o;
    o.rows = eightRows();
    TBaseListFrame f;
    o.attach(f, QStringLiteral(",VC_JGID|L_ZTBH,"));
    f.RefreshData();
    o.ds.SetRecNo(3);
    const Variant id = f.CurrentNodeID();
    ASSERT_TRUE(id.isArray());
    ASSERT_EQ(id.count(), 2);
    EXPECT_EQ(id.at(0), Variant("J03"));
    EXPECT_EQ(id.at(1), Variant(1));
    // BuildNodeID reads from whichever source is passed, the other being null; both stand on
    // record 3 here and must give the same id.
    EXPECT_EQ(f.BuildNodeID(&o.ds, nullptr), id);
    EXPECT_EQ(f.BuildNodeID(nullptr, o.ds.Recordset().get()), id);

    f.SetLookField(QStringLiteral("VC_JGID"));
    EXPECT_EQ(f.CurrentNodeID(), Variant("J03"));
    f.SetLookField(QStringLiteral("VC_JGID"));  // the same text again: nothing changes
    EXPECT_EQ(f.LookFields(), QStringList({"VC_JGID"}));

    // No data set, a closed one, or an empty LookField: Null.
    f.SetLookField(QString());
    EXPECT_TRUE(f.CurrentNodeID().isNull());
    TBaseListFrame g;
    EXPECT_TRUE(g.CurrentNodeID().isNull());
}

namespace {

// Reaches the NodeID of a record by its number, as the painting reads it.
class KeyedFrame : public TBaseListFrame {
public:
    using TBaseListFrame::NodeIDAtRecNo;
};

}  // namespace

TEST(ListFrameIdentity, EveryWayOfReadingAKeyGivesTheSameNodeId)
{
    // The current record's NodeID (from the data set and from the
    // recordset), and a record's by its number without moving the cursor,
    // agree on every record; a missing key field raises for the current
    // record and is Null for a painted one.
    const struct {
        // The third key lists its fields in another order than the table, so ids built in table
        // order would not pass unnoticed.
        const char *lookField;
        bool missing;
    } cases[] = {
        {"VC_JGID", false},
        {",VC_JGID|L_ZTBH,", false},
        {"L_ZTBH;VC_JGMC;VC_JGID", false},
        {"NOPE", true},
        {"VC_JGID;NOPE", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lookField);
        Owner o;
        o.rows = eightRows();
        KeyedFrame f;
        // A key that names a missing field is refused by a reload; it comes
        // after one.
        o.attach(f, QStringLiteral("VC_JGID"));
        f.RefreshData();
        f.SetLookField(QString::fromLatin1(c.lookField));
        for (int recNo = 1; recNo <= o.ds.RecordCount(); ++recNo) {
            SCOPED_TRACE(recNo);
            o.ds.SetRecNo(recNo);
            if (c.missing) {
                EXPECT_TRUE(f.NodeIDAtRecNo(recNo).isNull());
                EXPECT_THROW(f.BuildNodeID(&o.ds, nullptr), EListFrameError);
                EXPECT_THROW(f.BuildNodeID(nullptr, o.ds.Recordset().get()), EListFrameError);
                continue;
            }
            const Variant id = f.BuildNodeID(&o.ds, nullptr);
            // Without this check two Null ids would compare equal and the agreement below would
            // prove nothing.
            EXPECT_FALSE(id.isEmptyOrNull());
            EXPECT_EQ(f.BuildNodeID(nullptr, o.ds.Recordset().get()), id);
            EXPECT_EQ(f.CurrentNodeID(), id);
            // Read from another record: the cursor is not where it reads.
            o.ds.SetRecNo(recNo == 1 ? 2 : 1);
            EXPECT_EQ(f.NodeIDAtRecNo(recNo), id);
        }
        // Record numbers run from 1 to RecordCount; the numbers just outside give Null instead of
        // raising.
        EXPECT_TRUE(f.NodeIDAtRecNo(0).isNull());
        EXPECT_TRUE(f.NodeIDAtRecNo(o.ds.RecordCount() + 1).isNull());
    }
}

// With no key given, the reload adopts the first field of the records it received and stores it in
// LookField, so later ids work without further setup.
TEST(ListFrameIdentity, FirstFieldTakenAsKeyAtFirstReload)
{
    Owner o;
    o.rows = eightRows();
    TBaseListFrame f;
    o.attach(f, QString());
    f.RefreshData();
    EXPECT_EQ(f.LookField(), QStringLiteral("VC_JGID"));
    o.ds.SetRecNo(2);
    EXPECT_EQ(f.CurrentNodeID(), Variant("J02"));
}

TEST(ListFrameReload, RefindsAnEditedRecordThatMoved)
{
    Owner o;
    o.rows = eightRows();
    TBaseListFrame f;
    o.attach(f);
    f.RefreshData();
    o.ds.SetRecNo(2);
    ASSERT_EQ(currentId(o.ds), QStringLiteral("J02"));
    // The edit renames J02 so that it sorts last.
    o.rows[o.indexOf(QStringLiteral("J02"))].name = QStringLiteral("Z");
    // The id leads, not the row: J02 was at row 2 and must be found again at row 8, where its new
    // name puts it.
    f.ReloadData(nodeId(QStringLiteral("J02")));
    // One call for the first load and one for the reload: finding the record again must not fetch
    // the data a second time.
    EXPECT_EQ(o.refreshes, 2);
    EXPECT_EQ(o.ds.RecNo(), 8);
    EXPECT_EQ(currentId(o.ds), QStringLiteral("J02"));
    // Case does not matter when locating.
    f.ReloadData(nodeId(QStringLiteral("j05")));
    EXPECT_EQ(currentId(o.ds), QStringLiteral("J05"));
}

// When the id is no longer found, ReloadData goes to the row number held before the reload,
// limited to the new record count.
TEST(ListFrameReload, FallsBackToTheRowPositionAfterADelete)
{
    Owner o;
    o.rows = eightRows();
    TBaseListFrame f;
    o.attach(f);
    f.RefreshData();

    o.ds.SetRecNo(5);
    o.rows.removeAt(o.indexOf(QStringLiteral("J05")));
    f.ReloadData(nodeId(QStringLiteral("J05")));
    EXPECT_EQ(o.ds.RecordCount(), 7);
    // J05 left row 5 and J06 moved up into it, so the same row number now shows the next record.
    EXPECT_EQ(o.ds.RecNo(), 5);
    EXPECT_EQ(currentId(o.ds), QStringLiteral("J06"));

    o.rows = eightRows();
    f.RefreshData();
    o.ds.SetRecNo(8);
    o.rows.removeAt(o.indexOf(QStringLiteral("J08")));
    f.ReloadData(nodeId(QStringLiteral("J08")));
    // Row 8 no longer exists among seven records, so the last one is taken.
    EXPECT_EQ(o.ds.RecNo(), 7);
    EXPECT_EQ(currentId(o.ds), QStringLiteral("J07"));

    o.rows = {eightRows().first()};
    f.RefreshData();
    o.rows.clear();
    // With no records left there is neither an id nor a row to go to; the reload must still
    // finish, leaving a Null id.
    f.ReloadData(nodeId(QStringLiteral("J01")));
    EXPECT_TRUE(o.ds.IsEmpty());
    EXPECT_TRUE(f.CurrentNodeID().isNull());
}

// RefreshData looks for the current record by its id, as ReloadData does with the id it is given,
// but has no fallback to the row.
TEST(ListFrameReload, RefreshKeepsTheCurrentRecordButNoRowPosition)
{
    Owner o;
    o.rows = eightRows();
    TBaseListFrame f;
    o.attach(f);
    f.RefreshData();
    o.ds.SetRecNo(4);
    o.rows[o.indexOf(QStringLiteral("J04"))].name = QStringLiteral("A0");  // moves to the top
    f.RefreshData();
    EXPECT_EQ(currentId(o.ds), QStringLiteral("J04"));
    EXPECT_EQ(o.ds.RecNo(), 1);

    // The current record is gone: no row position was remembered, the data
    // set stays where its reload left it (the first record).
    o.ds.SetRecNo(6);
    // The id is read from the data set because the rename above has shifted the order, so row 6
    // cannot be assumed to hold J06.
    const QString gone = currentId(o.ds);
    o.rows.removeAt(o.indexOf(gone));
    f.RefreshData();
    // Seven records remain, so a fallback to the row would give 6; landing on 1 tells the two
    // behaviours apart.
    EXPECT_EQ(o.ds.RecNo(), 1);
}

TEST(ListFrameReload, SortKeptAcrossARefreshWhenSortEnabled)
{
    Owner o;
    o.rows = eightRows();
    TBaseListFrame f;
    o.attach(f);
    f.SetSortEnabled(true);
    f.RefreshData();
    f.SortGridByField(f.DBGridEh1, QStringLiteral("VC_JGID"));
    f.SortGridByField(f.DBGridEh1, QStringLiteral("VC_JGID"));  // again: descending
    EXPECT_EQ(o.ds.Sort(), QStringLiteral("VC_JGID DESC"));
    // In descending order the third record is J06. After the refresh it must be current again,
    // which needs the sort and the search by id to work together on the new records.
    o.ds.SetRecNo(3);
    const QString current = currentId(o.ds);
    f.RefreshData();
    EXPECT_EQ(o.ds.Sort(), QStringLiteral("VC_JGID DESC"));
    EXPECT_EQ(idsInOrder(o.ds).first(), QStringLiteral("J08"));
    EXPECT_EQ(currentId(o.ds), current);

    // Without SortEnabled the reload brings the server's order back.
    TBaseListFrame g;
    Owner p;
    p.rows = eightRows();
    // Renamed to Z, J01 comes last in the server's order but first when sorted by VC_JGID, so the
    // last row shows which order is in force.
    p.rows[0].name = QStringLiteral("Z");
    p.attach(g);
    g.RefreshData();
    p.ds.SetSort(QStringLiteral("VC_JGID ASC"));
    g.RefreshData();
    EXPECT_TRUE(p.ds.Sort().isEmpty());
    EXPECT_EQ(idsInOrder(p.ds).last(), QStringLiteral("J01"));
}

TEST(ListFrameReload, NoOnRefreshDoesNothing)
{
    Owner o;
    o.rows = eightRows();
    TBaseListFrame f;
    // The data set is bound by hand, without attach, so that the frame has no OnRefresh handler.
    f.dsData->SetDataSet(&o.ds);
    f.RefreshData();
    EXPECT_FALSE(o.ds.Active());
}

// The handler gets the data set by reference and may replace it; the frame then has to bind its
// data source, and through it the grid, to the one handed back.
TEST(ListFrameReload, OnRefreshMayHandBackAnotherDataSet)
{
    Owner a, b;
    a.rows = eightRows();
    b.rows = eightRows().mid(0, 3);
    TBaseListFrame f;
    a.attach(f);
    f.RefreshData();
    f.SetOnRefresh([&](TADODataSet *&d) {
        d = nullptr;
        b.serve(d);  // binds and hands back b's data set
    });
    f.RefreshData();
    EXPECT_EQ(f.dsData->DataSet(), &b.ds);
    EXPECT_EQ(f.DBGridEh1->DataSet(), &b.ds);
    // The data set given up is not left with its display updates suspended.
    EXPECT_FALSE(a.ds.ControlsDisabled());
    EXPECT_FALSE(b.ds.ControlsDisabled());
}

// Covers two points of failure: the handler itself throwing, and the key check that comes after
// records were delivered. Both must pass the exception on and still undo the hourglass and the
// suspended updates.
TEST(ListFrameReload, FailureRestoresCursorAndDisplayUpdates)
{
    Owner o;
    o.rows = eightRows();
    TBaseListFrame f;
    o.attach(f);
    f.RefreshData();
    f.SetOnRefresh([](TADODataSet *&) { throw std::runtime_error("服务器连接失败"); });
    EXPECT_EQ(Screen()->Cursor(), crDefault);
    try {
        f.RefreshData();
        ADD_FAILURE() << "the failure must reach the caller";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "服务器连接失败");
    }
    EXPECT_EQ(Screen()->Cursor(), crDefault);
    EXPECT_FALSE(o.ds.ControlsDisabled());

    // A key field the data set lacks is the field-not-found failure.
    o.attach(f, QStringLiteral("VC_JGID;NO_SUCH"));
    try {
        f.RefreshData();
        ADD_FAILURE() << "a missing key field must fail";
    } catch (const EListFrameError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Field 'NO_SUCH' not found"));
    }
    EXPECT_EQ(Screen()->Cursor(), crDefault);
    EXPECT_FALSE(o.ds.ControlsDisabled());
}

TEST(ListFrameReload, HourglassWhileOnRefreshRuns)
{
    Owner o;
    o.rows = eightRows();
    TBaseListFrame f;
    o.attach(f);
    f.RefreshData();
    // Both variables start at the values that would fail the checks, so a handler that never ran
    // cannot pass.
    TCursor during = crDefault;
    bool suspended = false;
    f.SetOnRefresh([&](TADODataSet *&d) {
        during = Screen()->Cursor();
        // The handler dereferences d, relying on the data set already being bound by the earlier
        // load.
        suspended = d->ControlsDisabled();
        o.serve(d);
    });
    f.RefreshData();
    EXPECT_EQ(during, crHourGlass);
    EXPECT_TRUE(suspended);
    EXPECT_EQ(Screen()->Cursor(), crDefault);
    EXPECT_FALSE(o.ds.ControlsDisabled());
}

namespace {
// A table whose keys need the recordset: a hidden key column, or a decimal
// with six places.
RecordsetPtr keyedRecordset(bool hiddenKey, int scale)
{
    RecordsetPtr rs = Recordset::create();
    FieldInfo key;
    key.name = QStringLiteral("K");
    if (scale > 0) {
        key.type = FieldType::Decimal;
        key.precision = 18;
        key.numericScale = scale;
    } else {
        key.type = FieldType::WString;
        key.definedSize = 10;
    }
    key.attributes = FieldAttr::MayBeNull | FieldAttr::IsNullable | (hiddenKey ? FieldAttr::Hidden : 0u);
    rs->addField(key);
    rs->addField(QStringLiteral("NAME"), FieldType::WString, 20);
    for (int i = 1; i <= 5; ++i) {
        const Variant k = scale > 0 ? Variant::fromDecimalText(QStringLiteral("1.00000%1").arg(i))
                                    : Variant(QStringLiteral("K%1").arg(i));
        // Names run against the keys: i = 1 gives n5 and i = 5 gives n1. Sorting by NAME thus
        // reverses the records, and a row number alone cannot stand in for the key.
        rs->appendRow({k, Variant(QStringLiteral("n%1").arg(6 - i))});
    }
    return rs;
}
}  // namespace

// Keys are read from the recordset when LookField names a hidden field, or when the key is a
// decimal with six places; four places do not need it. With an empty LookField the six-place key
// still counts, whereas the hidden one does not, although its id is read correctly all the same.
TEST(ListFrameIdentity, KeysFromRecordsetDecidedAndReadThroughAClone)
{
    struct Case {
        bool hidden;
        int scale;
        const char *look;
        bool expected;
    } cases[] = {
        {false, 0, "K", false}, {true, 0, "K", true}, {false, 6, "K", true},
        {false, 4, "K", false}, {false, 6, "", true}, {true, 0, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hidden << " " << c.scale << " '" << c.look << "'");
        TADODataSet ds;
        TBaseListFrame f;
        f.dsData->SetDataSet(&ds);
        f.SetLookField(QString::fromUtf8(c.look));
        // Each reload gets a newly built recordset, so the record has to be found by the value of
        // its key and not by anything kept from the old one.
        f.SetOnRefresh([&](TADODataSet *&d) { d->setRecordset(keyedRecordset(c.hidden, c.scale)); });
        f.RefreshData();
        EXPECT_EQ(f.KeysFromRecordset(), c.expected);

        // The NodeID of the current record, also in a sorted view; the data
        // set's cursor stays where it was.
        ds.SetSort(QStringLiteral("NAME"));
        // Sorted by NAME, record 2 is n2 with K4 or 1.000004. Unsorted, record 2 would be n4 with
        // K2 or 1.000002, so reading by the wrong order shows up at once.
        ds.SetRecNo(2);  // n2 = the fourth key
        const Variant id = f.CurrentNodeID();
        // Reading the key from the recordset must not move the record the user stands on.
        EXPECT_EQ(ds.RecNo(), 2);
        const Variant expected = c.scale > 0 ? Variant::fromDecimalText(QStringLiteral("1.000004"))
                                             : Variant(QStringLiteral("K4"));
        EXPECT_EQ(id, expected);
        f.ReloadData(id);
        // SortEnabled is off, so the reload drops the sort and the record moves to row 4; its name
        // is checked instead of its number. The decimal keys differ only in the sixth place, so a
        // search with fewer places could stop at the wrong record.
        EXPECT_EQ(ds.FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("n2"));
    }
}
