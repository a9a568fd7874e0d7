#pragma once
// Actions and action lists with the class library's behaviour on QAction.
//
// TAction is a QAction (so tool buttons and Qt menus can show it) that adds
// what the list frames rely on:
// - Caption, ImageIndex, Hint, ShortCut (the class library's shortcut code,
//   see TShortCut below), Enabled, Visible and Tag, all published by name;
// - an execute handler that may be absent. Execute() runs the update step
//   first and then the handler when the action is enabled. An action whose
//   execute handler is absent is disabled at the next idle update (while
//   DisableIfNoHandler is on, the default) and re-enabled when a handler is
//   given again, unless something else disabled it meanwhile;
// - an update handler run when the application is idle: after each batch
//   of user input (keys, mouse, focus, showing windows) the shared idle
//   dispatcher runs every live action's update once, on a zero-timer. Tests
//   and code that must see the updated state at once call runIdleUpdates()
//   or TActionList::UpdateActions().
//
// ShortCut is kept as data and is deliberately not registered with Qt's
// shortcut map: the window asks its action lists in their order (see
// Forms.h, TFormActionLists), so that the frame brought to the front
// answers a key that several frames of one window share. The QAction's
// own shortcut stays empty.
//
// Not supported: action categories, secondary shortcuts, AutoCheck, group
// indexes, action targets (HandlesTarget/ExecuteTarget), action managers.

#include "ktplatform_export.h"
#include "platform/vcl/Controls.h"

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QString>

class QKeyEvent;

namespace kt {

class TActionList;

// The class library's shortcut code: the virtual-key code of the key plus
// scShift, scCtrl and scAlt. Insert is 45, Delete 46, Enter 13, F2 113,
// F5 116, Ctrl+F 16454 (scCtrl + 'F'). 0 means none.
using TShortCut = int;
enum : int { scNone = 0, scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000 };

// Virtual-key code of a Qt key (letters and digits are their upper-case
// ASCII codes), 0 for keys without one.
KTPLATFORM_EXPORT int virtualKeyFromQtKey(int qtKey);
KTPLATFORM_EXPORT int qtKeyFromVirtualKey(int vk);
KTPLATFORM_EXPORT TShortCut ShortCut(int virtualKey, Qt::KeyboardModifiers modifiers);
// The shortcut a key press stands for (0 for modifier keys alone).
KTPLATFORM_EXPORT TShortCut shortCutFromKeyEvent(const QKeyEvent *event);
KTPLATFORM_EXPORT QKeySequence keySequenceFromShortCut(TShortCut shortCut);
KTPLATFORM_EXPORT QString ShortCutToText(TShortCut shortCut);

class KTPLATFORM_EXPORT TAction : public QAction {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(int ShortCut READ ShortCut WRITE SetShortCut)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)
    Q_PROPERTY(bool DisableIfNoHandler READ DisableIfNoHandler WRITE SetDisableIfNoHandler)
public:
    // When parent is a TActionList the action joins it.
    explicit TAction(QObject *parent = nullptr);
    ~TAction() override;

    QString Caption() const { return m_caption; }
    void SetCaption(const QString &caption);
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index);
    QString Hint() const { return m_hint; }
    void SetHint(const QString &hint);
    TShortCut ShortCut() const { return m_shortCut; }
    void SetShortCut(TShortCut shortCut);
    // The action's own state. QAction reports a hidden action as disabled;
    // here Enabled and Visible are independent, as the frames expect.
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    bool Visible() const { return isVisible(); }
    void SetVisible(bool visible);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked);
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }
    bool DisableIfNoHandler() const { return m_disableIfNoHandler; }
    void SetDisableIfNoHandler(bool on) { m_disableIfNoHandler = on; }

    // Handlers; an empty function is "no handler".
    const TNotifyEvent &OnExecute() const { return m_onExecute; }
    void SetOnExecute(TNotifyEvent handler);
    bool HasExecuteHandler() const { return bool(m_onExecute); }
    const TNotifyEvent &OnUpdate() const { return m_onUpdate; }
    void SetOnUpdate(TNotifyEvent handler);

    TActionList *ActionList() const { return m_list; }
    void SetActionList(TActionList *list);

    // Runs the update step, then the execute handler when the action is
    // enabled afterwards. Answers whether the handler ran. QAction's
    // triggered() (a click on a tool button or a Qt menu entry) calls it.
    bool Execute();
    // The idle step: the update handler when there is one, otherwise the
    // disable-if-no-handler rule. Answers whether an update handler ran.
    bool Update();

signals:
    // Caption, image, hint, shortcut, enabled, visible or checked changed;
    // menu items bound to the action follow it through this signal.
    void propertiesChanged();

private:
    friend class TActionList;
    QString m_caption;
    QString m_hint;
    int m_imageIndex = -1;
    TShortCut m_shortCut = 0;
    int m_tag = 0;
    bool m_disableIfNoHandler = true;
    bool m_enabled = true;
    bool m_disabledForNoHandler = false;
    bool m_executing = false;
    TNotifyEvent m_onExecute;
    TNotifyEvent m_onUpdate;
    QPointer<TActionList> m_list;
};

// An ordered list of actions. The actions are usually its Qt children (a
// TAction created with the list as parent); SetActionList moves an action
// between lists without reparenting it.
class KTPLATFORM_EXPORT TActionList : public QObject {
    Q_OBJECT
public:
    explicit TActionList(QObject *parent = nullptr);
    ~TActionList() override;

    int ActionCount() const { return int(m_actions.size()); }
    TAction *Actions(int index) const { return m_actions.value(index); }
    QList<TAction *> actions() const;
    int IndexOf(const TAction *action) const;
    TAction *FindAction(const QString &objectName) const;

    // The action of this list that has the shortcut, or null. Hidden
    // actions count too, as in the class library.
    TAction *FindShortCut(TShortCut shortCut) const;
    // Executes the action that has the shortcut (its update runs first);
    // answers true when an action has it and was enabled, so that the key
    // is taken. A disabled action lets the key go on.
    bool IsShortCut(TShortCut shortCut);

    // Runs every action's update step now (the idle step of this list).
    void UpdateActions();

private:
    friend class TAction;
    void attach(TAction *action);
    void detach(TAction *action);

    QList<QPointer<TAction>> m_actions;
};

// Runs the idle update of every live action list and of actions outside
// lists, as the dispatcher does when the application falls idle.
KTPLATFORM_EXPORT void runIdleUpdates();
// Asks for an idle update at the next turn of the event loop.
KTPLATFORM_EXPORT void scheduleIdleUpdates();

namespace vcl {
inline void runIdleUpdates() { ::kt::runIdleUpdates(); }
}

}  // namespace kt
