#pragma once
// Forms and frames: the window's shortcut lookup through its action lists
// in their order, frames and forms that dock their children by Align
// (Controls.h does the docking), bringing a frame to the front, and the
// screen cursor with the hourglass.
//
// Shortcut lookup. A key press inside a window is first offered, before
// the focused widget sees it, to the pop-up menus of the focused control
// and its parents (nearest first), then to the window's action lists in
// their order (TFormActionLists); the first menu or list that has an
// enabled action or item for the key executes it and takes the key. A
// list whose action is disabled lets the key go on to the next list and
// finally to the widget. The window of a control is its top-level widget
// (GetParentForm), so frames embedded in a host window share the host's
// lookup. The lookup is installed on the application by the first
// TActionList or TPopupMenu.
//
// Not supported: main menus, KeyPreview, MDI, form scaling, OnShortCut.

#include "ktplatform_export.h"
#include "platform/vcl/Actions.h"
#include "platform/vcl/Controls.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace kt {

// The top-level window of a control (the class library's top parent
// form), or null.
KTPLATFORM_EXPORT QWidget *GetParentForm(const QWidget *control);

// The action lists of one window in lookup order. Lists that appear in the
// window (created in it or moved into it with their owner) are appended in
// creation order the next time the order is read; lists destroyed or moved
// elsewhere drop out. One object per window, made on first use as a
// hidden child of the window.
class KTPLATFORM_EXPORT TFormActionLists : public QObject {
    Q_OBJECT
public:
    static TFormActionLists *of(QWidget *form);

    QList<TActionList *> ActionLists();
    int Count() { return int(ActionLists().size()); }
    TActionList *Items(int index) { return ActionLists().value(index); }
    int IndexOf(TActionList *list);
    // Moves the entry at from to the place to (both clamped).
    void Move(int from, int to);
    // Asks the lists in order; answers whether one took the key.
    bool IsShortCut(TShortCut shortCut);

private:
    explicit TFormActionLists(QWidget *form);
    void sync();

    QPointer<QWidget> m_form;
    QList<QPointer<TActionList>> m_lists;
};

// The whole lookup for a key pressed in a widget: the pop-up menus of the
// widget and its parents, then the window's action lists. Answers whether
// the key was taken. The application-wide key filter calls it.
KTPLATFORM_EXPORT bool dispatchShortCut(QWidget *receiver, TShortCut shortCut);
// Installs the application-wide key filter (idempotent).
KTPLATFORM_EXPORT void installShortCutDispatcher();

// A frame: a panel that docks its children by Align and can be brought to
// the front. Derived frames override SetZOrder.
class KTPLATFORM_EXPORT TFrame : public QFrame {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
public:
    explicit TFrame(QWidget *parent = nullptr);
    ~TFrame() override;

    // Raises (TopMost) or lowers the frame among its siblings.
    virtual void SetZOrder(bool TopMost);
    void BringToFront() { SetZOrder(true); }
    void SendToBack() { SetZOrder(false); }

protected:
    void resizeEvent(QResizeEvent *event) override;
};

// A form: a top-level window that docks its children by Align and owns the
// lookup order of its action lists (ActionLists() is TFormActionLists of
// the form).
class KTPLATFORM_EXPORT TForm : public QWidget {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    explicit TForm(QWidget *parent = nullptr);
    ~TForm() override;

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &caption) { setWindowTitle(caption); }
    TFormActionLists *ActionLists() { return TFormActionLists::of(this); }
    bool IsShortCut(TShortCut shortCut) { return ActionLists()->IsShortCut(shortCut); }
    void Close() { close(); }

protected:
    void resizeEvent(QResizeEvent *event) override;
};

// The screen cursor: crDefault shows each widget's own cursor, any other
// value is shown over the whole application until set back.
enum TCursor : int { crDefault = 0, crArrow = -2, crHourGlass = -11, crSQLWait = -17 };

class KTPLATFORM_EXPORT TScreen {
public:
    TCursor Cursor() const { return m_cursor; }
    void SetCursor(TCursor cursor);

private:
    TCursor m_cursor = crDefault;
};
KTPLATFORM_EXPORT TScreen *Screen();

// Shows the hourglass for its lifetime and puts back the cursor that was
// shown before, also when the scope is left by an exception.
class KTPLATFORM_EXPORT THourGlass {
public:
    THourGlass();
    ~THourGlass();
    THourGlass(const THourGlass &) = delete;
    THourGlass &operator=(const THourGlass &) = delete;

private:
    TCursor m_saved;
};

}  // namespace kt
