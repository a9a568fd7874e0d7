// The wait window: show, replace the text, close, close twice.
#include "libraries/ktbeLib/Ktwaitform.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>

using namespace kt;

TEST(WaitForm, ShowReplaceAndClose)
{
    CloseWaitForm();  // nothing shown: nothing happens
    EXPECT_EQ(WaitForm(), nullptr);
    EXPECT_EQ(WaitFormText(), "");

    ShowWaitForm(QStringLiteral("正在读取数据，请稍候..."));
    QPointer<QWidget> w = WaitForm();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->objectName(), "ktWaitForm");
    auto *label = w->findChild<QLabel *>("lblWaitText");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("正在读取数据，请稍候..."));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // modeless
    // The whole text fits.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));

    // A second call only replaces the text, in the same window.
    const QString longer = QStringLiteral("正在导出到 Excel 文件，记录较多时需要一些时间，请稍候...");
    ShowWaitForm(longer);
    EXPECT_EQ(WaitForm(), w.data());
    EXPECT_EQ(WaitFormText(), longer);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(longer));
    EXPECT_TRUE(w->isVisible());
    // Text is shown as it is, never as markup.
    ShowWaitForm(QStringLiteral("<b>1 & 2</b>"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    CloseWaitForm();
    EXPECT_EQ(WaitForm(), nullptr);
    EXPECT_TRUE(w.isNull());  // freed
    EXPECT_EQ(WaitFormText(), "");
    CloseWaitForm();  // safe again

    ShowWaitForm(QStringLiteral("再来一次"));
    ASSERT_NE(WaitForm(), nullptr);
    EXPECT_TRUE(WaitForm()->isVisible());
    CloseWaitForm();
    EXPECT_EQ(WaitForm(), nullptr);
}
