#pragma once
// Shared set-up of the module's window and list tests: the embedded server
// on a fresh demo database, message boxes answered through the presenter,
// exports into a temporary folder (KT_EXPORT_DIR), and the container made
// through the export as a host makes it.

#include "bench/BenchSeed.h"
#include "dialogs/Base_DlgForm.h"
#include "libraries/ktLib/Ktobjutils.h"
#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/KtbeClient.h"
#include "libraries/ktbeLib/KtbeUtils.h"
#include "libraries/ktbeLib/Ktexportutils.h"
#include "libraries/ktbeLib/Ktxmloperate.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "server/engine/Engine.h"
#include "tests/support/EngineTestAccess.h"
#include "xsskm/ktXSSKM_Container.h"
#include "xsskm/ktXSSKM_Edit.h"
#include "xsskm/ktXSSKM_Exports.h"
#include "xsskm/ktXSSKM_List.h"

#include <QApplication>
#include <QDir>
#include <QPageSize>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kt::test {

// The pages a print action gives on A4 at a printer's high resolution: what
// its preview and its PDF are compared against.
inline int a4PageCount(const TRepPrintAction *print)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    return print->PageCount(&printer);
}

// Runs `opening` with `script` in place of the entry dialog's modal loop:
// the dialog is shown and made active, the script drives it, and its
// result is the modal result. Answers whether the dialog was opened.
inline bool withEditDialog(const std::function<void()> &opening, const std::function<void(TFrmXSSKM_Edit *)> &script)
{
    bool opened = false;
    ScopedModalRunner runner([&](TBaseDialogForm *form) {
        auto *dlg = qobject_cast<TFrmXSSKM_Edit *>(form);
        EXPECT_NE(dlg, nullptr);
        form->show();
        QApplication::setActiveWindow(form);
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
        opened = true;
        if (dlg)
            script(dlg);
        return form->result();
    });
    opening();
    return opened;
}

class XsskmWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("export")));
        qputenv("KT_EXPORT_DIR", exportDir().toUtf8());
        connectAs(QString(), QString());
    }
    void TearDown() override
    {
        m_window.reset();
        ktbeDisconnect();
        qunsetenv("KT_EXPORT_DIR");
    }

    QString dbPath() const { return m_dir.filePath(QStringLiteral("demo.db")); }
    QString exportDir() const { return m_dir.filePath(QStringLiteral("export")); }

    void connectAs(const QString &user, const QString &password)
    {
        QString error;
        ASSERT_TRUE(ktbeConnect(QStringLiteral("embedded:") + dbPath(), user, password, &error)) << error.toStdString();
    }

    // A second engine on the same file, for set-up the product has no
    // command for.
    std::unique_ptr<engine::Engine> adminEngine()
    {
        QString error;
        auto e = engine::Engine::open(QStringLiteral("sqlite:") + dbPath(), &error);
        EXPECT_TRUE(e) << error.toStdString();
        return e;
    }

    // An account set of `rows` generated records that admin may fully use;
    // call through ASSERT_NO_FATAL_FAILURE.
    void seedScaledBook(qint64 book, const QString &name, int rows)
    {
        auto e = adminEngine();
        ASSERT_TRUE(e);
        QString error;
        ASSERT_TRUE(bench::seedScale(*e, book, name, rows, &error)) << error.toStdString();
        ASSERT_TRUE(e->grantBook(QStringLiteral("admin"), book, 3, &error)) << error.toStdString();
    }

    // The container as a host makes and shows it.
    TFrmXSSKM *openWindow()
    {
        qint32 code = -1;
        QWidget *w = Show_XSSKM(u"", 0, &code);
        EXPECT_EQ(code, 0);
        auto *c = qobject_cast<TFrmXSSKM *>(w);
        EXPECT_NE(c, nullptr);
        m_window.reset(w);
        if (c) {
            c->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(c));
            runIdleUpdates();
        }
        return c;
    }
    static TFramXSSKM_List *listOf(TFrmXSSKM *w) { return qobject_cast<TFramXSSKM_List *>(w->CurrentFrame()); }

    // Picks the account set in the combo as the user does.
    static void pick(TFrmXSSKM *w, const QString &code)
    {
        const int i = w->cbZtbh->IndexOfValue(code);
        ASSERT_GE(i, 0) << code.toStdString();
        w->cbZtbh->setCurrentIndex(i);
        runIdleUpdates();
    }

    // The rows the server answers for an account set.
    static RecordsetPtr serverList(const QString &fundId)
    {
        TXMLOperator doc(QStringLiteral("<param/>"));
        doc.SetElement(QString(), {QStringLiteral("FundID"), QStringLiteral("ywlb")}, {Variant(fundId), Variant(1)});
        Variant result;
        QString error;
        EXPECT_GE(BussinessMethod(QStringLiteral("XSSKM_List"), doc.XML(), result, error), 0) << error.toStdString();
        return XmlToRecordSet(result.toString());
    }
    static bool subjectExists(const QString &jgid, qint64 ztbh)
    {
        TXMLOperator doc(QStringLiteral("<Params/>"));
        doc.SetElement(QString(), {QStringLiteral("JGID"), QStringLiteral("FundID")}, {Variant(jgid), Variant(ztbh)});
        Variant result;
        QString error;
        EXPECT_GE(BussinessMethod(QStringLiteral("XSSKM_Item"), doc.XML(), result, error), 0) << error.toStdString();
        RecordsetPtr rs = XmlToRecordSet(result.toString());
        return rs && rs->recordCount() > 0;
    }
    static QStringList gridRow(TFramXSSKM_List *list, int recNo)
    {
        QStringList out;
        TDBGridColumnsEh *cols = list->DBGridEh1->Columns();
        for (int c = 0; c < cols->Count(); ++c)
            out << cols->Items(c)->DisplayText(recNo);
        return out;
    }

    QTemporaryDir m_dir;
    RecordingMsgBoxPresenter m_boxes;
    ScopedMsgBoxPresenter m_scope{&m_boxes};
    std::unique_ptr<QWidget> m_window;
};

}  // namespace kt::test
