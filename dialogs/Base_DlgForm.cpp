/*
 * Builds a dialog with a shared header and footer, runs it modally, and moves record values into
 * its controls and checks them. The constructor creates the controls at a fixed design size;
 * FormCreate, which sorts the tab order and applies the skin, waits for ensureCreated, called from
 * Create, ShowModal or the first show. ShowModal hands the dialog to a process-wide runner when
 * one is set and to exec otherwise, counting nested calls. Keys reach OnKeyPress through an
 * application-wide event filter. Read-only mode, required checks and record loading work on plain
 * lists of objects and pick the treatment by each control's type.
 */
#include "dialogs/Base_DlgForm.h"

#include "libraries/ktLib/Ktcalendar.h"
#include "libraries/ktLib/Ktcombo.h"
#include "libraries/ktLib/Ktctrls.h"
#include "libraries/ktLib/Ktobjutils.h"
#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Psadodb.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/CurrEdit.h"
#include "platform/vcl/Forms.h"
#include "shell/HostBridge.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBox>
#include <QWindow>

// The pictures live in this static library's resources, which the linker
// would drop unless something refers to them.
static void initDialogResources()
{
    // This function stands outside the namespace because Q_INIT_RESOURCE may not be used inside
    // one. The flag makes the call from each dialog's constructor register the resources once.
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(dialogs);
        done = true;
    }
}

namespace kt {

namespace {

// One slot shared by all dialogs, returned by reference so that setModalRunner can assign to it.
// An empty function means ShowModal uses exec.
TBaseDialogForm::ModalRunner &modalRunner()
{
    static TBaseDialogForm::ModalRunner runner;
    return runner;
}

// The class library's Trim: characters up to the blank are cut from both
// ends, so tabs and line breaks in a caption go too.
QString trimControlChars(const QString &s)
{
    // The kept text is the half-open range from b to e. Text of nothing but blanks ends with b
    // equal to e and gives an empty string. The category test adds control characters above the
    // blank, such as 0x7F; the full-width space U+3000 passes neither test and stays.
    qsizetype b = 0, e = s.size();
    while (b < e && (s.at(b).unicode() <= 0x20 || s.at(b).category() == QChar::Other_Control))
        ++b;
    while (e > b && (s.at(e - 1).unicode() <= 0x20 || s.at(e - 1).category() == QChar::Other_Control))
        --e;
    return s.mid(b, e - b);
}

// A record's value as days for a calendar control: dates as they are, a
// text in the system's date format read as one, numbers as days.
double toDays(const Variant &v)
{
    // Text that parses returns here; text that does not falls through to the variant's own
    // conversion below.
    if (v.isText()) {
        double days = 0;
        if (Variant::parseDateTime(v.toString(), &days))
            return days;
    }
    return v.dateTimeDays();
}

// The controls inside a control that the read-only walk visits: the
// pages of page, stack and tool-box controls (Qt keeps them inside a
// private stack), the contents of a scroll area (inside its viewport),
// and the children of panels, group boxes, frames, splitters and plain
// containers. Compound Qt widgets (combo boxes, spin and date edits, the
// library's calendars) keep inner widgets that are parts of one control,
// not controls of the dialog, so the walk does not enter them.
QList<QWidget *> walkedChildren(const QWidget *w)
{
    QList<QWidget *> out;
    // Takes the pages through the container's index accessor, so pages not currently shown are
    // included; null pages are skipped.
    auto pages = [&out](int n, const std::function<QWidget *(int)> &page) {
        for (int i = 0; i < n; ++i)
            if (QWidget *p = page(i))
                out.append(p);
    };
    if (auto *tabs = qobject_cast<const QTabWidget *>(w)) {
        pages(tabs->count(), [tabs](int i) { return tabs->widget(i); });
        return out;
    }
    if (auto *stack = qobject_cast<const QStackedWidget *>(w)) {
        pages(stack->count(), [stack](int i) { return stack->widget(i); });
        return out;
    }
    if (auto *box = qobject_cast<const QToolBox *>(w)) {
        pages(box->count(), [box](int i) { return box->widget(i); });
        return out;
    }
    if (auto *scroll = qobject_cast<const QScrollArea *>(w)) {
        if (QWidget *contents = scroll->widget())
            out.append(contents);
        return out;
    }
    if (isCustomPanel(w) || isCustomGroupBox(w) || qobject_cast<const TFrame *>(w) ||
        qobject_cast<const QSplitter *>(w))
        return childWinControls(w);
    // Compares the exact class instead of casting: a cast to QWidget or QFrame would also match
    // the compound widgets that must not be entered.
    const QMetaObject *mo = w->metaObject();
    if (mo == &QWidget::staticMetaObject || mo == &QFrame::staticMetaObject)
        return childWinControls(w);
    // The empty list is what ends the recursion in walkReadOnly.
    return out;
}

// The application's main window, over which dialogs are centred: the
// first main window (QMainWindow) shown, else the first ordinary window
// shown, other than the dialog itself. Qt keeps its windows in the order
// they were made, as the class library's first form is its main form.
QWidget *applicationMainWindow(const QWidget *except)
{
    // The order comes from the window list, but the types and visibility are asked of widgets, so
    // this maps each window back to its widget. Widgets without a window handle have no native
    // window yet and drop out.
    QHash<QWindow *, QWidget *> widgets;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (QWindow *window = w->windowHandle())
            widgets.insert(window, w);
    QWidget *firstWindow = nullptr;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        QWidget *w = widgets.value(window);
        if (!w || w == except || !w->isVisible())
            continue;
        if (qobject_cast<QMainWindow *>(w))
            return w;
        // Dialogs, popups and tool windows have other types and are passed over. The loop goes on
        // after finding an ordinary window, because a QMainWindow later in the list still takes
        // precedence.
        const Qt::WindowType type = w->windowType();
        if (!firstWindow && (type == Qt::Window || type == Qt::Widget))
            firstWindow = w;
    }
    return firstWindow;
}

}  // namespace

// The order matters: the resources must be registered before buildComponents loads glyphs, and the
// font is set first so that the children inherit it. The size comes last because SetClientSize
// realigns the finished controls and then fixes the size.
TBaseDialogForm::TBaseDialogForm(QWidget *parent) : QDialog(parent)
{
    initDialogResources();
    setObjectName(QStringLiteral("BaseDialogForm"));
    setWindowTitle(QStringLiteral("BaseDialogForm"));
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    buildComponents();
    SetClientSize(429, 322);
}

// The filter is on the application object only while key preview is on, so it is removed only
// then.
TBaseDialogForm::~TBaseDialogForm()
{
    if (m_keyPreview)
        qApp->removeEventFilter(this);
}

void TBaseDialogForm::buildComponents()
{
    // Creation order is the order of the published fields: it is the
    // control list that the tab order and the label search walk.
    PanelFoot = new TPanel(this);
    PanelFoot->setObjectName(QStringLiteral("PanelFoot"));
    PanelFoot->SetBevelOuter(bvNone);
    // Positions are written for the 429 by 322 client area that the constructor sets: 322 - 41 =
    // 281, so the footer fills rows 281 to 321.
    PanelFoot->SetBounds(0, 322 - 41, 429, 41);
    PanelFoot->SetAlign(alBottom);

    BBtnOK = new TBitBtn(PanelFoot);
    BBtnOK->setObjectName(QStringLiteral("BBtnOK"));
    BBtnOK->SetBounds(222, 8, 85, 25);
    // Anchoring to the right keeps the distance to the footer's right edge when the dialog widens:
    // 429 - (222 + 85) = 122 pixels here, 18 for Cancel.
    BBtnOK->SetAnchors(akTop | akRight);
    BBtnOK->SetCaption(QStringLiteral("确定"));
    BBtnOK->SetGlyph(QPixmap(QStringLiteral(":/dialogs/glyph_ok")));
    BBtnOK->SetNumGlyphs(2);
    // OK carries no closing result, unlike Cancel with mrCancel. A derived dialog can therefore
    // run checks such as CheckRequired first and then end the loop through SetModalResult.
    BBtnOK->SetModalResult(mrNone);

    BBtnCancel = new TBitBtn(PanelFoot);
    BBtnCancel->setObjectName(QStringLiteral("BBtnCancel"));
    BBtnCancel->SetBounds(326, 8, 85, 25);
    BBtnCancel->SetAnchors(akTop | akRight);
    BBtnCancel->SetCaption(QStringLiteral("取消"));
    BBtnCancel->SetGlyph(QPixmap(QStringLiteral(":/dialogs/glyph_cancel")));
    BBtnCancel->SetNumGlyphs(2);
    BBtnCancel->SetCancel(true);
    BBtnCancel->SetModalResult(mrCancel);

    PanelHead = new TPanel(this);
    PanelHead->setObjectName(QStringLiteral("PanelHead"));
    PanelHead->SetBevelOuter(bvNone);
    PanelHead->SetBounds(0, 0, 429, 25);
    PanelHead->SetAlign(alTop);

    ImageTool = new TImage(PanelHead);
    ImageTool->setObjectName(QStringLiteral("ImageTool"));
    ImageTool->SetBounds(10, 3, 32, 40);
    ImageTool->SetVisible(false);

    LabelTitle = new TLabel(PanelHead);
    LabelTitle->setObjectName(QStringLiteral("LabelTitle"));
    LabelTitle->SetLeft(56);
    LabelTitle->SetTop(6);
    // Works on a copy of the inherited font, so only the weight differs from the rest of the
    // dialog.
    QFont bold = LabelTitle->font();
    bold.setBold(true);
    LabelTitle->setFont(bold);
    LabelTitle->SetTransparent(true);
    LabelTitle->SetVisible(false);

    LabelDesc = new TLabel(PanelHead);
    LabelDesc->setObjectName(QStringLiteral("LabelDesc"));
    LabelDesc->SetLeft(56);
    LabelDesc->SetTop(6);
    LabelDesc->SetTransparent(true);

    imgbg = new TImage(PanelHead);
    imgbg->setObjectName(QStringLiteral("imgbg"));
    imgbg->SetBounds(0, 0, 105, 105);

    Bevel1 = new TBevel(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->SetShape(bsTopLine);
    Bevel1->SetBounds(0, 25, 429, 1);
    Bevel1->SetAlign(alTop);
    Bevel1->SetVisible(false);

    Bevel2 = new TBevel(this);
    Bevel2->setObjectName(QStringLiteral("Bevel2"));
    Bevel2->SetShape(bsTopLine);
    // 322 - 42 = 280, the row directly above the footer.
    Bevel2->SetBounds(0, 322 - 42, 429, 1);
    Bevel2->SetAlign(alBottom);
    Bevel2->SetVisible(false);

    // A label used as a line: opaque, grey, without caption and one pixel high, on row 24, the
    // last of the 25-pixel header. Auto-sizing is off so that it keeps that height.
    lblSubTitleBottomLine = new TLabel(PanelHead);
    lblSubTitleBottomLine->setObjectName(QStringLiteral("lblSubTitleBottomLine"));
    lblSubTitleBottomLine->SetAutoSize(false);
    lblSubTitleBottomLine->SetBounds(0, 24, 429, 1);
    lblSubTitleBottomLine->SetAlign(alBottom);
    lblSubTitleBottomLine->SetTransparent(false);
    lblSubTitleBottomLine->SetColor(clMedGray());
}

void TBaseDialogForm::ensureCreated()
{
    if (m_created)
        return;
    // Set before the call, so that a FormCreate which leads back here, for instance by showing the
    // dialog, does not run twice. Construction is over by now, so the virtual call reaches the
    // derived handler.
    m_created = true;
    FormCreate();
}

// ---- form settings -------------------------------------------------------

void TBaseDialogForm::SetBorderStyle(int style)
{
    m_borderStyle = style;
    applyBorderStyle();
}

void TBaseDialogForm::SetFormStyle(int style)
{
    // The style is stored as well as applied, because applyBorderStyle rebuilds the whole set of
    // flags and must add the stay-on-top hint again.
    m_formStyle = style;
    setWindowFlag(Qt::WindowStaysOnTopHint, style == fsStayOnTop);
}

void TBaseDialogForm::applyBorderStyle()
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    switch (m_borderStyle) {
    case bsNone:
        // Replaces the flags instead of adding to them, since the title hint set above would
        // contradict a frameless window.
        flags = Qt::Dialog | Qt::FramelessWindowHint;
        break;
    case bsSizeable:
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint;
        break;
    default:
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        break;
    }
    if (m_formStyle == fsStayOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    // Qt hides a visible window when its flags are set, so a border change on a dialog already on
    // screen needs a new show.
    setWindowFlags(flags);
    // bsSizeToolWin takes the default buttons above but stays resizable like bsSizeable. The other
    // styles are frozen at whatever size the dialog has at this moment.
    const bool fixed = m_borderStyle != bsSizeable && m_borderStyle != bsSizeToolWin;
    if (fixed) {
        setFixedSize(size());
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void TBaseDialogForm::SetClientSize(int width, int height)
{
    // The limits are lifted first because a fixed-size dialog would clamp the resize to its old
    // size. applyBorderStyle at the end fixes the new size again where the style asks for it.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(width, height);
    // Done explicitly because Qt holds back the resize event of a hidden widget until it is shown.
    realignControls(this);
    applyBorderStyle();
}

void TBaseDialogForm::SetKeyPreview(bool on)
{
    // Returning on no change keeps installing and removing the filter paired with the flag, which
    // the destructor relies on.
    if (on == m_keyPreview)
        return;
    m_keyPreview = on;
    // The filter goes on the application because a key is delivered to the focused control first;
    // the dialog itself would see only what that control ignores.
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

// ---- modal showing -------------------------------------------------------

namespace {
int g_modalDepth = 0;  // UI thread only
}  // namespace

int TBaseDialogForm::ModalDepth() { return g_modalDepth; }

int TBaseDialogForm::ShowModal()
{
    // Comes before the runner as well as exec, so a test's runner also receives a dialog whose
    // FormCreate has run.
    ensureCreated();
    setResult(mrNone);
    // Counting in a constructor and destructor lowers the depth on both returns and when an
    // exception passes through. A dialog opened from another modal dialog brings the depth to 2.
    struct Depth {
        Depth() { ++g_modalDepth; }
        ~Depth() { --g_modalDepth; }
    } depth;
    if (const ModalRunner &runner = modalRunner())
        return runner(this);
    return exec();
}

void TBaseDialogForm::SetModalResult(int modalResult)
{
    // mrNone must not reach done(), which hides the dialog and ends the loop for whatever value it
    // is given.
    if (modalResult == mrNone)
        setResult(mrNone);
    else
        done(modalResult);
}

void TBaseDialogForm::setModalRunner(ModalRunner runner)
{
    modalRunner() = std::move(runner);
}

ScopedModalRunner::ScopedModalRunner(TBaseDialogForm::ModalRunner runner)
{
    TBaseDialogForm::setModalRunner(std::move(runner));
}

ScopedModalRunner::~ScopedModalRunner()
{
    // Clears the shared slot, so every dialog uses exec again; a runner installed before this
    // object is not brought back.
    TBaseDialogForm::setModalRunner({});
}

// ---- creation and showing ------------------------------------------------

void TBaseDialogForm::FormCreate()
{
    // A picture that a derived constructor has already set is kept, with its own bounds and
    // stretching.
    if (!ImageTool->HasPicture()) {
        ImageTool->SetBounds(10, 3, 32, 40);
        ImageTool->SetPicture(QPixmap(QStringLiteral(":/dialogs/MAP_TOOLS")));
        ImageTool->SetStretch(true);
        ImageTool->SetTransparent(true);
    }
    SortTabOrder();
    SkinDialog(this, 0);
}

void TBaseDialogForm::SortTabOrder()
{
    // Only the form's direct children are sorted and numbered. Controls inside a panel keep their
    // order there and move with the panel.
    QList<QWidget *> controls = childWinControls(this);
    if (controls.size() >= 2)
        doListSort(controls, std::function<int(QWidget *, QWidget *)>(
                                 [](QWidget *a, QWidget *b) { return CompareControlPos(a, b); }));
    for (int i = 0; i < controls.size(); ++i)
        ::kt::setTabOrder(controls.at(i), i);
}

void TBaseDialogForm::FormShow()
{
    // Runs again on each show the program asks for, so a derived dialog that wants the title,
    // picture or bevels visible must turn them on after calling this base handler.
    LabelTitle->SetVisible(false);
    ImageTool->SetVisible(false);
    Bevel1->SetVisible(false);
    Bevel2->SetVisible(false);
    // The frame may have changed with the skin and the caption.
    update();
}

void TBaseDialogForm::showEvent(QShowEvent *e)
{
    // Spontaneous shows come from the window system, for example on restoring a minimised window.
    // Skipping them leaves the dialog where the user moved it and does not repeat FormShow.
    if (!e->spontaneous()) {
        ensureCreated();
        // Centred over the application's main window, as dialogs are.
        if (!parentWidget()) {
            if (QWidget *main = applicationMainWindow(this)) {
                QRect r = frameGeometry();
                r.moveCenter(main->frameGeometry().center());
                // Moving before QDialog::showEvent matters: Qt places a dialog itself only when it
                // has not been moved explicitly.
                move(r.topLeft());
            }
        }
        FormShow();
    }
    QDialog::showEvent(e);
}

void TBaseDialogForm::resizeEvent(QResizeEvent *e)
{
    QDialog::resizeEvent(e);
    realignControls(this);
}

// ---- keys ----------------------------------------------------------------

void TBaseDialogForm::FormKeyPress(QObject *, QChar &key)
{
    QWidget *active = focusWidget();
    const ushort k = key.unicode();
    if (k == 13) {
        // Enter moves the focus only in a normal, bsDialog-style form; elsewhere the key passes on
        // unchanged.
        if (m_formStyle != fsNormal || m_borderStyle != bsDialog)
            return;
        // A memo that accepts returns keeps Enter for its line breaks.
        TCustomMemo *memo = asCustomMemo(active);
        if (memo && memo->WantReturns())
            return;
        // Dropping the key makes eventFilter swallow the event, so Enter does not also act on the
        // control being left or press a default button.
        key = QChar();
        focusNextChild();
        return;
    }
    // The codes are the double quote, ampersand, apostrophe, less-than and greater-than signs.
    // They are dropped only when the focus is in a TEdit; other controls receive them.
    if (k == 34 || k == 38 || k == 39 || k == 60 || k == 62) {
        if (qobject_cast<TEdit *>(active))
            key = QChar();
    }
}

bool TBaseDialogForm::eventFilter(QObject *watched, QEvent *e)
{
    // The filter sees every event in the application, so the cheap tests come first.
    // m_inKeyPreview lets the replacement key sent below pass without a second call of the
    // handler.
    if (!m_keyPreview || m_inKeyPreview || e->type() != QEvent::KeyPress || !OnKeyPress)
        return QDialog::eventFilter(watched, e);
    auto *w = qobject_cast<QWidget *>(watched);
    // Propagation hands the same key to the parents: only the focus widget's
    // delivery counts.
    if (!w || w->window() != this || w != QApplication::focusWidget())
        return QDialog::eventFilter(watched, e);
    auto *ke = static_cast<QKeyEvent *>(e);
    const QString text = ke->text();
    // Arrow and function keys carry no text, and a character outside the basic plane arrives as
    // two units; neither fits the handler's single QChar, so they go on untouched.
    if (text.size() != 1)
        return QDialog::eventFilter(watched, e);
    QChar key = text.at(0);
    OnKeyPress(this, key);
    if (key.isNull())
        return true;
    if (key != text.at(0)) {
        // The handler typed another character in place of this one.
        QKeyEvent replaced(QEvent::KeyPress, 0, ke->modifiers(), QString(key));
        // sendEvent delivers before it returns, so the flag covers exactly this one replacement.
        // The original event is then swallowed, or both characters would be typed.
        m_inKeyPreview = true;
        QCoreApplication::sendEvent(w, &replaced);
        m_inKeyPreview = false;
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

// ---- read-only modes -----------------------------------------------------

void TBaseDialogForm::SetControlReadOnly(QWidget *control, bool readOnly)
{
    if (!control)
        return;
    // Passing false sets fixed values, not remembered ones: the tab stop on, the window colour
    // and, for buttons, enabled. A control that had its own colour before does not get it back.
    if (isWinControl(control))
        setTabStop(control, !readOnly);
    if (publishesProperty(control, "ReadOnly"))
        setPublishedProperty(control, "ReadOnly", readOnly);
    // Panels keep their colour, so a read-only dialog shows grey fields on an unchanged
    // background.
    if (!isCustomPanel(control) && publishesProperty(control, "Color"))
        setPublishedProperty(control, "Color", readOnly ? readOnlyColor() : clWindow());
    // Buttons are disabled as well, since refusing edits would not stop a click.
    if (qobject_cast<TSpeedButton *>(control) || isButtonControl(control))
        control->setEnabled(!readOnly);
}

void TBaseDialogForm::SetControlsReadOnly(const QList<QObject *> &controls, bool readOnly)
{
    for (QObject *o : controls)
        if (isControl(o))
            SetControlReadOnly(static_cast<QWidget *>(o), readOnly);
}

void TBaseDialogForm::SetAllReadOnly()
{
    walkReadOnly(this);
}

void TBaseDialogForm::walkReadOnly(QWidget *container)
{
    // The form needs its own branch: its class is none of the containers walkedChildren knows, so
    // that function would answer an empty list and the walk would stop at once.
    for (QWidget *c : container == this ? childWinControls(this) : walkedChildren(container)) {
        // A group box is left as it is, but the walk still enters it below.
        if (!isCustomGroupBox(c))
            SetControlReadOnly(c, true);
        // Not entering the header and footer keeps OK and Cancel enabled, so a read-only dialog
        // can still be closed with them.
        if (c != PanelHead && c != PanelFoot)
            walkReadOnly(c);
    }
}

// ---- required fields -----------------------------------------------------

QLabel *TBaseDialogForm::namingLabel(const QWidget *control)
{
    const QWidget *parent = control ? control->parentWidget() : nullptr;
    if (!parent)
        return nullptr;
    const int left = controlLeft(control);
    const int top = controlTop(control);
    const int bottom = top + control->height();
    QLabel *best = nullptr;
    for (QWidget *c : childControls(parent)) {
        auto *label = qobject_cast<QLabel *>(c);
        if (!label || label == control)
            continue;
        const int lLeft = controlLeft(label);
        const int lTop = controlTop(label);
        // Tests whether the vertical extents meet. For a control at top 50 with height 20, a label
        // at 53 with height 12 passes (65 >= 50 and 70 > 53), while one at 75 fails because 70 >
        // 75 is false. Horizontally only the left edges are compared.
        if (lLeft < left && lTop + label->height() >= top && bottom > lTop) {
            if (!best || lLeft > controlLeft(best))
                best = label;
        }
    }
    return best;
}

namespace {

bool isEmptyControl(QObject *o)
{
    if (auto *c = qobject_cast<TktComboBoxValue *>(o))
        return c->Value().isEmpty();
    if (auto *c = qobject_cast<TktCustomComboBox *>(o))
        return c->Value().isEmpty();
    // Tested ahead of the general edit, so an amount of zero counts as missing whatever text the
    // control displays.
    if (auto *c = qobject_cast<TCurrencyEdit *>(o))
        return c->Value() == 0;
    if (TCustomEdit *c = asCustomEdit(o))
        return c->Text().isEmpty();
    // A picker without a check box counts as filled, because it has no way to show that no date
    // was chosen.
    if (auto *c = qobject_cast<TDateTimePicker *>(o))
        return c->ShowCheckbox() && !c->Checked();
    if (auto *c = qobject_cast<TktbDateTimePicker *>(o))
        return c->Value().isEmptyOrNull();
    // A type not listed here counts as filled, so putting it in a required list has no effect
    // until it gets a branch above.
    return false;
}

}  // namespace

bool TBaseDialogForm::CheckRequired(const QList<QObject *> &controls)
{
    for (QObject *o : controls) {
        if (!isWinControl(o))
            continue;
        auto *w = static_cast<QWidget *>(o);
        // Decides whether the user could fill the control in: a published ReadOnly decides alone,
        // otherwise a published Enabled, otherwise the ability to take the focus.
        bool open = canFocus(w);
        if (publishesProperty(w, "ReadOnly"))
            open = !w->property("ReadOnly").toBool();
        else if (publishesProperty(w, "Enabled"))
            open = w->property("Enabled").toBool();
        if (!open)
            continue;
        // An empty control that cannot take the focus is passed over, because the user could not
        // be led to it.
        if (!isEmptyControl(w) || !canFocus(w))
            continue;
        // The focus moves before the message, so the user is back in the missing field when the
        // box closes. Checking stops here, and the list's order decides which field is reported
        // first.
        w->setFocus(Qt::OtherFocusReason);
        // The tool tip is the fallback name for a control without a label to its left.
        QString name = w->toolTip();
        if (QLabel *label = namingLabel(w))
            name = label->text();
        // U+FF0A is the full-width asterisk that can mark a required field: a label of that sign,
        // 名称 and a tab is reported as 名称. An ordinary asterisk stays in the name.
        name = trimControlChars(name).remove(QChar(0xFF0A));
        ktMsgBox(QStringLiteral("请输入『") + name + QStringLiteral("』"), QStringLiteral("提示"),
                 MB_ICONWARNING | MB_OK);
        return false;
    }
    return true;
}

// ---- loading a record ----------------------------------------------------

void TBaseDialogForm::PickerCheckChange(QObject *sender)
{
    // Keeps the display in step with the check box, using the same two formats RecordToControls
    // sets for a Null and for a date.
    if (auto *picker = qobject_cast<TDateTimePicker *>(sender))
        picker->SetFormat(picker->Checked() ? QString() : QStringLiteral("'"));
}

void TBaseDialogForm::RecordToControls(const RecordsetPtr &recordset, const QList<QObject *> &controls,
                                       const QStringList &fields)
{
    if (!recordset)
        return;
    // Controls and fields are paired by position; entries beyond the shorter list are ignored.
    const qsizetype n = std::min(controls.size(), fields.size());
    for (qsizetype i = 0; i < n; ++i) {
        QObject *o = controls.at(i);
        if (!isWinControl(o))
            continue;
        const QString &name = fields.at(i);
        // Stays Null for an unknown field name. After the message the control is still loaded with
        // it, so it does not go on showing the previous record's value, and the loop continues.
        Variant value = Variant::null();
        const int field = recordset->fieldIndex(name);
        if (field < 0) {
            ktMsgBox(QStringLiteral("未找到字段『") + name + QStringLiteral("』"), QStringLiteral("错误"),
                     MB_ICONERROR | MB_OK);
        } else {
            value = TpsADOData::GetFieldValue(*recordset, field);
            // Empty and Null are different states of a variant. Folding them together lets the
            // calendar branch below test isNull alone.
            if (value.isEmpty())  // no current record
                value = Variant::null();
        }

        if (auto *c = qobject_cast<TktComboBoxValue *>(o)) {
            c->SetValue(value.toString());
        } else if (auto *c = qobject_cast<TktCustomComboBox *>(o)) {
            c->SetValue(value.toString());
        } else if (auto *c = qobject_cast<TCurrencyEdit *>(o)) {
            c->SetValue(VariantToFloat(value));
        } else if (TCustomEdit *c = asCustomEdit(o)) {
            c->SetText(value.toString());
        } else if (TCommonCalendar *c = asCommonCalendar(o)) {
            // For a Null the calendar keeps its earlier date internally; only a picker's check box
            // and format show that there is no value.
            const bool null = value.isNull();
            if (!null)
                c->SetDateTime(toDays(value));
            if (auto *picker = qobject_cast<TDateTimePicker *>(o)) {
                if (picker->ShowCheckbox())
                    picker->SetChecked(!null);
                // Set after the check box, so the format chosen here has the last word should a
                // change handler also set one.
                picker->SetFormat(null ? QStringLiteral("'") : QString());
                // A handler the dialog installed itself is left alone; the test also avoids a new
                // one on each record loaded.
                if (!picker->OnChange) {
                    // The picker holds this handler and may outlive the dialog, so the dialog is
                    // reached through a guarded pointer.
                    QPointer<TBaseDialogForm> self(this);
                    picker->OnChange = [self](QObject *sender) {
                        if (self)
                            self->PickerCheckChange(sender);
                    };
                }
            }
        } else if (auto *c = qobject_cast<TktbCommonCalendar *>(o)) {
            c->SetValue(value);
        }
    }
}

// ---- routines ------------------------------------------------------------

int CompareControlPos(void *a, void *b)
{
    auto *ca = static_cast<QWidget *>(a);
    auto *cb = static_cast<QWidget *>(b);
    if (!ca || !cb || ca == cb)
        return 0;
    // Rows have no tolerance: a control at top 40, left 200 comes before one at top 43, left 10,
    // because 40 - 43 = -3 decides before the left edges are looked at.
    const int dy = controlTop(ca) - controlTop(cb);
    if (dy != 0)
        return dy;
    return controlLeft(ca) - controlLeft(cb);
}

double VariantToFloat(const Variant &value)
{
    if (value.isNumeric())
        return value.toDouble();
    // Text is not parsed, so a text field holding 12.5 loads into a currency edit as 0.
    return 0;
}

}  // namespace kt
