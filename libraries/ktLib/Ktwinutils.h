#pragma once
// Ktwinutils: message boxes and small helpers of the support library.
//
// ktMsgBox shows a modal message box with Windows message-box flags and
// answers the Windows ID of the button pressed (IDOK 1, IDCANCEL 2, IDYES 6,
// IDNO 7 ...). It goes through a replaceable presenter: the default one
// builds a QMessageBox; tests install a RecordingMsgBoxPresenter (or their
// own) to see what would have been shown and to answer it without a modal
// loop.
//
// Flags understood: the button group (low 4 bits: MB_OK, MB_OKCANCEL,
// MB_ABORTRETRYIGNORE, MB_YESNOCANCEL, MB_YESNO, MB_RETRYCANCEL), the icon
// (MB_ICONERROR 16, MB_ICONQUESTION 32, MB_ICONWARNING 48,
// MB_ICONINFORMATION 64) and the default button (MB_DEFBUTTON1/2/3). The
// ones the system uses: 16 (error, OK), 48 (warning, OK), 289 (question, OK
// and Cancel, Cancel default). Escape answers Cancel where there is a
// Cancel button (or No in a Yes/No box, as the close button does), OK in an
// OK-only box. Not supported: help buttons, system-modal and task-modal
// flags, right-to-left flags (ignored).
//
// The default box speaks the system's language whatever translations are
// loaded: its buttons read "确定", "取消", "是", "否", "中止", "重试",
// "忽略". Its text is plain text (never markup, as server texts pass
// through it), broken into lines between words and phrases by
// msgBoxLines, so a long message never leaves one character alone on its
// last line.
//
// The owner window of the default box is the active window of the
// application, if any.

#include "ktLib_export.h"
#include "platform/core/Variant.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class QFontMetrics;
class QMessageBox;
class QWidget;

namespace kt {

// Windows message-box flags.
enum : int {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,
    MB_ICONHAND = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONASTERISK = 0x40,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_DEFMASK = 0xF00,
};

// Windows button IDs that ktMsgBox answers.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// The buttons a flag value asks for, in display order, as button IDs.
KTLIB_EXPORT QList<int> msgBoxButtons(int flags);
// The ID of the default button the flags ask for (the first when the
// DEFBUTTON number is beyond the buttons).
KTLIB_EXPORT int msgBoxDefaultButton(int flags);
// The ID answered by Escape / the close button.
KTLIB_EXPORT int msgBoxEscapeButton(int flags);

// The caption of a button of the default box ("确定" for IDOK ...).
KTLIB_EXPORT QString msgBoxButtonText(int buttonId);

// Breaks a message into lines no wider than maxWidth (in the metrics'
// font) for the default box. Lines break between phrases (after Chinese
// and Latin punctuation or at blanks) where a phrase fits a line; a
// longer phrase breaks between words (a Latin word or number stays whole)
// or Chinese characters. Closing punctuation never starts a line and
// opening brackets and quotes never end one; the last line of a paragraph
// holds at least two characters or a whole word. Line breaks in the text
// are kept. A single word wider than maxWidth gets a line of its own.
KTLIB_EXPORT QStringList msgBoxLines(const QString &text, const QFontMetrics &metrics, int maxWidth);

class KTLIB_EXPORT MsgBoxPresenter {
public:
    virtual ~MsgBoxPresenter();
    // Shows the box and answers the button ID.
    virtual int show(const QString &text, const QString &caption, int flags) = 0;
    // The same with other captions for some of the buttons (by button ID);
    // a presenter that shows no buttons of its own answers as show().
    virtual int showLabelled(const QString &text, const QString &caption, int flags, const QList<QPair<int, QString>> &labels);
};

// Installs a presenter (not owned; the caller keeps it alive while it is
// installed). nullptr restores the default presenter.
KTLIB_EXPORT void setMsgBoxPresenter(MsgBoxPresenter *presenter);
// The presenter in use (the default one when none was installed).
KTLIB_EXPORT MsgBoxPresenter *msgBoxPresenter();

// The default presenter: a modal QMessageBox.
class KTLIB_EXPORT QMessageBoxPresenter : public MsgBoxPresenter {
public:
    int show(const QString &text, const QString &caption, int flags) override;
    int showLabelled(const QString &text, const QString &caption, int flags,
                     const QList<QPair<int, QString>> &labels) override;

    // Builds the box the flags ask for without showing it: icon, buttons
    // in order with their Chinese captions, default and escape buttons,
    // the text broken into lines (msgBoxLines). Each button carries its
    // Windows ID in the dynamic property "ktButtonId".
    static std::unique_ptr<QMessageBox> buildMessageBox(const QString &text, const QString &caption, int flags,
                                                        QWidget *parent = nullptr);
    // The Windows ID of a button of a box made by buildMessageBox (the
    // escape button's ID for nullptr).
    static int buttonId(const QMessageBox &box, const void *clickedButton);
};

// Records every call and answers from a queue, then with a fixed answer
// (0 = the box's default button, as pressing Enter would).
class KTLIB_EXPORT RecordingMsgBoxPresenter : public MsgBoxPresenter {
public:
    struct Call {
        QString text;
        QString caption;
        int flags = 0;
    };

    int show(const QString &text, const QString &caption, int flags) override;

    void enqueueAnswer(int buttonId) { m_answers.append(buttonId); }
    void setDefaultAnswer(int buttonId) { m_defaultAnswer = buttonId; }
    const QList<Call> &calls() const { return m_calls; }
    int count() const { return int(m_calls.size()); }
    const Call &last() const { return m_calls.last(); }
    void clear() { m_calls.clear(); m_answers.clear(); }

private:
    QList<Call> m_calls;
    QList<int> m_answers;
    int m_defaultAnswer = 0;
};

// Installs a presenter for the life of the object and restores the one
// before it afterwards.
class KTLIB_EXPORT ScopedMsgBoxPresenter {
public:
    explicit ScopedMsgBoxPresenter(MsgBoxPresenter *presenter);
    ~ScopedMsgBoxPresenter();
    ScopedMsgBoxPresenter(const ScopedMsgBoxPresenter &) = delete;
    ScopedMsgBoxPresenter &operator=(const ScopedMsgBoxPresenter &) = delete;

private:
    MsgBoxPresenter *m_previous;
};

// Shows a message box through the current presenter; answers the button ID.
KTLIB_EXPORT int ktMsgBox(const QString &text, const QString &caption = QString(), int flags = MB_OK);
// ktMsgBox with other captions for some buttons, e.g. {{IDYES, "打开所在文件夹"}}.
KTLIB_EXPORT int ktMsgBoxLabelled(const QString &text, const QString &caption, int flags,
                                  const QList<QPair<int, QString>> &labels);

// a when cond holds, else b.
KTLIB_EXPORT Variant IIF(bool cond, const Variant &a, const Variant &b);

}  // namespace kt
