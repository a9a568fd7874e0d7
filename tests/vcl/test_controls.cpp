// Class-library controls: kinds, published properties, tab order, Align,
// colour, read-only input, memo returns, bit buttons closing dialogs.
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/CurrEdit.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kt;

namespace {

// Every focusable widget of a window in Tab order, from `first`.
QStringList tabSequence(QWidget *first, int n)
{
    QStringList out;
    QWidget *w = first;
    // The focus chain is a ring, so asking for more names than there are tab stops wraps round and
    // repeats them. The 200-step bound ends the walk when too few widgets qualify, and the result
    // is then shorter than n.
    for (int i = 0; i < 200 && out.size() < n; ++i) {
        // isVisibleTo() tests visibility relative to the window, so the order can be read before
        // the form is shown. Unnamed widgets and Qt's own helpers, whose names start with qt_, are
        // left out because they would disturb the expected lists.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(w->window()) && w->isEnabled() &&
            !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            out.append(w->objectName());
        w = w->nextInFocusChain();
    }
    return out;
}

// The parent owns the new widget, so callers keep plain pointers and delete nothing. The object
// name is what findChild(), tabSequence() and the failure traces go by. No size is set here, so a
// test that depends on one must set it.
template <class T> T *make(QWidget *parent, const char *name, int left = 0, int top = 0)
{
    auto *w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->move(left, top);
    return w;
}

// Qt reports a focus widget only for an active window, so tests that read
// QApplication::focusWidget() must pass through here first. False means that the window did not
// become active before the wait ran out, and callers stop on that.
bool activate(QWidget &w)
{
    w.show();
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
}

}  // namespace

TEST(VclControls, KindsGraphicAndWindowed)
{
    QWidget form;
    struct Case { QWidget *w; bool graphic; };
    // Row order matters twice: the braces create the widgets from first to last, which is the
    // child order compared below, and later checks address rows by index. A new row belongs at the
    // end, or indices such as 5 for the panel and 14 for the calendar must move with it.
    const Case cases[] = {
        {make<TLabel>(&form, "lbl"), true},        {make<TImage>(&form, "img"), true},
        {make<TBevel>(&form, "bvl"), true},        {make<TSpeedButton>(&form, "sb"), true},
        {make<QLabel>(&form, "qlabel"), true},     {make<TPanel>(&form, "pnl"), false},
        {make<TGroupBox>(&form, "gb"), false},     {make<TEdit>(&form, "edt"), false},
        {make<TMemo>(&form, "mem"), false},        {make<TBitBtn>(&form, "bb"), false},
        {make<TButton>(&form, "btn"), false},      {make<TDateTimePicker>(&form, "dtp"), false},
        {make<TCurrencyEdit>(&form, "cur"), false}, {make<TComboBox>(&form, "cmb"), false},
        {make<TMonthCalendar>(&form, "cal"), false},
    };
    QStringList windowed;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w->objectName().toStdString());
        EXPECT_EQ(isGraphicControl(c.w), c.graphic);
        EXPECT_EQ(isWinControl(c.w), !c.graphic);
        // A negative tab order means that the control has no place in the Tab sequence, which must
        // hold for the graphic kinds and for no windowed one.
        EXPECT_EQ(tabOrder(c.w) < 0, c.graphic);
        if (!c.graphic)
            windowed.append(c.w->objectName());
    }
    QStringList found;
    for (QWidget *w : childWinControls(&form))
        found.append(w->objectName());
    // Comparing lists rather than sets also pins the order: childWinControls() has to return the
    // ten windowed children as they were created, with the five graphic ones skipped.
    EXPECT_EQ(found, windowed);
    EXPECT_EQ(childControls(&form).size(), qsizetype(std::size(cases)));
    EXPECT_FALSE(isControl(nullptr));
    EXPECT_TRUE(isCustomPanel(cases[5].w));
    EXPECT_TRUE(isCustomGroupBox(cases[6].w));
    // The memo and the currency edit count as custom edits too, while the next check shows that a
    // plain edit is not a memo.
    EXPECT_TRUE(asCustomEdit(cases[7].w) && asCustomEdit(cases[8].w) && asCustomEdit(cases[12].w));
    EXPECT_TRUE(asCustomMemo(cases[8].w) && !asCustomMemo(cases[7].w));
    // The speed button in row 3 is clickable but graphic, so it must not pass as a button control.
    EXPECT_TRUE(isButtonControl(cases[9].w) && isButtonControl(cases[10].w) && !isButtonControl(cases[3].w));
    EXPECT_TRUE(asCommonCalendar(cases[11].w) && asCommonCalendar(cases[14].w) && !asCommonCalendar(cases[7].w));
}

TEST(VclControls, PublishedPropertiesByName)
{
    QWidget form;
    const QStringList control = {"Left", "Top", "Width", "Height", "Enabled", "Visible", "Hint", "Align", "Anchors"};
    const QStringList win = control + QStringList{"TabOrder", "TabStop"};
    struct Case { QObject *o; QStringList has; QStringList hasNot; };
    // hasNot guards the other direction: code that probes a control for a property by name must
    // get a miss here, such as ReadOnly on a label or Color on a bit button.
    const Case cases[] = {
        {make<TLabel>(&form, "lbl"), control + QStringList{"Caption", "FocusControl", "AutoSize", "Transparent", "Color"},
         {"ReadOnly", "TabOrder"}},
        {make<TEdit>(&form, "edt"), win + QStringList{"Text", "ReadOnly", "MaxLength", "Color"}, {"WantReturns"}},
        {make<TMemo>(&form, "mem"), win + QStringList{"Text", "ReadOnly", "WantReturns", "Lines", "Color"}, {}},
        {make<TPanel>(&form, "pnl"), win + QStringList{"Caption", "BevelOuter", "BevelInner", "Color"}, {"ReadOnly"}},
        {make<TGroupBox>(&form, "gb"), win + QStringList{"Caption", "Color"}, {"ReadOnly"}},
        {make<TImage>(&form, "img"), control + QStringList{"Picture", "Stretch", "Transparent"}, {"Color", "TabStop"}},
        {make<TBevel>(&form, "bvl"), control + QStringList{"Shape", "Style"}, {"Color", "TabStop"}},
        {make<TBitBtn>(&form, "bb"), win + QStringList{"Caption", "Glyph", "NumGlyphs", "ModalResult", "Default", "Cancel"},
         {"ReadOnly", "Color"}},
        {make<TSpeedButton>(&form, "sb"), control + QStringList{"Caption", "Glyph", "Flat", "Down", "GroupIndex"},
         {"TabStop", "ReadOnly"}},
        {make<TDateTimePicker>(&form, "dtp"),
         win + QStringList{"DateTime", "ShowCheckbox", "Checked", "Format", "Kind", "ReadOnly", "Color"}, {}},
        {make<TMonthCalendar>(&form, "cal"), win + QStringList{"DateTime", "ReadOnly", "Color"}, {}},
        {make<TCurrencyEdit>(&form, "cur"),
         win + QStringList{"Value", "DisplayFormat", "DecimalPlaces", "MaxLength", "ReadOnly", "Color"}, {}},
        {make<TComboBox>(&form, "cmb"), win + QStringList{"ItemIndex", "Items", "Text", "ReadOnly", "Color"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.o->objectName().toStdString());
        // indexOfProperty() sees declared properties only and matches case, so a Qt property
        // spelled readOnly does not satisfy ReadOnly. It returns -1 for an unknown name.
        for (const QString &n : c.has)
            EXPECT_GE(c.o->metaObject()->indexOfProperty(n.toLatin1()), 0) << n.toStdString();
        for (const QString &n : c.hasNot)
            EXPECT_LT(c.o->metaObject()->indexOfProperty(n.toLatin1()), 0) << n.toStdString();
    }
    // A dynamic property is not a published one.
    QWidget plain;
    // setProperty() with an undeclared name stores a dynamic property that property() would
    // return, so a helper that merely read the value back would be fooled. Both helpers must
    // answer false here.
    plain.setProperty("ReadOnly", true);
    EXPECT_FALSE(publishesProperty(&plain, "ReadOnly"));
    EXPECT_FALSE(setPublishedProperty(&plain, "ReadOnly", true));
    // Writing by name reaches the control.
    auto *edt = form.findChild<TEdit *>("edt");
    EXPECT_TRUE(setPublishedProperty(edt, "ReadOnly", true));
    EXPECT_TRUE(edt->isReadOnly());
    EXPECT_TRUE(setPublishedProperty(edt, "Left", 17));
    // Left and Top are written one after the other, so each write must keep the other coordinate:
    // x stays 17 while y becomes 23.
    EXPECT_TRUE(setPublishedProperty(edt, "Top", 23));
    EXPECT_EQ(edt->pos(), QPoint(17, 23));
    EXPECT_TRUE(setPublishedProperty(edt, "Enabled", false));
    EXPECT_FALSE(edt->isEnabled());
    EXPECT_EQ(edt->property("Left").toInt(), 17);
}

TEST(VclControls, TabOrderRenumbersSiblingsAndDrivesTab)
{
    QWidget form;
    form.resize(300, 200);
    auto *a = make<TEdit>(&form, "a", 10, 10);
    auto *panel = make<TPanel>(&form, "panel", 10, 40);
    // The panel numbers its own children from 0, apart from the form's sequence, which is why p1
    // and p2 take no numbers away from b and c.
    auto *p1 = make<TEdit>(panel, "p1", 0, 0);
    auto *p2 = make<TEdit>(panel, "p2", 0, 30);
    auto *b = make<TEdit>(&form, "b", 10, 150);
    // The label sits between b and c in creation order but is graphic and gets no number, so c is
    // 3 and not 4.
    make<TLabel>(&form, "lbl", 0, 0);
    auto *c = make<TEdit>(&form, "c", 10, 180);
    // Creation order first.
    EXPECT_EQ(tabOrder(a), 0);
    EXPECT_EQ(tabOrder(panel), 1);
    EXPECT_EQ(tabOrder(b), 2);
    EXPECT_EQ(tabOrder(c), 3);
    // Moving one renumbers the others.
    c->SetTabOrder(0);
    // c leaves slot 3 and is inserted at 0, which pushes a, panel and b from 0, 1, 2 to 1, 2, 3.
    EXPECT_EQ(tabOrder(c), 0);
    EXPECT_EQ(tabOrder(a), 1);
    EXPECT_EQ(tabOrder(panel), 2);
    EXPECT_EQ(tabOrder(b), 3);
    setTabOrder(p2, 0);
    EXPECT_EQ(tabOrder(p2), 0);
    EXPECT_EQ(tabOrder(p1), 1);
    setTabOrder(a, 99);  // clamped to the end
    EXPECT_EQ(tabOrder(a), 3);
    // Taking a out of slot 1 closes the gap behind it: panel drops to 1 and b to 2, so the numbers
    // still run from 0 to 3 without holes.
    EXPECT_EQ(tabOrder(b), 2);
    // Tab follows the numbers, the panel's children right after the panel.
    EXPECT_EQ(tabSequence(c, 5), (QStringList{"c", "p2", "p1", "b", "a"}));
    // TabStop off: Tab passes it by, a click still focuses it.
    b->SetTabStop(false);
    EXPECT_FALSE(b->TabStop());
    EXPECT_TRUE(b->focusPolicy() & Qt::ClickFocus);
    // The panel holds number 1, yet its name is not in the list because it takes no Tab focus
    // itself. Its number only decides where p2 and p1 come.
    EXPECT_EQ(tabSequence(c, 4), (QStringList{"c", "p2", "p1", "a"}));
    ASSERT_TRUE(activate(form));
    p1->setFocus();
    QTest::keyClick(p1, Qt::Key_Tab);
    // p1 is the last stop inside the panel. The next in order is b, which is no tab stop now, so
    // the focus goes on to a.
    EXPECT_EQ(QApplication::focusWidget(), a);
    b->SetTabStop(true);
    // Switching TabStop back on must restore b at its old place, between p1 and a, so the same key
    // press now lands on b.
    EXPECT_TRUE(b->TabStop());
    p1->setFocus();
    QTest::keyClick(p1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), b);
}

TEST(VclControls, AlignDocksAndAnchorsFollow)
{
    QWidget form;
    // The expected rectangles below all derive from this size. The foot takes the lowest 41 rows,
    // so it starts at 322 - 41 = 281.
    form.resize(429, 322);
    auto *foot = make<TPanel>(&form, "PanelFoot", 0, 281);
    foot->SetHeight(41);
    foot->SetAlign(alBottom);
    auto *head = make<TPanel>(&form, "PanelHead", 0, 0);
    head->SetHeight(25);
    head->SetAlign(alTop);
    // The assigned top of 27 does not survive docking: bevel1 moves up against the 25 pixel head
    // and ends at y = 25.
    auto *bevel1 = make<TBevel>(&form, "Bevel1", 0, 27);
    bevel1->SetHeight(1);
    bevel1->SetAlign(alTop);
    // Here docking moves the control down: the foot begins at 281, so the one pixel bevel goes
    // from 270 to 280, directly above it.
    auto *bevel2 = make<TBevel>(&form, "Bevel2", 0, 270);
    bevel2->SetHeight(1);
    bevel2->SetAlign(alBottom);
    auto *line = make<TLabel>(head, "line", 0, 0);
    // With AutoSize off the label keeps the height given next instead of one taken from its text,
    // which lets it serve as a one pixel rule.
    line->SetAutoSize(false);
    line->SetHeight(1);
    line->SetAlign(alBottom);
    auto *ok = make<TBitBtn>(foot, "BBtnOK", 222, 8);
    ok->resize(85, 25);
    ok->SetAnchors(akTop | akRight);

    // The form has not been shown and no events have run, so the setters themselves must have done
    // the docking.
    EXPECT_EQ(head->geometry(), QRect(0, 0, 429, 25));
    EXPECT_EQ(bevel1->geometry(), QRect(0, 25, 429, 1));
    EXPECT_EQ(foot->geometry(), QRect(0, 281, 429, 41));
    EXPECT_EQ(bevel2->geometry(), QRect(0, 280, 429, 1));
    // A child docks inside the contents rectangle of its panel, not its outer edge, so the
    // expected values are taken from contentsRect() and hold for whatever frame the panel has.
    EXPECT_EQ(line->geometry(), QRect(head->contentsRect().left(), head->contentsRect().bottom(),
                                      head->contentsRect().width(), 1));
    // Hidden aligned controls take no room.
    bevel1->hide();
    auto *client = make<TPanel>(&form, "client", 0, 0);
    client->SetAlign(alClient);
    // With bevel1 hidden the free area starts right below the head at 25 and ends where bevel2
    // starts at 280, which leaves 255 rows.
    EXPECT_EQ(client->geometry(), QRect(0, 25, 429, 255));
    // Once shown, a right-anchored control keeps its distance to the right.
    form.show();
    // Qt holds back the resize event of a hidden widget until it is shown, so the form has to be
    // visible before this step can move anchored children.
    form.resize(529, 322);
    EXPECT_EQ(foot->width(), 529);
    // The right margin is 429 - 222 - 85 = 122. In the 529 pixel wide foot this gives x = 529 -
    // 122 - 85 = 322. The top anchor keeps y at 8.
    EXPECT_EQ(ok->x(), 322);
    EXPECT_EQ(ok->y(), 8);
}

TEST(VclControls, ColorIsAppliedAndReadBack)
{
    QWidget form;
    form.resize(200, 200);
    auto *edt = make<TEdit>(&form, "edt", 10, 10);
    edt->resize(120, 24);
    auto *pnl = make<TPanel>(&form, "pnl", 10, 50);
    pnl->resize(50, 50);
    const QColor grey(240, 240, 240), pink(255, 200, 200);
    EXPECT_EQ(edt->Color(), clWindow());
    ASSERT_TRUE(setPublishedProperty(edt, "Color", grey));
    EXPECT_EQ(edt->property("Color").value<QColor>(), grey);
    // Text fields fill their background from the Base role, so the colour has to arrive there as
    // well as in the property.
    EXPECT_EQ(edt->palette().color(QPalette::Base), grey);
    pnl->SetColor(pink);
    EXPECT_EQ(pnl->Color(), pink);
    form.show();
    // Widget geometry is used as image coordinates here, which fits a device pixel ratio of 1.
    // Both controls have no text, so their centre pixels show pure background.
    const QImage shot = form.grab().toImage();
    EXPECT_EQ(shot.pixelColor(edt->geometry().center()), grey);
    EXPECT_EQ(shot.pixelColor(pnl->geometry().center()), pink);
}

TEST(VclControls, ReadOnlyEditsKeepTheirValue)
{
    QWidget form;
    auto *edt = make<TEdit>(&form, "edt");
    auto *mem = make<TMemo>(&form, "mem", 0, 40);
    int changes = 0;
    // Both handlers share one counter, so a single comparison with 0 covers the edit and the memo.
    edt->OnChange = [&](QObject *) { ++changes; };
    mem->OnChange = [&](QObject *) { ++changes; };
    edt->SetText("abc");
    mem->SetText("line");
    EXPECT_EQ(changes, 0);  // assignments are not the user's changes
    edt->SetReadOnly(true);
    mem->SetReadOnly(true);
    QTest::keyClicks(edt, "xyz");
    QTest::keyClick(edt, Qt::Key_Backspace);
    // A memo is a scroll area whose viewport is a widget of its own, so keys are sent to the
    // viewport and to the memo: neither path may change the text.
    QTest::keyClicks(mem->viewport(), "xyz");
    QTest::keyClicks(mem, "xyz");
    QTest::mouseDClick(edt, Qt::LeftButton);
    EXPECT_EQ(edt->Text(), "abc");
    EXPECT_EQ(mem->Text(), "line");
    EXPECT_EQ(changes, 0);
    edt->SetReadOnly(false);
    // The caret is put behind "abc" so that the typed letter is appended, whatever the double
    // click above left selected.
    edt->setCursorPosition(3);
    QTest::keyClicks(edt, "d");
    EXPECT_EQ(edt->Text(), "abcd");
    EXPECT_EQ(changes, 1);
    edt->SetMaxLength(5);
    QTest::keyClicks(edt, "efg");
    // "abcd" has room for one more character under a limit of 5, so e is taken and f and g are
    // dropped.
    EXPECT_EQ(edt->Text(), "abcde");
    mem->SetMaxLength(6);
    mem->SetReadOnly(false);
    mem->moveCursor(QTextCursor::End);
    QTest::keyClicks(mem, "1234");
    // The same limit rule for the memo: "line" plus two characters reaches 6, and the typed 3 and
    // 4 are dropped.
    EXPECT_EQ(mem->Text(), "line12");
}

TEST(VclControls, MemoWantReturnsAndEnterToDialog)
{
    QDialog dlg;
    auto *mem = make<TMemo>(&dlg, "mem");
    auto *ok = make<TBitBtn>(&dlg, "ok", 0, 100);
    ok->SetModalResult(mrOk);
    ok->SetDefault(true);
    // open() returns at once, where exec() would block in its own event loop, so the test can go
    // on sending keys to the dialog.
    dlg.open();
    mem->setFocus();
    EXPECT_TRUE(mem->WantReturns());
    QTest::keyClicks(mem, "a");
    QTest::keyClick(mem, Qt::Key_Return);
    QTest::keyClicks(mem, "b");
    // While WantReturns is on, Return belongs to the memo: it splits the text into two lines and
    // does not reach the default button.
    EXPECT_EQ(mem->Lines(), (QStringList{"a", "b"}));
    EXPECT_TRUE(dlg.isVisible());
    mem->SetWantReturns(false);
    QTest::keyClick(mem, Qt::Key_Return, Qt::ControlModifier);  // still a new line
    EXPECT_EQ(mem->Lines().size(), 3);
    QTest::keyClick(mem, Qt::Key_Return);  // goes to the default button
    EXPECT_EQ(mem->Lines().size(), 3);
    EXPECT_FALSE(dlg.isVisible());
    // The memo inserted nothing and let Return through to the dialog. The default button was
    // pressed in response, and its ModalResult became the dialog's result.
    EXPECT_EQ(dlg.result(), mrOk);
}

TEST(VclControls, EnterPressesOnlyTheDefaultOrTheFocusedButton)
{
    QDialog dlg;
    auto *edt = make<TEdit>(&dlg, "edt");
    auto *ok = make<TBitBtn>(&dlg, "ok", 0, 100);
    auto *cancel = make<TBitBtn>(&dlg, "cancel", 100, 100);
    int okClicks = 0, cancelClicks = 0;
    ok->OnClick = [&](QObject *) { ++okClicks; };
    cancel->OnClick = [&](QObject *) { ++cancelClicks; };
    dlg.open();
    edt->setFocus();
    // Qt makes a plain QPushButton inside a QDialog auto-default, so Enter in a field could press
    // one that nobody marked. These buttons must not behave that way.
    QTest::keyClick(edt, Qt::Key_Return);  // no button is Default: nothing is pressed
    EXPECT_EQ(okClicks + cancelClicks, 0);
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);  // a focused button is pressed
    EXPECT_EQ(cancelClicks, 1);
    ok->SetDefault(true);
    edt->setFocus();
    // cancel had the focus last but gave it up to the edit, so this Enter goes to the marked
    // default button and the cancel count stays at 1.
    QTest::keyClick(edt, Qt::Key_Return);
    EXPECT_EQ(okClicks, 1);
    EXPECT_EQ(cancelClicks, 1);
}

TEST(VclControls, BitButtonModalResultClosesDialog)
{
    struct Case { int modalResult; bool closes; };
    for (const Case c : {Case{mrOk, true}, Case{mrCancel, true}, Case{mrYes, true}, Case{mrNone, false}}) {
        SCOPED_TRACE(c.modalResult);
        // Each case gets a new dialog, since the result and visibility left by one case would
        // spoil the checks of the next.
        QDialog dlg;
        auto *btn = make<TBitBtn>(&dlg, "btn");
        btn->resize(85, 25);
        btn->SetModalResult(c.modalResult);
        int clicks = 0;
        // The handler receives the button itself as sender, so one handler can serve several
        // controls.
        btn->OnClick = [&](QObject *s) { EXPECT_EQ(s, btn); ++clicks; };
        dlg.open();
        QTest::mouseClick(btn, Qt::LeftButton);
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(dlg.isVisible(), !c.closes);
        // A dialog that was not finished still has the result 0 it had when opened, and the test
        // expects this to equal mrNone.
        EXPECT_EQ(dlg.result(), c.closes ? c.modalResult : int(mrNone));
    }
    // An OnClick handler may still decide the result (a failed save keeps
    // the dialog open).
    QDialog dlg;
    auto *ok = make<TBitBtn>(&dlg, "ok");
    ok->SetModalResult(mrOk);
    // This works only if the button calls OnClick first and reads ModalResult afterwards. Reading
    // it before the handler would close the dialog with mrOk.
    ok->OnClick = [&](QObject *) { ok->SetModalResult(mrNone); };
    dlg.open();
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
}

TEST(VclControls, CancelButtonAnswersEscape)
{
    QDialog dlg;
    auto *edt = make<TEdit>(&dlg, "edt");
    auto *cancel = make<TBitBtn>(&dlg, "cancel", 0, 40);
    cancel->SetCaption(QStringLiteral("取消"));
    cancel->SetModalResult(mrCancel);
    cancel->SetCancel(true);
    int clicks = 0;
    cancel->OnClick = [&](QObject *) { ++clicks; };
    dlg.open();
    ASSERT_TRUE(activate(dlg));
    edt->setFocus();
    QTest::keyClick(edt, Qt::Key_Escape);
    // QDialog closes on Escape by itself, without any click. The count of 1 proves that the key
    // went through the Cancel button and ran its handler.
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), mrCancel);
}

TEST(VclControls, GlyphsForEnabledAndDisabled)
{
    // Two 18 x 18 images on olive: green for enabled, red for disabled.
    QPixmap strip(36, 18);
    strip.fill(clOlive());
    {
        // The inner scope ends the painter before the strip is read, as a pixmap must not be used
        // elsewhere while it is being painted on.
        QPainter p(&strip);
        p.fillRect(4, 4, 10, 10, Qt::green);
        // x = 22 is 18 + 4, so the red square has the same place in the second image as the green
        // one in the first. Pixel (8, 8) lies inside both.
        p.fillRect(22, 4, 10, 10, Qt::red);
    }
    const QList<QPixmap> parts = splitGlyph(strip, 2);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].size(), QSize(18, 18));
    const QImage enabled = parts[0].toImage(), disabled = parts[1].toImage();
    EXPECT_EQ(enabled.pixelColor(8, 8), QColor(Qt::green));
    EXPECT_EQ(disabled.pixelColor(8, 8), QColor(Qt::red));
    EXPECT_EQ(enabled.pixelColor(0, 0).alpha(), 0);  // the olive key is see-through

    TBitBtn btn;
    btn.SetGlyph(strip);
    // The glyph is already set when the count arrives, so it has to be split again at this point:
    // the icon must be 18 pixels wide, not the 36 of the whole strip.
    btn.SetNumGlyphs(2);
    EXPECT_EQ(btn.iconSize(), QSize(18, 18));
    EXPECT_EQ(btn.icon().pixmap(18, 18, QIcon::Normal).toImage().pixelColor(8, 8), QColor(Qt::green));
    EXPECT_EQ(btn.icon().pixmap(18, 18, QIcon::Disabled).toImage().pixelColor(8, 8), QColor(Qt::red));
    // Choosing a kind fills in several properties at once: the caption, the modal result and the
    // Escape role are each checked below without having been set singly.
    btn.SetKind(bkCancel);
    EXPECT_EQ(btn.Caption(), QStringLiteral("取消"));
    EXPECT_EQ(btn.ModalResult(), mrCancel);
    EXPECT_TRUE(btn.Cancel());
}

TEST(VclControls, SpeedButtonGroups)
{
    QWidget form;
    auto *a = make<TSpeedButton>(&form, "a");
    auto *b = make<TSpeedButton>(&form, "b", 30, 0);
    // Sharing a group index is what makes the two buttons latch and exclude each other: pressing b
    // has to release a.
    a->SetGroupIndex(1);
    b->SetGroupIndex(1);
    EXPECT_EQ(a->focusPolicy(), Qt::NoFocus);
    int clicks = 0;
    a->OnClick = [&](QObject *) { ++clicks; };
    QTest::mouseClick(a, Qt::LeftButton);
    EXPECT_TRUE(a->Down());
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(b->Down());
    EXPECT_FALSE(a->Down());
    QTest::mouseClick(b, Qt::LeftButton);  // no AllowAllUp: stays down
    EXPECT_TRUE(b->Down());
    // The flag is set on b alone, and that is enough for a click on b to release it and leave both
    // buttons up.
    b->SetAllowAllUp(true);
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_FALSE(b->Down());
}

TEST(VclControls, LabelAutoSizeAndFocusControl)
{
    QWidget form;
    auto *lbl = make<TLabel>(&form, "lbl");
    auto *edt = make<TEdit>(&form, "edt", 60, 0);
    lbl->SetCaption(QStringLiteral("短"));
    const int narrow = lbl->width();
    // The markup characters are there to tell plain from rich text: a QLabel left to detect the
    // format could take the <b> for a tag.
    lbl->SetCaption(QStringLiteral("一个长得多的标签<b>"));
    EXPECT_GT(lbl->width(), narrow);
    EXPECT_EQ(lbl->text(), QStringLiteral("一个长得多的标签<b>"));  // plain text, no markup
    lbl->SetFocusControl(edt);
    EXPECT_EQ(lbl->FocusControl(), edt);
    lbl->SetAutoSize(false);
    lbl->SetWidth(10);
    lbl->SetCaption(QStringLiteral("一个更长更长更长的标签"));
    // With AutoSize off the assigned width of 10 has to survive a caption that is much wider.
    EXPECT_EQ(lbl->width(), 10);
}

TEST(VclControls, ImageTransparencyAndStretch)
{
    QPixmap pm(4, 4);
    pm.fill(Qt::white);
    {
        QPainter p(&pm);
        p.fillRect(1, 1, 2, 2, Qt::blue);
    }
    QWidget form;
    auto *img = make<TImage>(&form, "img");
    // Stretching 4 x 4 to 40 x 40 turns each source pixel into a 10 x 10 block, so the blue middle
    // covers 10 to 29 in both directions.
    img->resize(40, 40);
    EXPECT_FALSE(img->HasPicture());
    img->SetPicture(pm);
    img->SetStretch(true);
    img->SetTransparent(true);
    EXPECT_EQ(img->shownPicture().toImage().pixelColor(0, 0).alpha(), 0);
    // shownPicture() is probed in source coordinates, so (1, 1) is the first blue pixel. White,
    // the colour of the corner, has become transparent.
    EXPECT_EQ(img->shownPicture().toImage().pixelColor(1, 1), QColor(Qt::blue));
    form.resize(60, 60);
    QPalette pal = form.palette();
    // Yellow occurs nowhere in the picture, so finding it at (2, 2) proves that the form shows
    // through the white corner block.
    pal.setColor(QPalette::Window, Qt::yellow);
    form.setPalette(pal);
    form.setAutoFillBackground(true);
    const QImage shot = form.grab().toImage();
    EXPECT_EQ(shot.pixelColor(20, 20), QColor(Qt::blue));   // stretched middle
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::yellow));   // see-through corner
}

namespace {

// The colour most pixels of `r` have.
QColor dominantColor(const QImage &img, const QRect &r)
{
    QHash<QRgb, int> counts;
    // QRect's right() and bottom() are the last pixels inside the rectangle, hence <= in both
    // loops.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[img.pixel(x, y)];
    QRgb best = 0;
    // Starting at -1 lets the first counted colour win. On a tie the one met first in the hash's
    // unspecified order stays, and an empty rectangle gives black.
    int n = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > n) {
            best = it.key();
            n = it.value();
        }
    // fromRgb() ignores the alpha part and returns an opaque colour, so the result compares
    // directly with the opaque colours the tests set.
    return QColor::fromRgb(best);
}

// How many pixels of `r` are not `c`.
int pixelsOtherThan(const QImage &img, const QRect &r, const QColor &c)
{
    // The comparison is exact, so a pixel blended even slightly by antialiasing counts as
    // different. An empty rectangle gives 0.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) != c)
                ++n;
    return n;
}

}  // namespace

TEST(VclControls, ReadOnlyAndDisabledFieldsAreDrawnInTheirColor)
{
    const QColor grey(240, 240, 240);
    struct Kind {
        const char *name;
        // A factory rather than a widget, because every state needs a fresh control on its own
        // form: a lock set for one state must not carry over to the next.
        std::function<QWidget *(QWidget *)> make;
        bool dropDown;
    };
    const Kind kinds[] = {
        {"TEdit", [](QWidget *p) { auto *e = new TEdit(p); e->SetText("abc"); return e; }, false},
        {"TCurrencyEdit", [](QWidget *p) { auto *e = new TCurrencyEdit(p); e->SetValue(12.5); return e; }, false},
        {"TComboBox list", [](QWidget *p) { auto *c = new TComboBox(p); c->SetItems({"one", "two"}); c->SetItemIndex(0); return c; }, true},
        {"TComboBox edit", [](QWidget *p) { auto *c = new TComboBox(p); c->SetStyle(TComboBox::csDropDown); c->SetItems({"one", "two"}); c->SetText("one"); return c; }, true},
        {"TDateTimePicker", [](QWidget *p) { auto *d = new TDateTimePicker(p); return d; }, true},
    };
    enum State { Editable, ReadOnly, Disabled };
    for (const Kind &k : kinds) {
        for (State s : {Editable, ReadOnly, Disabled}) {
            QWidget form;
            form.resize(260, 60);
            QWidget *w = k.make(&form);
            w->setGeometry(10, 10, 200, 24);
            // Locked fields are given grey explicitly, so the test shows that they are painted in
            // the assigned colour and not in one the style picks for disabled widgets.
            const QColor want = s == Editable ? clWindow() : grey;
            setPublishedProperty(w, "Color", want);
            if (s == ReadOnly)
                setPublishedProperty(w, "ReadOnly", true);
            if (s == Disabled)
                w->setEnabled(false);
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            const QImage shot = w->grab().toImage();
            // Three pixels are cut off on each side to leave out the frame. Text covers only a
            // small part of the rest, so the most frequent colour is the background.
            const QRect inner = QRect(QPoint(0, 0), w->size()).adjusted(3, 3, -3, -3);
            EXPECT_EQ(dominantColor(shot, inner), want) << k.name << " state " << s;
            if (k.dropDown) {
                // For the 200 x 24 field this is x 178 to 195 and y 4 to 19, the strip at the
                // right edge where the drop-down button sits.
                const QRect button(w->width() - 22, 4, 18, w->height() - 8);
                // An editable field needs more than 10 differing pixels, which leaves room for
                // different arrow shapes. A locked one needs exactly 0, so neither arrow, border
                // nor text may touch the strip.
                const int other = pixelsOtherThan(shot, button, want);
                if (s == Editable)
                    EXPECT_GT(other, 10) << k.name << ": the drop-down button is drawn";
                else
                    EXPECT_EQ(other, 0) << k.name << " state " << s << ": no drop-down button when locked";
            }
        }
    }
}
