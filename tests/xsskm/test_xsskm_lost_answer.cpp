// Writes whose answer is lost on the way back, against a real ktbe-server
// behind a relay that passes the write to the server and cuts the
// connection as the answer begins: the transport's resend and the user's
// 重试 carry the action's key, so the server answers what it did and the
// write is applied once.
#include "XsskmTestSupport.h"

#include "tests/http/HttpTestSupport.h"
#include "tests/support/CuttingRelay.h"
#include "xsskm/ktXSSKM_Import.h"

#include <QFile>

using namespace kt;
using namespace kt::test;

namespace {

// On either backend: the kept answers live in the server's database.
class XsskmLostAnswer : public XsskmWindowTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        XsskmWindowTest::SetUp();
        if (onPostgres() && !db.isPg())
            GTEST_SKIP() << "KT_TEST_PG_URL not set: PostgreSQL tests skipped";
        ASSERT_TRUE(db.initAndSeed());
        ASSERT_TRUE(server.start(db.url())) << server.log().toStdString();
        QString why;
        audit = engine::Engine::open(db.url(), &why);
        ASSERT_TRUE(audit) << why.toStdString();
    }
    void connectThrough(const CuttingRelay &relay)
    {
        ktbeDisconnect();
        QString error;
        ASSERT_TRUE(ktbeConnect(QStringLiteral("http://127.0.0.1:%1").arg(relay.port()), QStringLiteral("admin"),
                                QStringLiteral("demo-admin"), &error))
            << error.toStdString();
    }
    qint64 auditRows(const char *method)
    {
        QString why;
        const QString v = engine::EngineTestAccess::queryScalar(
            *audit, QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_method = '%1'").arg(QLatin1String(method)),
            &why);
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        return v.toLongLong();
    }
    QString allBoxes(int from) const
    {
        QString all;
        for (int i = from; i < m_boxes.count(); ++i)
            all += m_boxes.calls()[i].caption + QStringLiteral(": ") + m_boxes.calls()[i].text + QLatin1Char('\n');
        return all;
    }

    static bool onPostgres() { return QByteArray(GetParam()) == "pg"; }

    httptest::TestDatabase db{onPostgres() && httptest::TestDatabase::postgresAvailable()};
    httptest::ServerProcess server;
    std::unique_ptr<engine::Engine> audit;
};

}  // namespace

// The transport sends a write up to three times on its own, all with the
// action's key: a kept-alive connection that closes before any answer is
// replaced once (the server may have closed it idle), and a connection that
// broke after the request went out is followed by one resend. Two cuts: the
// resend gets the stored answer. Three cuts: the dialog says the outcome is
// unknown and offers 重试, whose sending gets the stored answer. Either way
// the dialog closes as saved, with one audit row; sent again without the
// key, an applied edit would be refused as changed meanwhile.
constexpr int kTransportSendings = 3;

TEST_P(XsskmLostAnswer, EditSavedOnceWhenItsAnswerIsLost)
{
    struct Case {
        int cuts;
        const char *code;
    };
    for (const Case c : {Case{kTransportSendings - 1, "2203.61"}, Case{kTransportSendings, "2203.62"}}) {
        SCOPED_TRACE(c.cuts);
        CuttingRelay relay(server.port(), QByteArrayLiteral("POST /bm/XSSKM_Edit "), c.cuts);
        ASSERT_GT(relay.port(), 0);
        ASSERT_NO_FATAL_FAILURE(connectThrough(relay));
        TFrmXSSKM *w = openWindow();
        ASSERT_TRUE(w);
        pick(w, QStringLiteral("1001"));
        ASSERT_GT(listOf(w)->ADODataSet1->RecordCount(), 0);
        const qint64 before = auditRows("XSSKM_Edit");
        const int boxes = m_boxes.count();
        if (c.cuts == kTransportSendings)
            m_boxes.enqueueAnswer(IDRETRY);
        int closedWith = -1;
        const bool opened = withEditDialog([&] { QTest::mouseClick(w->btnEdit, Qt::LeftButton); },
                                           [&](TFrmXSSKM_Edit *dlg) {
                                               dlg->edtKmbm->setText(QString::fromLatin1(c.code));
                                               QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
                                               closedWith = dlg->result();
                                           });
        ASSERT_TRUE(opened);
        EXPECT_EQ(relay.cut(), c.cuts);
        EXPECT_EQ(relay.matched(), c.cuts + 1) << "the sending after the last cut reaches the client";
        EXPECT_EQ(closedWith, int(mrOk)) << allBoxes(boxes).toStdString();
        EXPECT_EQ(auditRows("XSSKM_Edit"), before + 1) << "applied once";
        if (c.cuts < kTransportSendings) {
            EXPECT_EQ(m_boxes.count(), boxes) << allBoxes(boxes).toStdString();
        } else {
            ASSERT_EQ(m_boxes.count(), boxes + 1) << allBoxes(boxes).toStdString();
            const RecordingMsgBoxPresenter::Call &box = m_boxes.last();
            EXPECT_EQ(box.caption, QStringLiteral("修改数据"));
            EXPECT_TRUE(box.text.contains(QStringLiteral("结果未知"))) << box.text.toStdString();
            EXPECT_EQ(box.flags & 0xF, int(MB_RETRYCANCEL));
        }
        m_window.reset();
    }
}

// Every sending cut and 取消: the dialog stays open with the input, the
// user told once that the outcome is unknown (the server did apply it).
// OK again on the same input is the same add, sent with its key: saved,
// not "已存在", and still one audit row.
TEST_P(XsskmLostAnswer, CancelledRetryKeepsTheInputAndTheKey)
{
    CuttingRelay relay(server.port(), QByteArrayLiteral("POST /bm/XSSKM_Add "), kTransportSendings);
    ASSERT_GT(relay.port(), 0);
    ASSERT_NO_FATAL_FAILURE(connectThrough(relay));
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    pick(w, QStringLiteral("1001"));
    const qint64 before = auditRows("XSSKM_Add");
    const int boxes = m_boxes.count();
    m_boxes.enqueueAnswer(IDCANCEL);
    bool stayed = false, savedAgain = false;
    ScopedModalRunner runner([&](TBaseDialogForm *form) {
        auto *dlg = qobject_cast<TFrmXSSKM_Edit *>(form);
        EXPECT_NE(dlg, nullptr);
        if (!dlg)
            return int(mrCancel);
        form->show();
        QApplication::setActiveWindow(form);
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
        // An institution that 1001 has no subject for yet.
        bool free = false;
        for (int i = 0; i < dlg->cmbJGMC->Count() && !free; ++i) {
            dlg->cmbJGMC->setCurrentIndex(i);
            free = !subjectExists(dlg->cmbJGMC->Value(), 1001);
        }
        EXPECT_TRUE(free) << "an institution without a subject in 1001";
        dlg->edtKmbm->setText(QStringLiteral("2203.63"));
        QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        stayed = dlg->result() != int(mrOk) && dlg->isVisible();
        EXPECT_EQ(dlg->edtKmbm->Text(), QStringLiteral("2203.63")) << "the input kept";
        QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        savedAgain = dlg->result() == int(mrOk);
        return dlg->result();
    });
    QTest::mouseClick(w->btnAdd, Qt::LeftButton);
    EXPECT_TRUE(stayed) << allBoxes(boxes).toStdString();
    ASSERT_EQ(m_boxes.count(), boxes + 1) << "told once, not again after 取消\n" << allBoxes(boxes).toStdString();
    EXPECT_TRUE(m_boxes.last().text.contains(QStringLiteral("结果未知"))) << m_boxes.last().text.toStdString();
    EXPECT_EQ(relay.cut(), kTransportSendings);
    EXPECT_TRUE(savedAgain) << allBoxes(boxes).toStdString();
    EXPECT_EQ(relay.matched(), kTransportSendings + 1);
    EXPECT_EQ(auditRows("XSSKM_Add"), before + 1) << "the first sending was applied, and only it";
}

// A delete from the list whose every sending lost its answer: 重试 with the same key
// is answered as deleted (not "已不存在"), one audit row.
TEST_P(XsskmLostAnswer, ListDeleteRetriedWithItsKeyIsDeletedOnce)
{
    CuttingRelay relay(server.port(), QByteArrayLiteral("POST /bm/XSSKM_Del "), kTransportSendings);
    ASSERT_GT(relay.port(), 0);
    ASSERT_NO_FATAL_FAILURE(connectThrough(relay));
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("1001"));
    const int rows = list->ADODataSet1->RecordCount();
    ASSERT_GT(rows, 0);
    const qint64 before = auditRows("XSSKM_Del");
    const int boxes = m_boxes.count();
    m_boxes.enqueueAnswer(IDOK);     // 确认删除
    m_boxes.enqueueAnswer(IDRETRY);  // the outcome unknown
    QTest::mouseClick(w->btnDel, Qt::LeftButton);
    runIdleUpdates();
    ASSERT_EQ(m_boxes.count(), boxes + 2) << allBoxes(boxes).toStdString();
    EXPECT_EQ(m_boxes.last().caption, QStringLiteral("删除数据"));
    EXPECT_TRUE(m_boxes.last().text.contains(QStringLiteral("结果未知"))) << m_boxes.last().text.toStdString();
    EXPECT_EQ(relay.cut(), kTransportSendings);
    EXPECT_EQ(relay.matched(), kTransportSendings + 1);
    EXPECT_EQ(auditRows("XSSKM_Del"), before + 1);
    EXPECT_EQ(serverList(QStringLiteral("1001"))->recordCount(), rows - 1);
    EXPECT_EQ(list->ADODataSet1->RecordCount(), rows - 1) << "the list drops the deleted row";
}

// An import whose every sending lost its answer: 重试 with the same key is
// answered with what the first sending did ("新增1条"), not refused as a
// sheet that no longer matches its preview; its row written once.
TEST_P(XsskmLostAnswer, ImportRetriedWithItsKeyIsAppliedOnce)
{
    CuttingRelay relay(server.port(), QByteArrayLiteral("POST /bm/XSSKM_Import "), kTransportSendings);
    ASSERT_GT(relay.port(), 0);
    ASSERT_NO_FATAL_FAILURE(connectThrough(relay));
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    pick(w, QStringLiteral("1001"));
    ASSERT_FALSE(subjectExists(QStringLiteral("005"), 1001)) << "the seed has no subject for 005 in 1001";
    const QString path = m_dir.filePath(QStringLiteral("subjects.csv"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("\xEF\xBB\xBF账套,机构代码,科目编码\r\n1001,005,IMP05\r\n");
    }
    const qint64 before = auditRows("XSSKM_Import");
    const int boxes = m_boxes.count();
    m_boxes.enqueueAnswer(IDRETRY);
    bool applied = false;
    ScopedModalRunner runner([&](TBaseDialogForm *form) {
        auto *dlg = qobject_cast<TFrmXSSKM_Import *>(form);
        EXPECT_NE(dlg, nullptr);
        if (!dlg)
            return int(mrCancel);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
        QTest::keyClicks(dlg->edtFile, path);
        QTest::keyClick(dlg->edtFile, Qt::Key_Return);
        EXPECT_TRUE(dlg->BBtnOK->isEnabled()) << allBoxes(boxes).toStdString();
        QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        applied = dlg->result() == int(mrOk);
        return dlg->result();
    });
    QTest::mouseClick(w->btnImport, Qt::LeftButton);
    EXPECT_TRUE(applied) << allBoxes(boxes).toStdString();
    ASSERT_EQ(m_boxes.count(), boxes + 2) << allBoxes(boxes).toStdString();
    EXPECT_EQ(m_boxes.calls()[boxes].caption, QStringLiteral("导入"));
    EXPECT_TRUE(m_boxes.calls()[boxes].text.contains(QStringLiteral("结果未知"))) << allBoxes(boxes).toStdString();
    EXPECT_TRUE(m_boxes.last().text.startsWith(QStringLiteral("导入完成：新增1条"))) << m_boxes.last().text.toStdString();
    EXPECT_EQ(relay.cut(), kTransportSendings);
    EXPECT_EQ(auditRows("XSSKM_Import"), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, XsskmLostAnswer, ::testing::Values("sqlite", "pg"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });
