// The window against a ktbe-server that goes away: every command that
// cannot reach it says so once, in one message box, with what to do, and
// never that the outcome of what it did not send is unknown; a list that
// could not be read keeps its rows with a note that they are not fresh.
#include "XsskmTestSupport.h"

#include "tests/http/HttpTestSupport.h"

using namespace kt;
using namespace kt::test;

namespace {

class XsskmServerGone : public XsskmWindowTest {
protected:
    void SetUp() override
    {
        XsskmWindowTest::SetUp();
        ASSERT_TRUE(db.initAndSeed());
        ASSERT_TRUE(server.start(db.url())) << server.log().toStdString();
        ktbeDisconnect();
        QString error;
        ASSERT_TRUE(ktbeConnect(server.address(), QStringLiteral("admin"), QStringLiteral("demo-admin"), &error))
            << error.toStdString();
    }
    // Every box since `from` names the unreachable server and the remedy.
    void expectOneUnreachableBox(int from)
    {
        QString all;
        for (int i = from; i < m_boxes.count(); ++i)
            all += m_boxes.calls()[i].caption + QStringLiteral(": ") + m_boxes.calls()[i].text + QLatin1Char('\n');
        ASSERT_EQ(m_boxes.count() - from, 1) << "one failure, one message box\n" << all.toStdString();
        const QString text = m_boxes.last().text;
        EXPECT_TRUE(text.contains(QStringLiteral("无法连接业务服务器"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("请检查网络或服务器后重试"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("结果未知"))) << text.toStdString();
    }

    httptest::TestDatabase db;
    httptest::ServerProcess server;
};

}  // namespace

TEST_F(XsskmServerGone, EditRefreshAndSaveEachSayOnceThatTheServerCannotBeReached)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("1001"));
    ASSERT_GT(list->ADODataSet1->RecordCount(), 0);
    const int rows = list->ADODataSet1->RecordCount();
    ASSERT_EQ(m_boxes.count(), 0);

    // A save whose server went away while the dialog was open.
    int before = m_boxes.count();
    const bool opened = withEditDialog([&] { QTest::mouseClick(w->btnEdit, Qt::LeftButton); },
                                       [&](TFrmXSSKM_Edit *dlg) {
                                           EXPECT_EQ(server.stop(), 0);
                                           dlg->edtKmbm->setText(QStringLiteral("2203.77"));
                                           QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
                                           expectOneUnreachableBox(before);
                                           dlg->SetModalResult(mrCancel);
                                       });
    EXPECT_TRUE(opened);

    before = m_boxes.count();
    QTest::mouseClick(w->btnEdit, Qt::LeftButton);
    expectOneUnreachableBox(before);

    before = m_boxes.count();
    bool shown = false;
    {
        ScopedModalRunner runner([&](TBaseDialogForm *) {
            shown = true;
            return int(mrCancel);
        });
        QTest::mouseClick(w->btnAdd, Qt::LeftButton);
    }
    expectOneUnreachableBox(before);
    EXPECT_FALSE(shown) << "no empty dialog without account sets and institutions";

    before = m_boxes.count();
    QTest::mouseClick(w->btnRefresh, Qt::LeftButton);
    expectOneUnreachableBox(before);
    EXPECT_EQ(list->ADODataSet1->RecordCount(), rows) << "the rows stay";
    runIdleUpdates();
    EXPECT_TRUE(w->lblNote->text().contains(QStringLiteral("没有刷新成功"))) << w->lblNote->text().toStdString();

    // The server back: the next 刷新 reads the rows, and the note goes.
    ASSERT_TRUE(server.startAgain()) << server.log().toStdString();
    before = m_boxes.count();
    QTest::mouseClick(w->btnRefresh, Qt::LeftButton);
    runIdleUpdates();
    EXPECT_EQ(m_boxes.count(), before) << (m_boxes.count() ? m_boxes.last().text.toStdString() : "");
    EXPECT_EQ(list->ADODataSet1->RecordCount(), rows);
    EXPECT_EQ(w->lblNote->text(), QString());
}
