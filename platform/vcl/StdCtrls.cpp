/*
 * Gives Qt's label, edit, memo, button and combo box the properties and events of the class
 * library. The common thread is telling user changes from program changes: the Change signal
 * reports both, while the OnChange handler is meant for the user's. The line edit relies on Qt's
 * own separate signals for this; the memo and combo box mark program changes with m_programmatic,
 * so their setters must raise it around the Qt calls. Buttons pass a modal result to their window
 * after the click handler, and a read-only combo box blocks input and is painted as a plain field.
 */
#include "platform/vcl/StdCtrls.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextCursor>

namespace kt {

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(QWidget *parent) : QLabel(parent)
{
    // Plain text shows a caption such as "<b>" as written instead of reading it as markup.
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::NoFocus);
}

TLabel::TLabel(const QString &caption, QWidget *parent) : TLabel(parent) { SetCaption(caption); }

void TLabel::SetCaption(const QString &c)
{
    setText(c);
    autoSize();
}

void TLabel::SetAutoSize(bool on)
{
    m_autoSize = on;
    autoSize();
}

void TLabel::SetTransparent(bool on)
{
    m_transparent = on;
    // The background is filled when a colour was assigned and the label is not transparent.
    // SetColor applies the same rule, so the two setters may be called in either order.
    setAutoFillBackground(!on && m_colorAssigned);
}

void TLabel::SetWordWrap(bool on)
{
    setWordWrap(on);
    autoSize();
}

QColor TLabel::Color() const { return palette().color(QPalette::Window); }

void TLabel::SetColor(const QColor &c)
{
    setControlColor(this, c);
    m_colorAssigned = true;
    setAutoFillBackground(!m_transparent);
}

QColor TLabel::FontColor() const { return palette().color(QPalette::WindowText); }

void TLabel::SetFontColor(const QColor &c)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, c);
    setPalette(p);
}

void TLabel::changeEvent(QEvent *e)
{
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        autoSize();
}

void TLabel::autoSize()
{
    // A wrapped label keeps its size, because its height depends on the width it was given.
    if (m_autoSize && !wordWrap())
        resize(sizeHint());
}

// ---------------------------------------------------------------- kinds

TCustomEdit::~TCustomEdit() = default;

TCustomEdit *asCustomEdit(QObject *o) { return o ? dynamic_cast<TCustomEdit *>(o) : nullptr; }
TCustomMemo *asCustomMemo(QObject *o) { return o ? dynamic_cast<TCustomMemo *>(o) : nullptr; }

// True for every QGroupBox, not just TGroupBox, and false for null. The button test below works
// the same way with QPushButton.
bool isCustomGroupBox(const QObject *o) { return qobject_cast<const QGroupBox *>(o) != nullptr; }
bool isButtonControl(const QObject *o) { return qobject_cast<const QPushButton *>(o) != nullptr; }

// Tells which keys a read-only control should leave to its window. Tab, Escape and Enter count
// unless Alt is held, as do copy and select all. Alt+N counts as an accelerator, but Alt+Down and
// Alt+Up do not, since they open or close a drop-down list. A plain letter gives false.
bool isNavigationKey(const QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return !(e->modifiers() & Qt::AltModifier);
    default:
        break;
    }
    if (e->matches(QKeySequence::Copy) || e->matches(QKeySequence::SelectAll))
        return true;
    // Accelerators of labels and buttons.
    return (e->modifiers() & Qt::AltModifier) && e->key() != Qt::Key_Down && e->key() != Qt::Key_Up;
}

// ------------------------------------------------------ TCustomLineEdit

TCustomLineEdit::TCustomLineEdit(QWidget *parent) : QLineEdit(parent)
{
    QLineEdit::setMaxLength(32767);
}

void TCustomLineEdit::SetText(const QString &t) { setText(t); }

void TCustomLineEdit::SetMaxLength(int n)
{
    keepMaxLength(n);
    // Zero stands for no limit of its own and falls back to Qt's default of 32767. So 10 gives 10,
    // while -5 is kept as 0 and gives 32767.
    QLineEdit::setMaxLength(m_maxLength > 0 ? m_maxLength : 32767);
}

// Records the limit without applying it to the QLineEdit.
void TCustomLineEdit::keepMaxLength(int n) { m_maxLength = std::max(0, n); }

// Qt emits textChanged for every change but textEdited just for the user's, so setText does not
// reach OnChange. Call it once per control, as a second call would report each change twice.
void TCustomLineEdit::relayTextChanges()
{
    connect(this, &QLineEdit::textChanged, this, &TCustomLineEdit::Change);
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (OnChange)
            OnChange(this);
    });
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(QWidget *parent) : TCustomLineEdit(parent)
{
    relayTextChanges();
}

void TEdit::SetPasswordChar(QChar c)
{
    m_passwordChar = c;
    // Here the character only switches masking on or off; the style chooses the character that is
    // drawn.
    setEchoMode(c.isNull() ? Normal : Password);
}

// ---------------------------------------------------------------- TMemo

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Trimming changes the text and so runs this slot again inside itself. The inner run emits
        // Change but skips OnChange because m_programmatic is set, so a paste that is too long
        // calls OnChange once, with the trimmed text.
        enforceMaxLength();
        emit Change();
        if (!m_programmatic && OnChange)
            OnChange(this);
    });
}

void TMemo::SetText(const QString &t)
{
    m_programmatic = true;
    // Cut before it is set, so the beginning survives: with a limit of 3, "abcde" becomes "abc".
    // Left to enforceMaxLength, the characters before the cursor would go instead.
    setPlainText(m_maxLength > 0 ? t.left(m_maxLength) : t);
    m_programmatic = false;
}

void TMemo::SetMaxLength(int n)
{
    m_maxLength = std::max(0, n);
    enforceMaxLength();
}

// With a limit of 5, pasting "XYZ" after "ab" in "abcde" gives "abXYZcde" with the cursor at 5.
// The excess is 3, so positions 2 to 5 are removed and "abcde" is back.
void TMemo::enforceMaxLength()
{
    if (m_maxLength <= 0)
        return;
    const int excess = int(toPlainText().size()) - m_maxLength;
    if (excess <= 0)
        return;
    // Drop what was just typed or pasted: the characters before the cursor.
    QTextCursor c = textCursor();
    const int pos = c.position();
    // If fewer characters than the excess stand before the cursor, the range starts at 0 and
    // reaches past the cursor, so the limit is still met.
    const int from = std::max(0, pos - excess);
    c.setPosition(from);
    c.setPosition(from + excess, QTextCursor::KeepAnchor);
    // The earlier value is put back rather than false, so an enclosing program change stays marked
    // as one.
    const bool wasProgrammatic = m_programmatic;
    m_programmatic = true;
    c.removeSelectedText();
    m_programmatic = wasProgrammatic;
}

QStringList TMemo::Lines() const
{
    const QString t = toPlainText();
    // Splitting an empty text would give one empty line, so it is answered with an empty list. A
    // final line break does count: "a\n" gives "a" and an empty line.
    return t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
}

void TMemo::keyPressEvent(QKeyEvent *e)
{
    // Without m_wantReturns, Ctrl+Enter inserts the line break and plain Enter is passed on. In a
    // read-only memo Ctrl+Enter is taken but changes nothing.
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (enter && !m_wantReturns) {
        if (e->modifiers() & Qt::ControlModifier) {
            if (!isReadOnly())
                insertPlainText(QStringLiteral("\n"));
            e->accept();
            return;
        }
        e->ignore();  // to the dialog: its default button
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

// ---------------------------------------------------------------- TGroupBox

TGroupBox::TGroupBox(QWidget *parent) : QGroupBox(parent) {}

// ---------------------------------------------------------------- TButton

TButton::TButton(QWidget *parent) : QPushButton(parent)
{
    // Only a button whose Default is on answers Enter pressed elsewhere in
    // the window; Qt's auto-default would make the first button of every
    // dialog the default.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, &TButton::clickedSlot);
}

void TButton::keyPressEvent(QKeyEvent *e)
{
    // A focused button is pressed by Enter, as Space presses it.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QPushButton::keyPressEvent(e);
}

TButton::~TButton() = default;

void TButton::SetDefault(bool on) { setDefault(on); }

// One Escape shortcut exists while Cancel is on, and setting the same value again changes nothing.
// It covers the whole window, so visibility and the enabled state are tested when the key arrives,
// not when Cancel is set.
void TButton::SetCancel(bool on)
{
    m_cancel = on;
    if (on && !m_escShortcut) {
        auto *sc = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WindowShortcut);
        connect(sc, &QShortcut::activated, this, [this] {
            if (isVisible() && isEnabled())
                click();
        });
        m_escShortcut = sc;
    } else if (!on && m_escShortcut) {
        delete m_escShortcut;
        m_escShortcut = nullptr;
    }
}

void TButton::clickedSlot()
{
    // OnClick may delete the button, for instance together with its form, so members are read
    // again only if the guard still holds. The modal result is read after the handler, which can
    // therefore set it or cancel it with mrNone.
    QPointer<TButton> self(this);
    if (OnClick)
        OnClick(this);
    if (!self || m_modalResult == mrNone)
        return;
    QWidget *w = window();
    // A button without a parent is its own window and has nothing to close.
    if (!w || w == this)
        return;
    // A form of our own keeps its modal result as a property; a plain
    // dialog ends with it.
    if (setPublishedProperty(w, "ModalResult", m_modalResult))
        return;
    if (auto *d = qobject_cast<QDialog *>(w))
        d->done(m_modalResult);
}

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(QWidget *parent) : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        emit Change();
        if (!m_programmatic && OnChange)
            OnChange(this);
    });
    connect(this, &QComboBox::editTextChanged, this, [this] {
        // Choosing a list item also changes the edit text, but Qt clears the modified flag when it
        // sets the text itself. The test lets typed text through and keeps a choice from being
        // reported twice.
        if (!m_programmatic && isEditable() && lineEdit() && lineEdit()->isModified() && OnChange)
            OnChange(this);
    });
}

void TComboBox::SetItemIndex(int i)
{
    // A counter instead of a flag, because a slot on Change may call another setter; the outer
    // change stays marked until its own decrement.
    ++m_programmatic;
    // An index outside the list clears the selection: with three items, 3 gives -1.
    setCurrentIndex(i >= 0 && i < count() ? i : -1);
    --m_programmatic;
}

QStringList TComboBox::Items() const
{
    QStringList out;
    out.reserve(count());
    for (int i = 0; i < count(); ++i)
        out.append(itemText(i));
    return out;
}

// Keeps what stands in an editable field, which clear() would wipe. The selection is reset because
// Qt can select the first item when an empty combo box is filled, so a combo box with a fixed list
// ends with nothing selected.
void TComboBox::SetItems(const QStringList &items)
{
    ++m_programmatic;
    const QString text = isEditable() ? currentText() : QString();
    clear();
    addItems(items);
    setCurrentIndex(-1);
    if (isEditable())
        setEditText(text);
    --m_programmatic;
}

void TComboBox::SetText(const QString &t)
{
    ++m_programmatic;
    if (isEditable())
        setEditText(t);
    else
        setCurrentIndex(findText(t, Qt::MatchExactly));
    --m_programmatic;
}

void TComboBox::SetReadOnly(bool on)
{
    m_readOnly = on;
    if (lineEdit())
        lineEdit()->setReadOnly(on);
    // A list that is already open would still accept a choice, so it is closed.
    if (on)
        hidePopup();
    update();
}

void TComboBox::keyPressEvent(QKeyEvent *e)
{
    if (m_readOnly) {
        // Navigation keys are ignored so that they reach the parent, for example to move the focus
        // or press the default button. Other keys are accepted and dropped, which keeps them from
        // changing the selection. Copy is carried out here first if there is a line edit.
        if (isNavigationKey(e)) {
            if (e->matches(QKeySequence::Copy) && lineEdit())
                lineEdit()->copy();
            e->ignore();
        } else {
            e->accept();
        }
        return;
    }
    QComboBox::keyPressEvent(e);
}

void TComboBox::mousePressEvent(QMouseEvent *e)
{
    if (m_readOnly) {
        // The base class is skipped so that no list opens, so the focus is taken by hand if the
        // policy allows it.
        if (focusPolicy() & Qt::ClickFocus)
            setFocus(Qt::MouseFocusReason);
        e->accept();
        return;
    }
    QComboBox::mousePressEvent(e);
}

void TComboBox::wheelEvent(QWheelEvent *e)
{
    if (m_readOnly) {
        // Ignoring the wheel lets a surrounding scroll area scroll instead of changing the
        // selection.
        e->ignore();
        return;
    }
    QComboBox::wheelEvent(e);
}

void TComboBox::paintEvent(QPaintEvent *e)
{
    // Qt paints an editable combo box that is not locked; the other states go through paintCombo.
    if (isEditable() && !isLocked()) {
        QComboBox::paintEvent(e);
        return;
    }
    paintCombo(currentText());
}

bool TComboBox::isLocked() const { return m_readOnly || !isEnabled(); }

void TComboBox::paintCombo(const QString &text)
{
    QStylePainter painter(this);
    if (isLocked()) {
        // A locked combo offers no list: it is drawn as a plain field, so
        // no drop-down button suggests otherwise. An editable one's line
        // edit draws its own text over the field.
        const QRect field = drawLockedField(this, painter, m_readOnly);
        if (!isEditable()) {
            painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
            // Leaves two pixels free on either side, and the text is shortened with dots to the
            // width that remains.
            const QRect textRect = field.adjusted(2, 0, -2, 0);
            painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
        }
        return;
    }
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    opt.currentText = text;
    if (!isEditable()) {
        // The frame and button of an editable combo, whose field shows Base.
        QStyleOptionComboBox field = opt;
        // Just the copy is marked editable, to get that look from the style. The original option
        // stays as it was for drawing the label.
        field.editable = true;
        painter.drawComplexControl(QStyle::CC_ComboBox, field);
        painter.fillRect(style()->subControlRect(QStyle::CC_ComboBox, &field, QStyle::SC_ComboBoxEditField, this),
                         palette().brush(QPalette::Base));
    } else {
        painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    }
    // Drawn last, or the fill above would cover the text. Styles draw the text here for a combo
    // box that is not editable; an editable one shows it in its line edit.
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

// Stops the list of a read-only combo box whether a key, the mouse or the program asks for it.
void TComboBox::showPopup()
{
    if (m_readOnly)
        return;
    QComboBox::showPopup();
}

}  // namespace kt
