// The language and the fonts of the product: Qt's Chinese translations,
// the Song face standing for "宋体", ktMsgBox's Chinese buttons and the
// breaking of long messages into lines.
#include "libraries/ktLib/Ktlocale.h"
#include "libraries/ktLib/Ktwinutils.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace kt;

namespace {

// Writes a grab of the widget to the folder KT_SCREENSHOT_DIR names, if any.
void keepScreenshot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("KT_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(w->grab().save(QDir(dir).filePath(name))) << name.toStdString();
    }
}

}  // namespace

TEST(ChineseUi, MessageBoxButtonsReadChinese)
{
    installChineseUi(qApp);
    struct Case {
        int flags;
        QStringList captions;
    };
    const Case cases[] = {
        {16, {QStringLiteral(u"确定")}},
        {48, {QStringLiteral(u"确定")}},
        {289, {QStringLiteral(u"确定"), QStringLiteral(u"取消")}},
        {MB_YESNO | MB_ICONQUESTION, {QStringLiteral(u"是"), QStringLiteral(u"否")}},
        {MB_YESNOCANCEL, {QStringLiteral(u"是"), QStringLiteral(u"否"), QStringLiteral(u"取消")}},
        {MB_ABORTRETRYIGNORE, {QStringLiteral(u"中止"), QStringLiteral(u"重试"), QStringLiteral(u"忽略")}},
        {MB_RETRYCANCEL, {QStringLiteral(u"重试"), QStringLiteral(u"取消")}},
    };
    for (const Case &c : cases) {
        auto box = QMessageBoxPresenter::buildMessageBox(QStringLiteral(u"提示文本"), QStringLiteral(u"提示"), c.flags);
        // In the order the flags give them, each still answering its ID.
        QStringList shown;
        for (int id : msgBoxButtons(c.flags)) {
            QAbstractButton *b = nullptr;
            for (QAbstractButton *x : box->buttons())
                if (QMessageBoxPresenter::buttonId(*box, x) == id)
                    b = x;
            ASSERT_NE(b, nullptr) << c.flags << " " << id;
            shown << b->text();
        }
        EXPECT_EQ(shown, c.captions) << c.flags;
    }
    auto box = QMessageBoxPresenter::buildMessageBox(QStringLiteral(u"确定删除选中的销售商科目吗？"),
                                                     QStringLiteral(u"删除"), 289);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    keepScreenshot(box.get(), QStringLiteral("msgbox_289.png"));
}

TEST(ChineseUi, QtsOwnDialogsAndMenusSpeakChinese)
{
    const ChineseUi ui = installChineseUi(qApp);
    if (!ui.translated)
        GTEST_SKIP() << "Qt's Chinese translations are not installed (Debian: qt6-translations-l10n)";
    EXPECT_TRUE(ui.translationsFile.endsWith(QLatin1String("qtbase_zh_CN.qm"))) << ui.translationsFile.toStdString();
    EXPECT_EQ(installChineseUi(qApp).translationsFile, ui.translationsFile) << "a second call changes nothing";

    // A box of Qt's own standard buttons, as Qt's dialogs use them.
    QMessageBox box(QMessageBox::Question, QStringLiteral(u"保存"), QStringLiteral(u"文件已存在"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Save)->text(), QStringLiteral(u"保存"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral(u"取消"));
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Close);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral(u"确定"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Close)->text(), QStringLiteral(u"关闭"));

    // The context menu of an edit.
    QLineEdit edit(QStringLiteral("abc"));
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList items;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            items << a->text();
    EXPECT_TRUE(items.filter(QStringLiteral(u"复制")).size() == 1) << items.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(items.filter(QStringLiteral(u"粘贴")).size() == 1) << items.join(QLatin1Char('|')).toStdString();
}

TEST(ChineseUi, SongFaceStandsForSimSun)
{
    const ChineseUi ui = installChineseUi(qApp);
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(QStringLiteral("AR PL UMing CN"))) {
        EXPECT_EQ(ui.songFace, QStringLiteral("AR PL UMing CN"));
    }
    if (ui.songFace.isEmpty() && ui.sansFace.isEmpty())
        GTEST_SKIP() << "no CJK face installed (Debian: fonts-arphic-uming, fonts-wqy-microhei)";
    const QString expected = ui.songFace.isEmpty() ? ui.sansFace : ui.songFace;
    // Qt keeps substitutes in lower case.
    EXPECT_EQ(songFaceSubstitutes().first(), expected.toLower());
    if (!ui.songFace.isEmpty() && !ui.sansFace.isEmpty()) {
        EXPECT_EQ(songFaceSubstitutes(), QStringList({ui.songFace.toLower(), ui.sansFace.toLower()}))
            << "the sans face fills what the Song face lacks";
    }

    // A widget that asks for the face gets it, by either name, and it has
    // the glyphs of the forms' texts.
    for (const QString &name : {QStringLiteral(u"宋体"), QStringLiteral("SimSun")}) {
        QWidget w;
        QFont f(name);
        f.setPixelSize(12);
        w.setFont(f);
        EXPECT_EQ(QFontInfo(w.font()).family(), expected) << name.toStdString();
        const QRawFont raw = QRawFont::fromFont(w.font());
        for (QChar c : QStringLiteral(u"账套选择机构科目编码确定取消１２"))
            EXPECT_TRUE(raw.supportsCharacter(c)) << name.toStdString() << " lacks U+" << std::hex << int(c.unicode());
    }
}

TEST(ChineseUi, LongMessagesBreakBetweenPhrasesAndWords)
{
    QFont f;
    f.setPixelSize(12);
    const QFontMetrics fm(f);
    auto width = [&](const QString &t) { return fm.horizontalAdvance(t); };
    struct Case {
        QString text;
        int maxWidth;
        QStringList lines;  // empty: only the rules below are checked
    };
    const Case cases[] = {
        // A phrase that fits goes to the next line whole.
        {QStringLiteral(u"该记录已不存在，可能已被他人删除"), width(QStringLiteral(u"该记录已不存在，可能")),
         {QStringLiteral(u"该记录已不存在，"), QStringLiteral(u"可能已被他人删除")}},
        {QStringLiteral(u"一二三四五，六七八九十甲"), width(QStringLiteral(u"一二三四五，六七八九十")),
         {QStringLiteral(u"一二三四五，"), QStringLiteral(u"六七八九十甲")}},
        // A phrase longer than a line: never one character alone at the end.
        {QStringLiteral(u"一二三四五六七八九十甲"), width(QStringLiteral(u"一二三四五六七八九十")),
         {QStringLiteral(u"一二三四五六七八九"), QStringLiteral(u"十甲")}},
        // Closing marks stay with what they close, numbers stay whole.
        {QStringLiteral(u"账套1001不存在"), width(QStringLiteral(u"账套10")), {QStringLiteral(u"账套"), QStringLiteral(u"1001"), QStringLiteral(u"不存在")}},
        {QStringLiteral(u"机构「005」已删除"), width(QStringLiteral(u"机构「005")),
         {QStringLiteral(u"机构"), QStringLiteral(u"「005」已"), QStringLiteral(u"删除")}},
        // Latin text breaks at blanks, which the lines do not keep.
        {QStringLiteral("The list cannot be loaded now, try again later"), width(QStringLiteral("The list cannot be loaded")),
         {QStringLiteral("The list cannot be loaded"), QStringLiteral("now, try again later")}},
        // Line breaks of the text stay; short texts stay as they are.
        {QStringLiteral(u"第一行\n第二行"), 400, {QStringLiteral(u"第一行"), QStringLiteral(u"第二行")}},
        {QStringLiteral(u"请输入『科目编码』"), 400, {QStringLiteral(u"请输入『科目编码』")}},
        {QStringLiteral(u"要修改的销售商科目已不存在（账套1001，机构「005」），可能已被他人删除，请刷新后重试"), 120, {}},
        {QStringLiteral(u"要修改的销售商科目已不存在（账套1001，机构「005」），可能已被他人删除，请刷新后重试"), 200, {}},
        {QStringLiteral(u"您没有账套1001的修改权限，不能新增或修改销售商科目"), 130, {}},
        {QStringLiteral(u"测试测试测试测试测试测试测试测试测试测"), 100, {}},
    };
    static const QString closing = QStringLiteral(u"，。、；：？！）」』”’》,.;:?!)");
    static const QString opening = QStringLiteral(u"（「『“‘《([");
    for (const Case &c : cases) {
        const QStringList lines = msgBoxLines(c.text, fm, c.maxWidth);
        const std::string what = (c.text + QStringLiteral(" @") + QString::number(c.maxWidth)).toStdString() + ": " +
                                 lines.join(QStringLiteral(" | ")).toStdString();
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines, c.lines) << what;
        }
        QString joined = lines.join(QString()), original = c.text;
        joined.remove(QRegularExpression(QStringLiteral("\\s")));
        original.remove(QRegularExpression(QStringLiteral("\\s")));
        EXPECT_EQ(joined, original) << what << ": nothing lost or added";
        for (const QString &line : lines) {
            EXPECT_LE(width(line), c.maxWidth) << what;
            if (!line.isEmpty()) {
                EXPECT_FALSE(closing.contains(line.front())) << what;
                EXPECT_FALSE(opening.contains(line.back())) << what;
            }
        }
        int letters = 0;
        for (QChar ch : lines.last())
            letters += ch.isLetterOrNumber() ? 1 : 0;
        EXPECT_GE(letters, 2) << what;
    }
}

TEST(ChineseUi, TheBoxShowsTheBrokenLinesAsPlainText)
{
    installChineseUi(qApp);
    const QString text = QStringLiteral(u"要修改的销售商科目已不存在（账套1001，机构「<b>005</b>」），可能已被他人删除，请刷新后重试");
    auto box = QMessageBoxPresenter::buildMessageBox(text, QStringLiteral(u"修改数据"), 48);
    EXPECT_EQ(box->textFormat(), Qt::PlainText) << "a server's text is never taken as markup";
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const QStringList lines = box->text().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    QString joined = lines.join(QString());
    EXPECT_EQ(joined, text) << "the text as given, markup characters included";
    // Every line fits the label as it is laid out, so Qt breaks none of
    // them again: wrapped at the label's width the text is as high as
    // unwrapped.
    const QFontMetrics fm(label->font());
    for (const QString &line : lines)
        EXPECT_LE(fm.horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
    const int wrapped =
        fm.boundingRect(QRect(0, 0, label->contentsRect().width(), 10000), Qt::TextWordWrap, box->text()).height();
    const int unwrapped = fm.boundingRect(QRect(0, 0, 100000, 10000), 0, box->text()).height();
    EXPECT_EQ(wrapped, unwrapped);
    keepScreenshot(box.get(), QStringLiteral("msgbox_long.png"));
}
