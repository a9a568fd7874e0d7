// The distributor-subject dialog against the embedded server with its demo
// data: new, edit and view modes, the required fields, server refusals and
// the answers of the three openings.
#include "xsskm/ktXSSKM_Edit.h"

#include "XsskmTestSupport.h"

#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/KtbeUtils.h"
#include "libraries/ktbeLib/Ktxmloperate.h"
#include "libraries/ktbeLib/KtbeClient.h"
#include "server/engine/Engine.h"

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace kt;
using kt::test::withEditDialog;

namespace {

// Google Test builds a new fixture for each test, so each one works on its own temporary directory
// and its own demo.db, and codes saved, rights changed or tables renamed in one test cannot be
// seen in another. The client connection is different: ktbeConnect and ktbeDisconnect take no
// handle, so it is shared state, and a test that wants another user must disconnect first and
// connect again.
class XsskmEdit : public ::testing::Test {
protected:
    // The asserts are fatal, so a failed directory or connection skips the test body instead of
    // letting it run without a server. User and password are left empty here; tests that depend on
    // a particular user's rights log in again by name.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QString error;
        ASSERT_TRUE(ktbeConnect(QStringLiteral("embedded:") + m_dir.filePath(QStringLiteral("demo.db")), QString(),
                                QString(), &error))
            << error.toStdString();
    }
    // Runs before the members are destroyed, so the connection is closed before m_dir deletes the
    // directory holding the database file.
    void TearDown() override { ktbeDisconnect(); }

    // Runs the opening with `script` in place of the modal loop: the dialog
    // is shown, the script drives it, and its result is the modal result.
    bool run(const std::function<bool()> &opening, const std::function<void(TFrmXSSKM_Edit *)> &script)
    {
        // The opening's answer leaves through a captured variable because the return value of
        // withEditDialog is checked separately. If the opening never ran, the answer would stay
        // false.
        bool answer = false;
        EXPECT_TRUE(withEditDialog([&] { answer = opening(); }, script));
        return answer;
    }

    // The subject code stored on the server for a key; "-" when there is none.
    static QString storedCode(const QString &jgid, qint64 ztbh)
    {
        // Reads through the same client connection as the dialog, so it sees what the current user
        // may see. A test that has taken rights away must connect as another user before calling
        // it.
        TXMLOperator doc(QStringLiteral("<Params/>"));
        doc.SetElement(QString(), {QStringLiteral("JGID"), QStringLiteral("FundID")}, {Variant(jgid), Variant(ztbh)});
        Variant result;
        QString error;
        // A negative result means the call failed. The server's text is returned in place of a
        // code, so the caller's comparison fails with the reason in its output.
        if (BussinessMethod(QStringLiteral("XSSKM_Item"), doc.XML(), result, error) < 0)
            return QStringLiteral("error: ") + error;
        RecordsetPtr rs = XmlToRecordSet(result.toString());
        if (!rs || rs->recordCount() == 0)
            return QStringLiteral("-");
        rs->moveFirst();
        return rs->value(QStringLiteral("VC_CODE")).toString();
    }

    // Sends a real click, so the required-field checks, the save and the modal result run as they
    // do for a user.
    static void clickOK(TFrmXSSKM_Edit *dlg) { QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton); }

    // Writes to the system's temporary directory, not to m_dir, so the picture is still there
    // after the test. A later run overwrites it under the same name.
    static void screenshot(TFrmXSSKM_Edit *dlg, const QString &name)
    {
        const QString path = QDir::temp().filePath(name);
        EXPECT_TRUE(dlg->grab().save(path)) << path.toStdString();
    }

    QTemporaryDir m_dir;
    RecordingMsgBoxPresenter m_boxes;
    // Holds the address of m_boxes and so must be declared after it: members are destroyed in
    // reverse order, which ends the redirection before the recorder goes.
    ScopedMsgBoxPresenter m_scope{&m_boxes};
};

// Compared both with the colour property and with rendered pixels, where a pixel counts only if it
// matches exactly.
const QColor kGrey(240, 240, 240);

// How many pixels of `r` are `c`.
int pixelsOf(const QImage &img, const QRect &r, const QColor &c)
{
    // QRect's right and bottom are the last pixels inside, hence the <= in both loops: a rectangle
    // 18 wide starting at x 306 covers 306 to 323. The rectangle must lie within the image, since
    // a pixel outside it has no valid colour.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) == c)
                ++n;
    return n;
}

}  // namespace

// Two presses of OK in one dialog: the first is refused for the missing code, the second saves.
// The box count stays at 1 to the end, which shows that a successful save reports nothing.
TEST_F(XsskmEdit, NewModeReportsTheMissingCodeThenSavesAndAnswersTheNewKey)
{
    Variant nodeId = Variant::null();
    const bool answer = run([&] { return AddXSSKM(QStringLiteral("1001"), nodeId); }, [&](TFrmXSSKM_Edit *dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("销售商科目－新建"));
        EXPECT_EQ(dlg->LabelDesc->Caption(), QStringLiteral("维护销售商科目"));
        EXPECT_EQ(dlg->CurrentMode(), 1);
        EXPECT_EQ(dlg->cbZT->Value(), QStringLiteral("1001"));
        EXPECT_EQ(dlg->cbZT->EntryID(), 1);
        // Every institution is offered, the first one preselected.
        EXPECT_EQ(dlg->cmbJGMC->Count(), 12);
        EXPECT_EQ(dlg->cmbJGMC->ItemIndex(), 0);
        EXPECT_EQ(dlg->cmbJGMC->Value(), QStringLiteral("001"));
        EXPECT_EQ(dlg->cmbJGMC->currentText(), QStringLiteral("001 晨光证券"));
        EXPECT_FALSE(dlg->Bevel2->isHidden());
        EXPECT_TRUE(dlg->BBtnOK->isVisible());
        screenshot(dlg, QStringLiteral("xsskm_edit_new.png"));

        // Pick institution 005 (not yet in account set 1001) and press OK
        // without a code.
        dlg->cmbJGMC->setFocus();
        // Four steps down from the preselected 001 pass 002, 003 and 004 and end on 005. This
        // relies on the demo institutions being listed in code order without gaps.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(dlg->cmbJGMC, Qt::Key_Down);
        EXPECT_EQ(dlg->cmbJGMC->Value(), QStringLiteral("005"));
        clickOK(dlg);
        // A failed ASSERT inside a script leaves only the lambda, not the test, so the
        // expectations after run() are still evaluated.
        ASSERT_EQ(m_boxes.count(), 1);
        EXPECT_EQ(m_boxes.last().text, QStringLiteral("请输入『科目编码』"));
        EXPECT_EQ(m_boxes.last().caption, QStringLiteral("提示"));
        EXPECT_EQ(m_boxes.last().flags, 48);
        EXPECT_TRUE(dlg->isVisible());
        // The refused OK leaves the modal result at mrNone, which is what keeps the dialog open,
        // and the focus moves to the field that was found empty.
        EXPECT_EQ(dlg->result(), mrNone);
        EXPECT_EQ(QApplication::focusWidget(), dlg->edtKmbm);
        EXPECT_EQ(dlg->cmbJGMC->Value(), QStringLiteral("005"));  // input kept

        // A code of any length up to 32 is saved as typed.
        QTest::keyClicks(dlg->edtKmbm, QStringLiteral("2203051"));
        clickOK(dlg);
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), mrOk);
    });
    EXPECT_TRUE(answer);
    // The key has the institution first and the account set second. The institution stays text,
    // keeping the zeros of "005", while the account set given as the string "1001" comes back as a
    // number.
    EXPECT_EQ(nodeId, Variant::array({Variant("005"), Variant(1001)}));
    EXPECT_EQ(m_boxes.count(), 1);
    EXPECT_EQ(storedCode(QStringLiteral("005"), 1001), QStringLiteral("2203051"));
}

// The institution part of the key must travel as text from the combo to the saved record and back.
// Any conversion to a number on the way would lose "A01".
TEST_F(XsskmEdit, NewEntryOfAnInstitutionWhoseCodeIsNoNumberIsAnsweredByItsKey)
{
    // A second engine on the same file adds an institution coded "A01".
    {
        // The institution has to be added before AddXSSKM, because the combos are filled while the
        // dialog is being created. The inner block closes this second engine before the client
        // uses the file again.
        QString error;
        auto engine = engine::Engine::open(QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("demo.db")), &error);
        ASSERT_TRUE(engine) << error.toStdString();
        ASSERT_TRUE(engine->addInstitution(QStringLiteral("A01"), QStringLiteral("字母代码机构"), 1, &error))
            << error.toStdString();
    }
    Variant nodeId = Variant::null();
    const bool answer = run([&] { return AddXSSKM(QStringLiteral("1002"), nodeId); }, [&](TFrmXSSKM_Edit *dlg) {
        dlg->cmbJGMC->SetValue(QStringLiteral("A01"));
        // Fatal, because without this row selected the save below would test another institution.
        ASSERT_EQ(dlg->cmbJGMC->currentText(), QStringLiteral("A01 字母代码机构"));
        dlg->edtKmbm->setFocus();
        QTest::keyClicks(dlg->edtKmbm, QStringLiteral("220399"));
        clickOK(dlg);
    });
    EXPECT_TRUE(answer);
    EXPECT_EQ(nodeId, Variant::array({Variant("A01"), Variant(1002)}));
    EXPECT_EQ(storedCode(QStringLiteral("A01"), 1002), QStringLiteral("220399"));
}

TEST_F(XsskmEdit, DuplicateIsShownUnderAddAndTheInputIsKept)
{
    // A recognisable value instead of null, so that the check after the run can tell an output
    // left alone from one that was reset.
    Variant nodeId = Variant("untouched");
    const bool answer = run([&] { return AddXSSKM(QStringLiteral("1001"), nodeId); }, [&](TFrmXSSKM_Edit *dlg) {
        ASSERT_EQ(dlg->cmbJGMC->Value(), QStringLiteral("001"));  // 1001/001 exists
        dlg->edtKmbm->setFocus();
        QTest::keyClicks(dlg->edtKmbm, QStringLiteral("999"));
        clickOK(dlg);
        ASSERT_EQ(m_boxes.count(), 1);
        // The caption names the operation that failed: this one for adding, a different one when
        // an edit is refused.
        EXPECT_EQ(m_boxes.last().caption, QStringLiteral("添加数据"));
        EXPECT_EQ(m_boxes.last().flags, 48);
        EXPECT_FALSE(m_boxes.last().text.isEmpty());
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->edtKmbm->Text(), QStringLiteral("999"));
        EXPECT_EQ(dlg->cmbJGMC->Value(), QStringLiteral("001"));
        EXPECT_EQ(dlg->cbZT->Value(), QStringLiteral("1001"));
        // The refusal leaves the dialog open, so the script has to end it itself, and cancelling
        // is also what makes the opening answer false.
        QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
        EXPECT_FALSE(dlg->isVisible());
    });
    EXPECT_FALSE(answer);
    EXPECT_EQ(nodeId, Variant("untouched"));
    EXPECT_EQ(storedCode(QStringLiteral("001"), 1001), QStringLiteral("220301"));
}

// Account set and code are both missing here, but a single box appears and it names the account
// set, so the checks stop at the first empty field.
TEST_F(XsskmEdit, NewModeReportsTheAccountSetFirst)
{
    Variant nodeId;
    const bool answer = run([&] { return AddXSSKM(QString(), nodeId); }, [&](TFrmXSSKM_Edit *dlg) {
        EXPECT_EQ(dlg->cbZT->Value(), QString());
        clickOK(dlg);
        ASSERT_EQ(m_boxes.count(), 1);
        EXPECT_EQ(m_boxes.last().text, QStringLiteral("请输入『账套』"));
        EXPECT_EQ(QApplication::focusWidget(), dlg->cbZT);
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    EXPECT_FALSE(answer);
    EXPECT_TRUE(nodeId.isEmpty());
}

TEST_F(XsskmEdit, EditModeLocksTheKeyAndSavesTheCode)
{
    // The same layout as the key AddXSSKM hands back: institution as text, then account set as a
    // number.
    const Variant key = Variant::array({Variant("001"), Variant(1001)});
    const bool answer = run([&] { return EditXSSKM(key); }, [&](TFrmXSSKM_Edit *dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("销售商科目－编辑"));
        EXPECT_EQ(dlg->LabelDesc->Caption(), QStringLiteral("维护销售商科目"));
        EXPECT_EQ(dlg->cbZT->Value(), QStringLiteral("1001"));
        EXPECT_EQ(dlg->cmbJGMC->Value(), QStringLiteral("001"));
        EXPECT_EQ(dlg->edtKmbm->Text(), QStringLiteral("220301"));
        screenshot(dlg, QStringLiteral("xsskm_edit_edit.png"));

        // Account set and institution: grey, read-only, out of the tab order.
        for (TktKeyedCombo *c : {static_cast<TktKeyedCombo *>(dlg->cbZT), static_cast<TktKeyedCombo *>(dlg->cmbJGMC)}) {
            EXPECT_TRUE(c->ReadOnly()) << c->objectName().toStdString();
            EXPECT_EQ(c->Color(), kGrey);
            EXPECT_FALSE(tabStop(c));
        }
        EXPECT_FALSE(dlg->edtKmbm->ReadOnly());
        EXPECT_TRUE(tabStop(dlg->edtKmbm));
        // As the user sees them: the locked combos a grey field without a
        // drop-down button, the code a white field.
        const QImage shot = dlg->grab().toImage();
        for (QWidget *c : {static_cast<QWidget *>(dlg->cbZT), static_cast<QWidget *>(dlg->cmbJGMC)}) {
            const QRect g = c->geometry();
            // The place where the drop-down button would be drawn. For cbZT at (128, 48) sized 200
            // by 20 it spans x 306 to 323 and y 52 to 63, and all 18 * 12 = 216 pixels must be
            // grey; a single pixel of a button or arrow fails the check.
            const QRect button(g.right() - 21, g.top() + 4, 18, g.height() - 8);
            EXPECT_EQ(pixelsOf(shot, button, kGrey), button.width() * button.height()) << c->objectName().toStdString();
            // Three pixels are cut off on each side to leave out the frame. The text covers part
            // of the rest, so more than half is enough: for cbZT 194 * 14 = 2716 pixels, of which
            // over 1358 must be grey.
            const QRect field = g.adjusted(3, 3, -3, -3);
            EXPECT_GT(pixelsOf(shot, field, kGrey), field.width() * field.height() / 2) << c->objectName().toStdString();
        }
        const QRect code = dlg->edtKmbm->geometry().adjusted(3, 3, -3, -3);
        EXPECT_GT(pixelsOf(shot, code, clWindow()), code.width() * code.height() / 2);
        EXPECT_EQ(clWindow(), QColor(Qt::white));
        // Tab from the code goes round without stopping on them.
        dlg->edtKmbm->setFocus();
        for (int i = 0; i < 6; ++i) {
            // The key goes to whichever widget has the focus at that moment, since each press
            // moves it on.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *f = QApplication::focusWidget();
            EXPECT_NE(f, dlg->cbZT);
            EXPECT_NE(f, dlg->cmbJGMC);
        }
        // The user cannot change them.
        dlg->cmbJGMC->setFocus();
        QTest::keyClick(dlg->cmbJGMC, Qt::Key_Down);
        EXPECT_EQ(dlg->cmbJGMC->Value(), QStringLiteral("001"));

        dlg->edtKmbm->setFocus();
        // Without the selection the typed digits would be added to the loaded 220301 instead of
        // replacing it.
        dlg->edtKmbm->selectAll();
        QTest::keyClicks(dlg->edtKmbm, QStringLiteral("220399"));
        clickOK(dlg);
        EXPECT_EQ(dlg->result(), mrOk);
    });
    EXPECT_TRUE(answer);
    EXPECT_EQ(m_boxes.count(), 0);
    EXPECT_EQ(storedCode(QStringLiteral("001"), 1001), QStringLiteral("220399"));
}

TEST_F(XsskmEdit, EditCancelledAnswersFalseAndChangesNothing)
{
    const Variant key = Variant::array({Variant("002"), Variant(1001)});
    const bool answer = run([&] { return EditXSSKM(key); }, [&](TFrmXSSKM_Edit *dlg) {
        dlg->edtKmbm->setFocus();
        dlg->edtKmbm->selectAll();
        QTest::keyClicks(dlg->edtKmbm, QStringLiteral("777"));
        QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(answer);
    EXPECT_EQ(storedCode(QStringLiteral("002"), 1001), QStringLiteral("220302"));
}

// The order matters: the dialog loads 220303, the clerk's save goes in while it is open, and only
// then is OK pressed. The late save must lose, leaving the clerk's code on the server.
TEST_F(XsskmEdit, ASaveOverACodeSomeoneElseChangedMeanwhileIsRefusedAndTheInputIsKept)
{
    const Variant key = Variant::array({Variant("003"), Variant(1001)});
    const bool answer = run([&] { return EditXSSKM(key); }, [&](TFrmXSSKM_Edit *dlg) {
        ASSERT_EQ(dlg->edtKmbm->Text(), QStringLiteral("220303"));
        // A colleague saves first, on another connection.
        QString error;
        auto other = engine::Engine::open(QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("demo.db")), &error);
        ASSERT_TRUE(other) << error.toStdString();
        // This document names no code it replaces and is accepted with code 1, so the clerk's
        // change goes through whatever was stored before.
        ASSERT_EQ(other->call(QStringLiteral("clerk"), QStringLiteral("XSSKM_Edit"),
                              QByteArrayLiteral("<param FundID=\"1001\" JGID=\"003\" KMBM=\"CLERK-WAS-HERE\"/>"))
                      .code,
                  1);
        dlg->edtKmbm->setFocus();
        dlg->edtKmbm->selectAll();
        QTest::keyClicks(dlg->edtKmbm, QStringLiteral("ADMIN-LATE"));
        clickOK(dlg);
        ASSERT_EQ(m_boxes.count(), 1);
        EXPECT_EQ(m_boxes.last().caption, QStringLiteral("修改数据"));
        EXPECT_EQ(m_boxes.last().flags, 48);
        // Only the start and the end of the message are compared, because the time of the clerk's
        // change stands between them and differs from run to run.
        EXPECT_TRUE(m_boxes.last().text.startsWith(QStringLiteral("该销售商科目已被「clerk」于 ")))
            << m_boxes.last().text.toStdString();
        EXPECT_TRUE(m_boxes.last().text.endsWith(QStringLiteral("改为「CLERK-WAS-HERE」，请刷新后重试")));
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->edtKmbm->Text(), QStringLiteral("ADMIN-LATE"));
        QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(answer);
    EXPECT_EQ(storedCode(QStringLiteral("003"), 1001), QStringLiteral("CLERK-WAS-HERE"));
}

TEST_F(XsskmEdit, AnEntryThatIsGoneOpensNothingAndSaysSo)
{
    // 1001/002 is in the demo data until a second client deletes it, after
    // the list was loaded; 1001/005 never was.
    {
        QString error;
        auto engine = engine::Engine::open(QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("demo.db")), &error);
        ASSERT_TRUE(engine) << error.toStdString();
        TXMLOperator doc(QStringLiteral("<param/>"));
        doc.SetElement(QString(), {QStringLiteral("JGID"), QStringLiteral("FundID")}, {Variant("002"), Variant(1001)});
        const engine::CallResult r = engine->call(QStringLiteral("admin"), QStringLiteral("XSSKM_Del"), doc.XML().toUtf8());
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
    }
    struct Case {
        // Used only to label failures, since the function object cannot be printed.
        const char *opening;
        std::function<bool(const Variant &)> open;
        const char *jgid;
    };
    const Case cases[] = {
        {"edit", [](const Variant &k) { return EditXSSKM(k); }, "002"},
        {"view", [](const Variant &k) { return ViewXSSKM(k); }, "002"},
        {"edit", [](const Variant &k) { return EditXSSKM(k); }, "005"},
        {"view", [](const Variant &k) { return ViewXSSKM(k); }, "005"},
    };
    for (const Case &c : cases) {
        // The recorder lasts for the whole test, so it is emptied before each case for the count
        // of 1 to mean this opening alone.
        m_boxes.clear();
        bool shown = false;
        // Takes the place of the modal loop and only notes that it was reached. Returning mrCancel
        // lets the opening finish even if a dialog does come up. The flag is needed because an
        // answer of false would look the same after a cancelled dialog.
        ScopedModalRunner runner([&](TBaseDialogForm *) {
            shown = true;
            return int(mrCancel);
        });
        EXPECT_FALSE(c.open(Variant::array({Variant(c.jgid), Variant(1001)}))) << c.opening << " " << c.jgid;
        EXPECT_FALSE(shown) << c.opening << " " << c.jgid << ": no dialog for a record that is gone";
        ASSERT_EQ(m_boxes.count(), 1) << c.opening << " " << c.jgid;
        EXPECT_EQ(m_boxes.last().text, QStringLiteral("该记录已不存在，可能已被他人删除"));
        EXPECT_EQ(m_boxes.last().caption, QStringLiteral("获取销售商科目记录"));
        EXPECT_EQ(m_boxes.last().flags, 48);
    }
    EXPECT_EQ(storedCode(QStringLiteral("005"), 1001), QStringLiteral("-"));
}

TEST_F(XsskmEdit, AnEditTheUserMayNoLongerMakeSaysSoAndOpensNothing)
{
    QString error;
    // The fixture has already connected with empty credentials, so that connection is given up
    // before the clerk logs in.
    ktbeDisconnect();
    ASSERT_TRUE(ktbeConnect(QStringLiteral("embedded:") + m_dir.filePath(QStringLiteral("demo.db")),
                            QStringLiteral("clerk"), QStringLiteral("demo-clerk"), &error))
        << error.toStdString();
    const Variant key = Variant::array({Variant("001"), Variant(1001)});
    // While the clerk may edit account set 1001, the dialog opens.
    bool shown = false;
    {
        // The control run: the same user and key open the dialog without a box, so the refusals
        // further down can only come from the change of rights.
        ScopedModalRunner runner([&](TBaseDialogForm *form) {
            shown = true;
            EXPECT_EQ(static_cast<TFrmXSSKM_Edit *>(form)->cbZT->Value(), QStringLiteral("1001"));
            return int(mrCancel);
        });
        EXPECT_FALSE(EditXSSKM(key));
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(m_boxes.count(), 0);

    // Then the administrator takes the right to edit it away (view stays),
    // and later all of it.
    struct Case {
        int rights;
        QString text;
    };
    // With 0 the clerk can still view, so the refusal is about editing; with -1 even viewing is
    // gone and the message changes to that. The order matters, because the viewing check after the
    // loop relies on -1 being the last value granted.
    const Case cases[] = {
        {0, QStringLiteral("您没有账套1001的修改权限，不能修改销售商科目")},
        {-1, QStringLiteral("您没有账套1001的查看权限")},
    };
    for (const Case &c : cases) {
        {
            // The rights change through another engine while the clerk stays connected, so the
            // refusals show that they are looked up when the entry is opened, not fixed at login.
            auto engine = engine::Engine::open(QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("demo.db")), &error);
            ASSERT_TRUE(engine) << error.toStdString();
            ASSERT_TRUE(engine->grantBook(QStringLiteral("clerk"), 1001, c.rights, &error)) << error.toStdString();
        }
        m_boxes.clear();
        shown = false;
        ScopedModalRunner runner([&](TBaseDialogForm *) {
            shown = true;
            return int(mrCancel);
        });
        EXPECT_FALSE(EditXSSKM(key)) << c.rights;
        EXPECT_FALSE(shown) << c.rights << ": no dialog that could only fail on OK";
        ASSERT_EQ(m_boxes.count(), 1) << c.rights;
        EXPECT_EQ(m_boxes.last().text, c.text);
        EXPECT_EQ(m_boxes.last().flags, 48);
    }
    // Nor is an account set the user may no longer see opened for viewing:
    // the server's refusal says why.
    {
        m_boxes.clear();
        shown = false;
        ScopedModalRunner runner([&](TBaseDialogForm *) {
            shown = true;
            return int(mrCancel);
        });
        EXPECT_FALSE(ViewXSSKM(key));
        EXPECT_FALSE(shown);
        ASSERT_EQ(m_boxes.count(), 1);
        EXPECT_EQ(m_boxes.last().text, QStringLiteral("您没有账套1001的查看权限"));
        EXPECT_EQ(m_boxes.last().caption, QStringLiteral("获取销售商科目记录"));
    }
    // The clerk can no longer read account set 1001, so storedCode would return an error text. The
    // default login is restored before the stored code is compared.
    ktbeDisconnect();
    ASSERT_TRUE(ktbeConnect(QStringLiteral("embedded:") + m_dir.filePath(QStringLiteral("demo.db")), QString(),
                            QString(), &error));
    EXPECT_EQ(storedCode(QStringLiteral("001"), 1001), QStringLiteral("220301"));
}

TEST_F(XsskmEdit, ViewModeHasNoOkAndCloses)
{
    const Variant key = Variant::array({Variant("003"), Variant(1002)});
    const bool answer = run([&] { return ViewXSSKM(key); }, [&](TFrmXSSKM_Edit *dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("销售商科目－查看"));
        EXPECT_EQ(dlg->LabelDesc->Caption(), QStringLiteral("查看销售商科目"));
        EXPECT_TRUE(dlg->BBtnOK->isHidden());
        EXPECT_EQ(dlg->BBtnCancel->Caption(), QStringLiteral("关闭"));
        EXPECT_TRUE(dlg->BBtnCancel->isEnabled());
        // New mode sets 1 here. The combo is given a different value for viewing, where the user
        // is not choosing a set to add to.
        EXPECT_EQ(dlg->cbZT->EntryID(), 0);
        EXPECT_EQ(dlg->cbZT->Value(), QStringLiteral("1002"));
        EXPECT_EQ(dlg->cmbJGMC->Value(), QStringLiteral("003"));
        EXPECT_EQ(dlg->edtKmbm->Text(), QStringLiteral("220303"));
        EXPECT_TRUE(dlg->cbZT->ReadOnly());
        EXPECT_TRUE(dlg->cmbJGMC->ReadOnly());
        EXPECT_TRUE(dlg->edtKmbm->ReadOnly());
        EXPECT_EQ(dlg->edtKmbm->Color(), kGrey);
        screenshot(dlg, QStringLiteral("xsskm_edit_view.png"));
        // The focus is set first so that the ignored key proves the field is read-only, not merely
        // that the key went elsewhere.
        dlg->edtKmbm->setFocus();
        QTest::keyClicks(dlg->edtKmbm, QStringLiteral("9"));
        EXPECT_EQ(dlg->edtKmbm->Text(), QStringLiteral("220303"));
        QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
        EXPECT_FALSE(dlg->isVisible());
    });
    // Closing a view answers false, the same as a cancelled edit, so a caller has nothing to
    // reload.
    EXPECT_FALSE(answer);
    EXPECT_EQ(m_boxes.count(), 0);
}

TEST_F(XsskmEdit, ViewModeClosedWithEscapeAnswersFalse)
{
    const Variant key = Variant::array({Variant("003"), Variant(1002)});
    const bool answer = run([&] { return ViewXSSKM(key); },
                            [&](TFrmXSSKM_Edit *dlg) { QTest::keyClick(dlg, Qt::Key_Escape); });
    EXPECT_FALSE(answer);
}

TEST_F(XsskmEdit, ComponentsAtTheirPlacesAndTabOrder)
{
    // Created without an opening, so no mode is set, nothing is shown and the test owns the
    // dialog. The positions checked are those it has straight after creation.
    std::unique_ptr<TFrmXSSKM_Edit> dlg(TBaseDialogForm::Create<TFrmXSSKM_Edit>());
    EXPECT_EQ(dlg->size(), QSize(396, 248));
    EXPECT_EQ(dlg->cbZT->geometry(), QRect(128, 48, 200, 20));
    EXPECT_EQ(dlg->cmbJGMC->geometry(), QRect(128, 80, 200, 21));
    EXPECT_EQ(dlg->edtKmbm->geometry(), QRect(128, 112, 200, 21));
    EXPECT_EQ(dlg->lbl1->Left(), 82);
    EXPECT_EQ(dlg->lbl2->Left(), 56);
    EXPECT_EQ(dlg->lbl3->Top(), 116);
    EXPECT_EQ(dlg->lbl4->Left(), 69);
    EXPECT_EQ(dlg->lbl4->FontColor(), clRed());
    EXPECT_EQ(dlg->cbZT->BookType(), QStringLiteral("管理账套+侧袋账套"));
    EXPECT_FALSE(dlg->cbZT->MultiSelect());
    EXPECT_EQ(dlg->cmbJGMC->MaxLength(), 32);
    EXPECT_EQ(dlg->cmbJGMC->Hint(), QStringLiteral("选择机构"));
    EXPECT_EQ(dlg->edtKmbm->MaxLength(), 32);
    EXPECT_EQ(dlg->edtKmbm->Kind(), heString);
    EXPECT_EQ(dlg->PanelHead->Height(), 27);
    EXPECT_EQ(dlg->PanelFoot->Top(), 207);
    EXPECT_EQ(dlg->BBtnOK->Left(), 192);
    EXPECT_EQ(dlg->BBtnCancel->Left(), 285);
    EXPECT_EQ(dlg->LabelDesc->Left(), 34);
    // The whole list is compared in order, panels included, so adding a control to the dialog or
    // moving one in the tab order fails here.
    const QList<QWidget *> expected = {dlg->PanelHead, dlg->cbZT, dlg->cmbJGMC, dlg->edtKmbm, dlg->PanelFoot};
    EXPECT_EQ(tabList(dlg.get()), expected);
}

TEST_F(XsskmEdit, SaveDocumentAndOtherModes)
{
    std::unique_ptr<TFrmXSSKM_Edit> dlg(TBaseDialogForm::Create<TFrmXSSKM_Edit>());
    dlg->SetMode(1);
    dlg->cbZT->SetValue(QStringLiteral("1002"));
    dlg->cmbJGMC->SetValue(QStringLiteral("004"));
    // One value for two rules: the outer spaces would vanish if the text were trimmed, and the
    // quote, angle brackets and ampersand would break the document if they were not escaped.
    dlg->edtKmbm->SetText(QStringLiteral(" a\"<&> "));
    QString text;
    EXPECT_TRUE(dlg->BuildSaveParams(text));
    TXMLOperator doc(text);
    EXPECT_EQ(QString::fromUtf8(doc.Document().document_element().name()), QStringLiteral("param"));
    // Attributes come back as text, so the account set is compared with "1002" and not with a
    // number.
    EXPECT_EQ(doc.GetElementAttr(QString(), QStringLiteral("FundID")), Variant("1002"));
    EXPECT_EQ(doc.GetElementAttr(QString(), QStringLiteral("JGID")), Variant("004"));
    // Sent as typed, untrimmed; escaped by the DOM.
    EXPECT_EQ(doc.GetElementAttr(QString(), QStringLiteral("KMBM")), Variant(" a\"<&> "));
    pugi::xml_attribute first = doc.Document().document_element().first_attribute();
    EXPECT_STREQ(first.name(), "FundID");
    EXPECT_STREQ(first.next_attribute().name(), "JGID");
    EXPECT_STREQ(first.next_attribute().next_attribute().name(), "KMBM");
    // A new entry names no code it replaces.
    EXPECT_FALSE(first.next_attribute().next_attribute().next_attribute());

    // A mode beyond the three changes nothing but the caption, and makes no call.
    dlg->SetMode(7);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("销售商科目－新建"));
    // The fields are still filled from the steps above, so the -1 comes from the mode and not from
    // a missing value, and no box is shown for it.
    EXPECT_EQ(dlg->SaveItem(), -1);
    EXPECT_EQ(m_boxes.count(), 0);
}

TEST_F(XsskmEdit, InstitutionListFailureOpensEmpty)
{
    // Only the institutions fail: their table is gone from the database
    // the server works on; the account sets still read.
    {
        // A connection with its own name leaves Qt's default one alone. Both db and q must be
        // destroyed at the end of this block, because Qt requires that nothing still uses a
        // connection when removeDatabase is called.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("break_institutions"));
        db.setDatabaseName(m_dir.filePath(QStringLiteral("demo.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("ALTER TABLE kt_institution RENAME TO kt_institution_gone")))
            << q.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("break_institutions"));
    // Created only after the table is renamed, since creation is when the lists are read. The
    // failure costs just the institution list: the account sets are there and the dialog stays
    // usable.
    std::unique_ptr<TFrmXSSKM_Edit> dlg(TBaseDialogForm::Create<TFrmXSSKM_Edit>());
    EXPECT_GT(dlg->cbZT->Count(), 0);
    EXPECT_EQ(dlg->cmbJGMC->Count(), 0);
    EXPECT_TRUE(dlg->LoadItem()) << "new mode still opens";
    bool shown = false;
    // Looks for the box by its caption instead of taking the last one, so other boxes do not
    // matter. The flag catches the case where none matches and the loop checks nothing.
    for (const auto &c : m_boxes.calls())
        if (c.caption == QStringLiteral("获取机构信息")) {
            shown = true;
            EXPECT_EQ(c.flags, 48);
            EXPECT_FALSE(c.text.isEmpty());
        }
    EXPECT_TRUE(shown);
}

TEST_F(XsskmEdit, AViewerIsOfferedNoAccountSetToAddToButCanView)
{
    QString error;
    ktbeDisconnect();
    ASSERT_TRUE(ktbeConnect(QStringLiteral("embedded:") + m_dir.filePath(QStringLiteral("demo.db")),
                            QStringLiteral("viewer"), QStringLiteral("demo-viewer"), &error))
        << error.toStdString();
    Variant nodeId;
    const bool added = run([&] { return AddXSSKM(QStringLiteral("1001"), nodeId); }, [&](TFrmXSSKM_Edit *dlg) {
        // New mode offers only the account sets the user may add to.
        EXPECT_EQ(dlg->cbZT->Count(), 0);
        // The opening asks for 1001, but a set that is not in the list cannot be selected, so the
        // field stays empty and OK reports it as missing even though a code was typed.
        EXPECT_EQ(dlg->cbZT->Value(), QString());
        dlg->edtKmbm->setFocus();
        QTest::keyClicks(dlg->edtKmbm, QStringLiteral("220301"));
        clickOK(dlg);
        ASSERT_EQ(m_boxes.count(), 1);
        EXPECT_EQ(m_boxes.last().text, QStringLiteral("请输入『账套』"));
        EXPECT_TRUE(dlg->isVisible());
        QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(added);

    const Variant key = Variant::array({Variant("001"), Variant(1001)});
    const bool viewed = run([&] { return ViewXSSKM(key); }, [&](TFrmXSSKM_Edit *dlg) {
        // The same user and the same combo now show 1001, so viewing is not limited to the account
        // sets that can be added to.
        EXPECT_EQ(dlg->cbZT->Value(), QStringLiteral("1001"));
        EXPECT_EQ(dlg->edtKmbm->Text(), QStringLiteral("220301"));
        QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(viewed);
}
