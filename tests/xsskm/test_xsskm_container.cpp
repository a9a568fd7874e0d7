// The container window made through Show_XSSKM against the embedded server
// and its demo data: the page's parameter document, the account-set switch
// and message 1594, the tool bar, the rights of single selection, the
// host interface and the tree.
#include "XsskmTestSupport.h"

#include "libraries/ktbeLib/Ktexportutils.h"

#include <QImage>
#include <QToolBar>

using namespace kt;
using namespace kt::test;

namespace {

// Derives from the shared fixture only to give these tests a suite name of their own. gtest builds
// a new fixture object for each test, so each has its own temporary folder and demo.db, and a
// record deleted by one test is still there for the next.
class XsskmContainer : public XsskmWindowTest {};

// Reads a parameter document into a map, so that callers compare names and values without
// depending on the order of the attributes. It uses EXPECT rather than ASSERT because gtest's
// fatal assertions work only in functions returning void. After a failed parse the root node is
// null, the loop does not run and the map comes back empty.
QMap<QString, QString> rootAttributes(const QString &xml)
{
    QMap<QString, QString> out;
    pugi::xml_document d;
    EXPECT_TRUE(d.load_string(xml.toUtf8().constData())) << xml.toStdString();
    EXPECT_STREQ(d.document_element().name(), "param");
    for (pugi::xml_attribute a = d.document_element().first_attribute(); a; a = a.next_attribute())
        out.insert(QString::fromUtf8(a.name()), QString::fromUtf8(a.value()));
    return out;
}

}  // namespace

TEST_F(XsskmContainer, LayoutToolBarAndTreeAsTheHostShowsIt)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("FrmXSSKM"));
    EXPECT_EQ(w->size(), QSize(1044, 529));
    EXPECT_TRUE(w->Panel1->isHidden());
    // Buttons in order with their captions.
    QStringList captions;
    for (QToolButton *b : {w->BtnOpen, w->btnAdd, w->btnEdit, w->btnDel, w->btnRefresh, w->btnExcel, w->btnPrint,
                           w->btnClose})
        captions << b->text();
    EXPECT_EQ(captions, (QStringList{"查看", "新建", "编辑", "删除", "刷新", "导出", "打印", "关闭"}));
    EXPECT_EQ(w->BtnOpen->size(), QSize(43, 54));
    EXPECT_EQ(w->btn1->width(), 8);

    // One page, selected, that cannot collapse; its frame fills the area
    // below the tool bar and the account-set panel.
    ASSERT_EQ(w->tvYwlb->topLevelItemCount(), 1);
    EXPECT_EQ(w->tvYwlb->topLevelItem(0)->text(0), QStringLiteral("销售商科目"));
    TYwlbNode *node = w->SelectedNode();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->FYwlb, 1);
    EXPECT_EQ(node->FShowFunc, &SHOW_XSSKM_List);
    w->tvYwlb->collapseItem(node);
    EXPECT_TRUE(node->isExpanded());
    TFramXSSKM_List *list = listOf(w);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->objectName(), QString());
    EXPECT_EQ(list->parentWidget(), w);
    // QRect::bottom() is top + height - 1, the last row inside the panel, so the frame must start
    // one row further down to touch it without a gap or an overlap.
    EXPECT_EQ(list->geometry().top(), w->Panel2->geometry().bottom() + 1);
    EXPECT_EQ(list->width(), w->width());

    // Buttons run the page's actions; print stays on the window's own.
    EXPECT_EQ(w->BtnOpen->defaultAction(), list->acOpen);
    EXPECT_EQ(w->btnDel->defaultAction(), list->acDel);
    EXPECT_EQ(w->btnRefresh->defaultAction(), list->acRefresh);
    EXPECT_EQ(w->btnExcel->defaultAction(), list->actExcel);
    EXPECT_EQ(list->actExcel->ImageIndex(), 9);
    EXPECT_EQ(w->btnPrint->defaultAction(), w->PrintAction());
    EXPECT_EQ(w->PrintAction()->objectName(), QStringLiteral("actReportPrint"));
    EXPECT_EQ(w->PrintAction()->Hint(), QStringLiteral("打印|打印预览"));
    EXPECT_EQ(w->ExportAction()->objectName(), QStringLiteral("actExportExcel"));
    EXPECT_EQ(w->PrintAction()->Source(), list);
    EXPECT_EQ(w->PrintAction()->Title(), QStringLiteral("销售商科目"));

    // The host interface.
    auto *iface = qobject_cast<IModuleForm *>(static_cast<QObject *>(w));
    // The interface is asked for at run time through a plain QObject pointer, so the check does
    // not lean on the compile-time type of the window.
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->HostQuery(), 0);
    // A QPointer turns null when its object is destroyed. The raw pointer `list` must not be used
    // once RebuildTree has run, which is why the later lines ask listOf(w) again.
    QPointer<TBaseListFrame> before = list;
    iface->RebuildTree();
    // Objects released with deleteLater go when their DeferredDelete event is delivered, and no
    // event loop does that here. Passing nullptr delivers such events for all receivers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull()) << "the earlier build's frame is freed";
    ASSERT_TRUE(listOf(w));
    EXPECT_EQ(w->btnDel->defaultAction(), listOf(w)->acDel);
}

// Follows one window from no choice, through account set 1001, to "全部", whose value in the combo
// is -1. The list's contents are compared with what serverList gets straight from the server, so
// the expected row counts are not written down here.
TEST_F(XsskmContainer, NothingLoadsUntilAnAccountSetIsPickedThenTheDocumentNamesIt)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    QString params;
    // With nothing picked the function must answer false and leave the text empty; the inactive
    // dataset below shows that no list was loaded in that state.
    EXPECT_FALSE(TFrmXSSKM::GetListParams(w, params));
    EXPECT_TRUE(params.isEmpty());
    EXPECT_FALSE(list->ADODataSet1->Active());
    EXPECT_FALSE(list->acAdd->Enabled());
    EXPECT_FALSE(list->actExcel->Enabled());

    // The user picks 1001 with the keyboard: "全部" first, then 1001.
    w->cbZtbh->setFocus();
    QTest::keyClick(w->cbZtbh, Qt::Key_Down);
    QTest::keyClick(w->cbZtbh, Qt::Key_Down);
    runIdleUpdates();
    ASSERT_EQ(w->cbZtbh->Value(), QStringLiteral("1001"));
    ASSERT_TRUE(TFrmXSSKM::GetListParams(w, params));
    // The whole map is compared, so an extra attribute fails the test just as a missing one does.
    EXPECT_EQ(rootAttributes(params), (QMap<QString, QString>{{"FundID", "1001"}, {"ywlb", "1"}}));

    RecordsetPtr expected = serverList(QStringLiteral("1001"));
    ASSERT_TRUE(expected);
    // Guards the checks that follow: with no rows at all, the equal counts and the loop over the
    // records would pass without proving anything.
    ASSERT_GT(expected->recordCount(), 3);
    ASSERT_TRUE(list->ADODataSet1->Active());
    EXPECT_EQ(list->ADODataSet1->RecordCount(), expected->recordCount());
    TField *ztbh = list->ADODataSet1->FieldByName(QStringLiteral("L_ZTBH"));
    // Record numbers run from 1 to RecordCount inclusive, while the field is addressed by its
    // index. ASSERT ends the test at the first foreign row instead of reporting them all.
    for (int r = 1; r <= list->ADODataSet1->RecordCount(); ++r)
        ASSERT_EQ(list->ADODataSet1->ValueAt(r, ztbh->Index()).toInt(), 1001);
    EXPECT_TRUE(list->acAdd->Enabled());
    EXPECT_TRUE(list->actExcel->Enabled());
    EXPECT_TRUE(list->acEdit->Enabled());
    EXPECT_TRUE(list->acDel->Enabled());

    // "全部" lists every account set the user may see.
    pick(w, QStringLiteral("-1"));
    EXPECT_EQ(list->ADODataSet1->RecordCount(), serverList(QStringLiteral("-1"))->recordCount());
    EXPECT_FALSE(list->acAdd->Enabled()) << "no account set to add to";
    EXPECT_EQ(m_boxes.count(), 0);
}

TEST_F(XsskmContainer, Message1594WithParameter9999ChoosesTheAccountSetAndReloads)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("1001"));
    // Kept for the end of the test: the last case returns to 1001, and the list must then have as
    // many rows as it has now.
    const int rows1001 = list->ADODataSet1->RecordCount();

    // The cases share one window and depend on their order, since each starts from the account set
    // the one before left. From 1001 the first goes to 1002, the second and third must stay there,
    // and the fourth returns to 1001.
    struct Case {
        qintptr wParam, lParam;
        const char *expectedBook;
        bool told;
    } cases[] = {
        {9999, 1002, "1002", false},
        {1, 1003, "1002", false},     // another first parameter: nothing happens
        {9999, 424242, "1002", true}, // a code that is not offered: said, and the account set stays
        {9999, 1001, "1001", false},
    };
    for (const Case &c : cases) {
        // The presenter keeps counting over the whole test, so the count is taken before sending
        // and only the difference is judged: one more box for 424242, none for the other cases.
        const int boxes = m_boxes.count();
        TKtWindowMessage msg(WM_KT_SELECTBOOK, c.wParam, c.lParam);
        // sendEvent delivers directly and returns after the handler has run. The message can
        // therefore live on the stack, and its effects can be checked at once, with no wait.
        QCoreApplication::sendEvent(w, &msg);
        SCOPED_TRACE(c.lParam);
        EXPECT_EQ(w->cbZtbh->Value(), QString::fromLatin1(c.expectedBook));
        ASSERT_EQ(m_boxes.count(), boxes + (c.told ? 1 : 0));
        if (c.told) {
            EXPECT_EQ(m_boxes.last().text, QStringLiteral("账套%1不存在或您没有查看权限").arg(c.lParam));
        }
        const QString book = QString::fromLatin1(c.expectedBook);
        if (!book.isEmpty()) {
            ASSERT_TRUE(list->ADODataSet1->Active());
            EXPECT_EQ(list->ADODataSet1->RecordCount(), serverList(book)->recordCount());
            TField *f = list->ADODataSet1->FieldByName(QStringLiteral("L_ZTBH"));
            EXPECT_EQ(f->AsString(), book);
        }
    }
    EXPECT_EQ(list->ADODataSet1->RecordCount(), rows1001);
}

TEST_F(XsskmContainer, ColumnsShowTheAccountSetWithItsCodeAndTheVenueAsText)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("1001"));
    TDBGridColumnsEh *cols = list->DBGridEh1->Columns();
    ASSERT_EQ(cols->Count(), 5);
    struct Col {
        const char *field, *title;
        int width;
        Qt::Alignment align;
    } expected[] = {{"L_ZTBH", "账套", 200, Qt::AlignLeft},
                    {"VC_JGID", "机构编号", 80, Qt::AlignLeft},
                    {"VC_JGMC", "机构名称", 120, Qt::AlignLeft},
                    {"L_SCLB", "销售商清算点", 120, Qt::AlignHCenter},
                    {"VC_CODE", "科目编码", 80, Qt::AlignLeft}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cols->Items(i)->FieldName(), QLatin1String(expected[i].field));
        EXPECT_EQ(cols->Items(i)->Title()->Caption(), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(cols->Items(i)->Width(), expected[i].width);
        EXPECT_EQ(cols->Items(i)->Alignment(), expected[i].align);
    }
    EXPECT_TRUE(list->SortEnabled());
    // A record is identified by two fields together, VC_JGID and L_ZTBH. The delete test below
    // uses the same pair, in the same order, to look for the deleted record.
    EXPECT_EQ(list->LookField(), QStringLiteral("VC_JGID;L_ZTBH"));
    EXPECT_FALSE(list->acFind->Visible());
    EXPECT_FALSE(list->acFind->Enabled());
    EXPECT_EQ(list->acFind->ShortCut(), 0);
    EXPECT_FALSE(list->FindEnabled());
    EXPECT_EQ(list->NacUnVerify->Action(), nullptr);
    EXPECT_EQ(list->acUndo->Caption(), QStringLiteral("撤回"));
    EXPECT_TRUE(list->acOpen->Visible());

    // The venue shows its name for each code; the account set its code and
    // name as the server names it.
    TADODataSet *ds = list->ADODataSet1;
    const int sclb = ds->FieldByName(QStringLiteral("L_SCLB"))->Index();
    // The position in this list is the code: 0 gives 无, 1 gives 上海 and 2 gives 深圳. QStringList::at
    // needs an index within the list, so the demo data must hold no other code.
    const QStringList names{"无", "上海", "深圳"};
    // Collects the codes met, so that the size check after the loop proves all three names were
    // exercised. If the demo rows had a single venue, the loop alone would still pass.
    QSet<qint64> seen;
    for (int r = 1; r <= ds->RecordCount(); ++r) {
        const qint64 v = ds->ValueAt(r, sclb).toInt();
        seen.insert(v);
        ASSERT_EQ(cols->Items(3)->DisplayText(r), names.at(int(v)));
        ASSERT_EQ(cols->Items(0)->DisplayText(r), QStringLiteral("1001_青松稳健增长基金"));
    }
    EXPECT_EQ(seen.size(), 3);
}

TEST_F(XsskmContainer, RightsOfSingleSelectionFollowTheRecordsAccountSet)
{
    // clerk: edit but no delete on 1001, 1002, 2001; both on 1003.
    ktbeDisconnect();
    connectAs(QStringLiteral("clerk"), QStringLiteral("demo-clerk"));
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    struct Case {
        const char *book;
        bool add, edit, del;
    } cases[] = {{"1001", true, true, false}, {"1003", true, true, true}, {"2001", true, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.book);
        pick(w, QString::fromLatin1(c.book));
        // Edit and delete apply to the current record, so the list must have one; otherwise a
        // disabled action could come from an empty list rather than from a missing right.
        ASSERT_GT(list->ADODataSet1->RecordCount(), 0);
        EXPECT_EQ(list->acAdd->Enabled(), c.add);
        EXPECT_EQ(list->acEdit->Enabled(), c.edit);
        EXPECT_EQ(list->acDel->Enabled(), c.del);
        EXPECT_EQ(w->btnDel->isEnabled(), c.del);
        // The same variable goes through three calls, so a refusal has to clear what the call
        // before put in. On 1001 "Edit" fills it and "DELETE" must leave it null; on 1003 "DELETE"
        // fills it and "verify" must empty it.
        Variant sel;
        // The name of the right is given here as "Edit" and "DELETE" and in other tests in lower
        // case, so its case must not matter. A granted selection is an array of two: the number of
        // records, then the identity of the current one.
        w->GrantedSelection(list, sel, QStringLiteral("Edit"));
        ASSERT_TRUE(sel.isArray());
        EXPECT_EQ(sel.count(), 2);
        EXPECT_EQ(sel.at(0).toInt(), 1);
        EXPECT_EQ(sel.at(1), list->CurrentNodeID());
        w->GrantedSelection(list, sel, QStringLiteral("DELETE"));
        EXPECT_EQ(sel.isNull(), !c.del);
        w->GrantedSelection(list, sel, QStringLiteral("verify"));
        EXPECT_TRUE(sel.isNull());
    }
    // "全部" lists records of several account sets; the current record's
    // own account set decides.
    pick(w, QStringLiteral("-1"));
    TADODataSet *ds = list->ADODataSet1;
    // Locate moves to a record of the wanted account set, while the combo stays on "全部". The idle
    // update after it lets the actions follow the new current record: delete is on for 1003 and
    // off for 1002.
    ASSERT_TRUE(ds->Locate(QStringLiteral("L_ZTBH"), Variant(1003)));
    runIdleUpdates();
    EXPECT_TRUE(list->acDel->Enabled());
    ASSERT_TRUE(ds->Locate(QStringLiteral("L_ZTBH"), Variant(1002)));
    runIdleUpdates();
    EXPECT_FALSE(list->acDel->Enabled());
    EXPECT_TRUE(list->acEdit->Enabled());
    // A frame that is not the page's gets nothing.
    Variant sel;
    TFramXSSKM_List other;
    w->GrantedSelection(&other, sel, QStringLiteral("edit"));
    EXPECT_TRUE(sel.isNull());
}

TEST_F(XsskmContainer, ViewerMayOnlyLook)
{
    ktbeDisconnect();
    connectAs(QStringLiteral("viewer"), QStringLiteral("demo-viewer"));
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("1001"));
    // Makes sure a record is there to act on, so that the disabled edit and delete below are down
    // to the viewer's rights. Opening and exporting stay enabled, as they only read.
    ASSERT_GT(list->ADODataSet1->RecordCount(), 0);
    EXPECT_TRUE(list->acOpen->Enabled());
    EXPECT_FALSE(list->acAdd->Enabled());
    EXPECT_FALSE(list->acEdit->Enabled());
    EXPECT_FALSE(list->acDel->Enabled());
    EXPECT_TRUE(list->actExcel->Enabled());
}

TEST_F(XsskmContainer, DeleteButtonAsksAndDeletesTheCurrentRecord)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("1002"));
    TADODataSet *ds = list->ADODataSet1;
    const int before = ds->RecordCount();
    ds->SetRecNo(2);
    // Taken before the deletion, because afterwards another record is current. Element 0 is the
    // VC_JGID, and the value as a whole serves as the key for the two-field Locate at the end.
    const Variant id = list->CurrentNodeID();
    const QString jgid = id.at(0).toString();
    // Asks the server rather than the grid, here and after both clicks. This first check shows
    // that the record is found while it exists, which gives the later "not found" its meaning.
    ASSERT_TRUE(subjectExists(jgid, 1002));

    // Cancel (the default button) keeps the record.
    QTest::mouseClick(w->btnDel, Qt::LeftButton);
    ASSERT_EQ(m_boxes.count(), 1);
    EXPECT_EQ(m_boxes.last().text, QStringLiteral("请确认是否删除当前所选的记录？"));
    EXPECT_EQ(m_boxes.last().caption, QStringLiteral("确认删除"));
    EXPECT_EQ(m_boxes.last().flags, 289);
    EXPECT_TRUE(subjectExists(jgid, 1002));

    // The answer has to be queued before the click: the box is asked and answered while mouseClick
    // is still running. The first click had nothing queued and so got the default button.
    m_boxes.enqueueAnswer(IDOK);
    QTest::mouseClick(w->btnDel, Qt::LeftButton);
    EXPECT_EQ(m_boxes.count(), 2);
    EXPECT_FALSE(subjectExists(jgid, 1002));
    EXPECT_EQ(ds->RecordCount(), before - 1) << "the list was reloaded";
    EXPECT_FALSE(ds->Locate(QStringLiteral("VC_JGID;L_ZTBH"), id));
}

TEST_F(XsskmContainer, CloseClosesTheWindow)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->isVisible());
    // Closing must hide the window without destroying it, because the next line still reads it.
    // The fixture's m_window owns the object and frees it in TearDown.
    QTest::mouseClick(w->btnClose, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(XsskmContainer, ScreenshotWithTheDemoData)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    pick(w, QStringLiteral("1001"));
    listOf(w)->ADODataSet1->SetRecNo(3);
    // Lets the pending layout and paint work for the new current record finish before the window
    // is grabbed.
    QApplication::processEvents();
    const QImage shot = w->grab().toImage();
    // KT_BINARY_DIR is a string literal that the preprocessor puts in front of the file name. The
    // name is fixed, so a later run replaces the picture of the one before.
    const QString path = QStringLiteral(KT_BINARY_DIR "/xsskm_container.png");
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    // The image is measured in device pixels and the widget in logical ones. At a ratio of 2, a
    // window of 1044 x 529 gives an image of 2088 x 1058.
    EXPECT_EQ(shot.size(), w->size() * shot.devicePixelRatio());
}

TEST_F(XsskmContainer, TheTreeSelectsOnlyNodesWithAPageAndNeverCollapses)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TYwlbNode *page = w->SelectedNode();
    ASSERT_TRUE(page);
    // A node without a show function or a frame, under the page.
    auto *bare = new TYwlbNode;
    bare->setText(0, QStringLiteral("空节点"));
    // The page takes ownership of the child, so the tree frees it together with its other nodes.
    page->addChild(bare);
    // The new child must be unfolded, since visualItemRect answers an empty rectangle for an item
    // that is not shown, and there would be nowhere to click.
    w->tvYwlb->expandAll();
    // The navigation panel is hidden in use; shown here to click in it.
    w->Panel1->show();
    realignControls(w);
    QApplication::processEvents();
    const QRect r = w->tvYwlb->visualItemRect(bare);
    ASSERT_FALSE(r.isEmpty());
    // visualItemRect works in the viewport's coordinates, so the click goes to the viewport and
    // not to the tree widget. The direct SelectNode call after it tries the second way to select
    // and must be refused too.
    QTest::mouseClick(w->tvYwlb->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(w->SelectedNode(), page) << "a click on a node without a page changes nothing";
    EXPECT_FALSE(w->tvYwlb->SelectNode(bare));
    EXPECT_EQ(w->SelectedNode(), page);
    // Collapsing the page is refused.
    w->tvYwlb->collapseItem(page);
    EXPECT_TRUE(page->isExpanded());
    EXPECT_TRUE(listOf(w));
}

TEST_F(XsskmContainer, APageWhoseShowFunctionGivesNoFrameKeepsTheToolBarAsItWas)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    pick(w, QStringLiteral("1001"));
    TFramXSSKM_List *list = listOf(w);
    ASSERT_TRUE(list);
    auto *empty = new TYwlbNode;
    empty->setText(0, QStringLiteral("无列表"));
    // A category other than the real page's 1, so that the parameter document at the end shows
    // which node it was built from.
    empty->FYwlb = 2;
    // A lambda without captures converts to the plain function pointer that the node stores.
    // Having a show function is enough for SelectNode to accept the node, unlike the bare node of
    // the test before, even though no frame comes of it.
    empty->FShowFunc = [](QWidget *, qint32, TGetParamsFunc, void *) -> TBaseListFrame * { return nullptr; };
    w->tvYwlb->addTopLevelItem(empty);
    ASSERT_TRUE(w->tvYwlb->SelectNode(empty));
    EXPECT_EQ(w->SelectedNode(), empty);
    EXPECT_TRUE(empty->FFrame.isNull());
    // With no new frame to take actions from, the buttons and the print source stay on the earlier
    // list, which must therefore still be alive although its page is no longer selected.
    EXPECT_EQ(w->btnDel->defaultAction(), list->acDel);
    EXPECT_EQ(w->btnExcel->defaultAction(), list->actExcel);
    EXPECT_EQ(w->PrintAction()->Source(), list);
    // The list is no longer the page: it is granted nothing, and the
    // parameter function names the selected page's category.
    Variant sel;
    w->GrantedSelection(list, sel, QStringLiteral("edit"));
    EXPECT_TRUE(sel.isNull());
    QString params;
    // Account set 1001 is still picked, so the function answers true; only the category changes,
    // from 1 to 2.
    ASSERT_TRUE(TFrmXSSKM::GetListParams(w, params));
    EXPECT_TRUE(params.contains(QStringLiteral("ywlb=\"2\""))) << params.toStdString();
}

TEST_F(XsskmContainer, MultiSelectButtonAndMenuSwitchTheCheckBoxColumnAndCountTheSelection)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    ASSERT_TRUE(list);
    pick(w, QStringLiteral("1001"));
    ASSERT_GE(list->ADODataSet1->RecordCount(), 3);
    TAction *multi = list->acMultiSelect();
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->objectName(), QStringLiteral("acMultiSelect"));
    EXPECT_EQ(multi->Caption(), QStringLiteral("多选"));
    EXPECT_EQ(w->btnMultiSelect->defaultAction(), multi);
    EXPECT_EQ(list->NacMultiSelect->Action(), multi);
    EXPECT_FALSE(w->lblSelected->isVisible());
    TDBGridEh *grid = list->DBGridEh1;
    // Looks the column up anew at each call, because switching the mode adds or removes it and a
    // kept pointer could go stale. With false as the second argument a missing column gives
    // nullptr, which the test expects once the mode is off.
    auto selectColumn = [&] { return list->FindColumn(QStringLiteral("_Select"), false); };
    // An ASSERT inside a lambda leaves just the lambda, so the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE to end the test as well. The column index is found at each click,
    // since the check-box column in front shifts the others by one.
    auto ctrlClick = [&](int recNo) {
        QApplication::processEvents();
        const int col = grid->Columns()->IndexOf(list->FindColumn(QStringLiteral("VC_JGMC"), false));
        const QRect r = grid->CellRect(col, recNo);
        ASSERT_FALSE(r.isEmpty());
        // CellRect answers in the grid's coordinates, while the click is sent to its viewport, so
        // the centre of the cell is converted first.
        const QPoint p = grid->viewport()->mapFrom(grid, r.center());
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, p);
        runIdleUpdates();
    };

    // The record that is current when the mode is switched on becomes the first one selected. That
    // is why the label starts at 1 and reaches 3 after Ctrl+clicks on records 2 and 3.
    list->ADODataSet1->SetRecNo(1);
    QTest::mouseClick(w->btnMultiSelect, Qt::LeftButton);
    runIdleUpdates();
    ASSERT_TRUE(list->GetMultiSelect());
    EXPECT_TRUE(multi->Checked());
    EXPECT_TRUE(w->btnMultiSelect->isChecked());
    TColumnEh *box = selectColumn();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->Index(), 0);
    EXPECT_EQ(box->Width(), 30);
    EXPECT_EQ(box->Title()->Caption(), QStringLiteral("选择"));
    EXPECT_TRUE(w->lblSelected->isVisible());
    EXPECT_EQ(w->lblSelected->text(), QStringLiteral("已选择 1 条"));

    ASSERT_NO_FATAL_FAILURE(ctrlClick(2));
    ASSERT_NO_FATAL_FAILURE(ctrlClick(3));
    EXPECT_EQ(list->SelectList()->Count(), 3);
    EXPECT_EQ(w->lblSelected->text(), QStringLiteral("已选择 3 条"));
    // The container's rights for several records: admin may delete all
    // three, and edit works on one record only.
    Variant sel;
    w->GrantedSelection(list, sel, QStringLiteral("delete"));
    ASSERT_TRUE(sel.isArray());
    // For several records the first element is their number, here 3, where single selection gave
    // 1.
    EXPECT_EQ(sel.at(0).toInt(), 3);
    EXPECT_TRUE(list->acDel->Enabled());
    EXPECT_FALSE(list->acEdit->Enabled());

    // Off through the pop-up menu's item.
    list->NacMultiSelect->trigger();
    runIdleUpdates();
    EXPECT_FALSE(list->GetMultiSelect());
    EXPECT_FALSE(multi->Checked());
    EXPECT_FALSE(w->btnMultiSelect->isChecked());
    EXPECT_EQ(selectColumn(), nullptr);
    EXPECT_FALSE(w->lblSelected->isVisible());

    // With serial numbers the check-box column comes right after them.
    list->SetbShowSerialNO(true);
    QTest::mouseClick(w->btnMultiSelect, Qt::LeftButton);
    runIdleUpdates();
    ASSERT_TRUE(selectColumn());
    EXPECT_EQ(selectColumn()->Index(), list->FindColumn(QStringLiteral("_SerialNO"), false)->Index() + 1);
    // The selection starts afresh with the current record; the three chosen before the mode was
    // switched off are not brought back.
    EXPECT_EQ(w->lblSelected->text(), QStringLiteral("已选择 1 条"));
}

// What the list's pop-up menu draws: items and plain lines, a line never
// first, last or twice in a row, and no line drawn with a caption.
TEST_F(XsskmContainer, PopupMenuDrawsSeparatorsOnlyBetweenItems)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("1001"));
    // Both modes are opened on the same list, because the set of visible items may differ between
    // them and a line can end up first, last or doubled in one mode alone.
    for (const bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multi-selection" : "single selection");
        list->SetMultiSelect(multi);
        TPopupMenu *menu = list->PopupMenu1;
        menu->Popup(w->mapToGlobal(QPoint(200, 200)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QStringList drawn;  // "-" for a line
        for (QAction *a : menu->actions()) {
            // An action that is not drawn has an empty rectangle. Going by geometry rather than by
            // the list of actions judges what the user sees.
            if (menu->actionGeometry(a).isEmpty())
                continue;
            if (a->isSeparator()) {
                EXPECT_TRUE(a->text().isEmpty()) << "a line drawn with the caption " << a->text().toStdString();
                drawn << QStringLiteral("-");
            } else {
                drawn << a->text();
            }
        }
        // Closed before the checks, so that a failing ASSERT does not leave the menu open on the
        // screen.
        menu->close();
        const QString shown = drawn.join(QLatin1Char('|'));
        // first() and last() need a list that is not empty, so this check has to end the test
        // before they are reached.
        ASSERT_FALSE(drawn.isEmpty());
        EXPECT_NE(drawn.first(), QStringLiteral("-")) << shown.toStdString();
        EXPECT_NE(drawn.last(), QStringLiteral("-")) << shown.toStdString();
        // In the joined text two lines in a row read as "-|-": 查看|-|-|删除 would fail, while 查看|-|删除
        // passes.
        EXPECT_FALSE(shown.contains(QStringLiteral("-|-"))) << shown.toStdString();
        EXPECT_TRUE(drawn.contains(QStringLiteral("删除")) && drawn.contains(QStringLiteral("刷新"))) << shown.toStdString();
    }
}
