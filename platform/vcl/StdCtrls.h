#pragma once
// StdCtrls: the class library's standard controls on Qt widgets.
//
// TLabel     graphic; Caption, FocusControl (Alt+accelerator focuses it),
//            AutoSize (on: the label takes the size of its text), Transparent,
//            Alignment, WordWrap, Color.
// TCustomEdit the edit kind (edits, memos and the library edits): Text,
//            ReadOnly, MaxLength. Not a QObject; find it with dynamic_cast.
// TCustomLineEdit the single-line edits' base (TEdit here, TKtEdit,
//            TCurrencyEdit): the edit kind on a QLineEdit, Color, the Change
//            signal and OnChange. It publishes nothing itself; each edit
//            publishes its own properties.
// TEdit      single-line edit (QLineEdit).
// TCustomMemo / TMemo  multi-line plain-text edit; WantReturns (Enter makes
//            a new line; off: Enter goes to the dialog, Ctrl+Enter still
//            makes one), WantTabs, WordWrap, Lines.
// TGroupBox  framed container with a caption.
// TButton    push button with ModalResult (clicking it ends the modal dialog
//            it sits in with that result), Default (Enter presses it) and
//            Cancel (Esc presses it).
// TComboBox  plain combo (csDropDown editable, csDropDownList list only)
//            with ItemIndex, Items and Text. Color fills the input field,
//            the list-only style's too (drawn as a field with a drop-down
//            button, not as Qt's push-button look). Read-only or disabled,
//            it is drawn as a plain field without the drop-down button.
//
// Every control publishes Color and, where the class library has it,
// ReadOnly; a read-only control keeps its value and takes no change from
// keyboard or mouse (it can still be focused, selected and copied from).
//
// Not supported: owner drawing, auto-select, char case, password chars on
// memos, memo line-level editing (Lines is the whole text split by lines).

#include "ktplatform_export.h"
#include "platform/vcl/Controls.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

namespace kt {

class KTPLATFORM_EXPORT TLabel : public QLabel, public TGraphicControl {
    Q_OBJECT
    KT_VCL_CONTROL_PROPERTIES
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QWidget *FocusControl READ FocusControl WRITE SetFocusControl)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
    Q_PROPERTY(int Alignment READ Alignment WRITE SetAlignment)  // Qt::Alignment bits
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)

public:
    explicit TLabel(QWidget *parent = nullptr);
    TLabel(const QString &caption, QWidget *parent);

    QString Caption() const { return text(); }
    void SetCaption(const QString &c);
    QWidget *FocusControl() const { return buddy(); }
    void SetFocusControl(QWidget *w) { setBuddy(w); }
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool on);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool on);
    bool WordWrap() const { return wordWrap(); }
    void SetWordWrap(bool on);
    int Alignment() const { return int(alignment()); }
    void SetAlignment(int a) { setAlignment(Qt::Alignment(a)); }
    QColor Color() const;
    void SetColor(const QColor &c);
    QColor FontColor() const;
    void SetFontColor(const QColor &c);

protected:
    void changeEvent(QEvent *e) override;

private:
    void autoSize();
    bool m_autoSize = true;
    bool m_transparent = false;
    bool m_colorAssigned = false;
};

// The edit kind. Implemented by TEdit, TMemo, TKtEdit, TCurrencyEdit.
class KTPLATFORM_EXPORT TCustomEdit {
public:
    virtual ~TCustomEdit();
    virtual QString Text() const = 0;
    virtual void SetText(const QString &text) = 0;
    virtual bool ReadOnly() const = 0;
    virtual void SetReadOnly(bool on) = 0;
    virtual int MaxLength() const = 0;      // 0: no limit
    virtual void SetMaxLength(int n) = 0;
};

// The memo kind.
class KTPLATFORM_EXPORT TCustomMemo : public TCustomEdit {
public:
    virtual bool WantReturns() const = 0;
    virtual void SetWantReturns(bool on) = 0;
};

// Finds the edit and memo kinds of a widget (nullptr when it is none).
KTPLATFORM_EXPORT TCustomEdit *asCustomEdit(QObject *o);
KTPLATFORM_EXPORT TCustomMemo *asCustomMemo(QObject *o);

// What the single-line edits share. By default Text is the line edit's
// text as it stands, and MaxLength (0: no limit) limits the line edit
// itself, 32767 characters (the class library's limit) when it is 0; an
// edit that reads its text or counts its length in its own way overrides
// SetText or SetMaxLength. Change and OnChange are raised by each edit as
// it says (relayTextChanges: every change of the text, and the user's).
class KTPLATFORM_EXPORT TCustomLineEdit : public QLineEdit, public TCustomEdit {
    Q_OBJECT

public:
    explicit TCustomLineEdit(QWidget *parent = nullptr);

    QString Text() const override { return text(); }
    void SetText(const QString &t) override;
    bool ReadOnly() const override { return isReadOnly(); }
    void SetReadOnly(bool on) override { setReadOnly(on); }
    int MaxLength() const override { return m_maxLength; }
    void SetMaxLength(int n) override;
    QColor Color() const { return controlColor(this); }
    void SetColor(const QColor &c) { setControlColor(this, c); }

    // The user's changes (each edit says which).
    TNotifyEvent OnChange;

signals:
    void Change();

protected:
    // Change on every change of the text, programmatic ones included;
    // OnChange on the user's edits only.
    void relayTextChanges();
    // Keeps the limit without handing it to the line edit, for an edit
    // that counts the length itself.
    void keepMaxLength(int n);

private:
    int m_maxLength = 0;
};

class KTPLATFORM_EXPORT TEdit : public TCustomLineEdit {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(QString Text READ Text WRITE SetText NOTIFY Change)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QChar PasswordChar READ PasswordChar WRITE SetPasswordChar)

public:
    explicit TEdit(QWidget *parent = nullptr);

    QChar PasswordChar() const { return m_passwordChar; }
    void SetPasswordChar(QChar c);

    // OnChange: when the user changes the text (not on SetText); Change:
    // any change of the text, programmatic ones included.

private:
    QChar m_passwordChar;
};

class KTPLATFORM_EXPORT TMemo : public QPlainTextEdit, public TCustomMemo {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(QString Text READ Text WRITE SetText NOTIFY Change)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(bool WantReturns READ WantReturns WRITE SetWantReturns)
    Q_PROPERTY(bool WantTabs READ WantTabs WRITE SetWantTabs)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
    Q_PROPERTY(QStringList Lines READ Lines WRITE SetLines)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)

public:
    explicit TMemo(QWidget *parent = nullptr);

    QString Text() const override { return toPlainText(); }
    void SetText(const QString &t) override;
    bool ReadOnly() const override { return isReadOnly(); }
    void SetReadOnly(bool on) override { setReadOnly(on); }
    int MaxLength() const override { return m_maxLength; }
    void SetMaxLength(int n) override;
    bool WantReturns() const override { return m_wantReturns; }
    void SetWantReturns(bool on) override { m_wantReturns = on; }
    bool WantTabs() const { return !tabChangesFocus(); }
    void SetWantTabs(bool on) { setTabChangesFocus(!on); }
    bool WordWrap() const { return lineWrapMode() != NoWrap; }
    void SetWordWrap(bool on) { setLineWrapMode(on ? WidgetWidth : NoWrap); }
    QStringList Lines() const;
    void SetLines(const QStringList &lines) { SetText(lines.join(QLatin1Char('\n'))); }
    QColor Color() const { return controlColor(this); }
    void SetColor(const QColor &c) { setControlColor(this, c); }

    TNotifyEvent OnChange;  // the user's changes only

signals:
    void Change();

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void enforceMaxLength();
    int m_maxLength = 0;
    bool m_wantReturns = true;
    bool m_programmatic = false;
};

class KTPLATFORM_EXPORT TGroupBox : public QGroupBox {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)

public:
    explicit TGroupBox(QWidget *parent = nullptr);

    QString Caption() const { return title(); }
    void SetCaption(const QString &c) { setTitle(c); }
    QColor Color() const { return controlColor(this); }
    void SetColor(const QColor &c) { setControlColor(this, c); }
};
// The group-box kind: any QGroupBox.
KTPLATFORM_EXPORT bool isCustomGroupBox(const QObject *o);

class KTPLATFORM_EXPORT TButton : public QPushButton {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int ModalResult READ ModalResult WRITE SetModalResult)
    Q_PROPERTY(bool Default READ Default WRITE SetDefault)
    Q_PROPERTY(bool Cancel READ Cancel WRITE SetCancel)

public:
    explicit TButton(QWidget *parent = nullptr);
    ~TButton() override;

    QString Caption() const { return text(); }
    void SetCaption(const QString &c) { setText(c); }
    int ModalResult() const { return m_modalResult; }
    void SetModalResult(int r) { m_modalResult = r; }
    bool Default() const { return isDefault(); }
    void SetDefault(bool on);
    bool Cancel() const { return m_cancel; }
    void SetCancel(bool on);

    // Called on a click before the modal result is applied (so a handler
    // may still change ModalResult).
    TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void clickedSlot();
    int m_modalResult = mrNone;
    bool m_cancel = false;
    QObject *m_escShortcut = nullptr;
};
// The button kind: TButton and what derives from it (TBitBtn).
KTPLATFORM_EXPORT bool isButtonControl(const QObject *o);

class KTPLATFORM_EXPORT TComboBox : public QComboBox {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(int Style READ Style WRITE SetStyle)
    Q_PROPERTY(int DropDownCount READ DropDownCount WRITE SetDropDownCount)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)

public:
    enum : int { csDropDown = 0, csDropDownList = 2 };
    explicit TComboBox(QWidget *parent = nullptr);

    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int i);
    QStringList Items() const;
    void SetItems(const QStringList &items);
    QString Text() const { return currentText(); }
    void SetText(const QString &t);
    int Style() const { return isEditable() ? csDropDown : csDropDownList; }
    void SetStyle(int s) { setEditable(s == csDropDown); }
    int DropDownCount() const { return maxVisibleItems(); }
    void SetDropDownCount(int n) { setMaxVisibleItems(n); }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool on);
    QColor Color() const { return controlColor(this); }
    void SetColor(const QColor &c) { setControlColor(this, c); }

    TNotifyEvent OnChange;  // the user's picks and typing only

signals:
    void Change();

public:
    void showPopup() override;  // refused while read-only

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    // Paints the combo showing `text` in its field. A list-only combo is
    // drawn as an input field in its Color with the drop-down button
    // beside it, as the class library draws it (Qt's styles draw it as a
    // push button, on which Color would not show). A locked combo
    // (read-only or disabled) is drawn as a plain field in its Color,
    // without the button.
    void paintCombo(const QString &text);
    bool isLocked() const;

    // Above 0 while the control itself changes the selection (assignments,
    // refills): such changes do not call OnChange.
    int m_programmatic = 0;

private:
    bool m_readOnly = false;
};

// Keys a read-only control still takes: moving the focus, copying, and
// the dialog's Enter/Esc. Used by the controls of the libraries too.
KTPLATFORM_EXPORT bool isNavigationKey(const QKeyEvent *e);

}  // namespace kt
