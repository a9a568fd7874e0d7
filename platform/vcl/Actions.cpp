/*
 * Maps Qt key codes to numeric shortcut codes and back, and runs actions whose enabled state is
 * refreshed when the event loop goes idle. Input events pass one filter on the application, which
 * queues a single idle step; that step calls Update() on the registered actions. Execute() also
 * starts with Update(), so the enabled state is fresh when it is tested, and asks for another idle
 * step after its handler. An action and its list hold guarded pointers to each other, which
 * SetActionList and the two destructors keep in step.
 */
#include "platform/vcl/Actions.h"

#include "platform/vcl/Forms.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QTimer>

namespace kt {

namespace {

// Every live action in creation order. The idle step walks it once per
// idle period; actions are few (tens), so a list is enough.
QList<TAction *> &allActions()
{
    static QList<TAction *> list;
    return list;
}

// Schedules one idle step after user input. The zero-timer fires once the
// event loop has dealt with what is queued, which is the moment the class
// library calls idle; further input before it fires is folded into it.
class IdleDispatcher : public QObject {
public:
    static IdleDispatcher *instance()
    {
        // The dispatcher is a child of the application and dies with it; the guarded pointer then
        // turns null, so a later application gets a dispatcher and filter of its own. Without an
        // application the result is null, which scheduleIdleUpdates checks for.
        static QPointer<IdleDispatcher> self;
        if (!self && QCoreApplication::instance()) {
            self = new IdleDispatcher(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(self);
        }
        return self;
    }

    void schedule()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the updates run, so that a handler asking for another step during
            // them gets a new timer instead of being ignored.
            m_scheduled = false;
            runIdleUpdates();
        });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::FocusIn:
        case QEvent::Show:
        case QEvent::WindowActivate:
            schedule();
            break;
        default:
            break;
        }
        return false;
    }

private:
    explicit IdleDispatcher(QObject *parent) : QObject(parent) {}
    bool m_scheduled = false;
};

}  // namespace

// ---- shortcuts ----

int virtualKeyFromQtKey(int key)
{
    // Qt's codes for these keys equal the upper-case ASCII codes, so they pass through unchanged.
    // Function keys count from 0x70: F5 gives 0x70 + 4 = 116.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return key;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 0x70 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Pause: return 19;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Print: return 44;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    default: return 0;
    }
}

int qtKeyFromVirtualKey(int vk)
{
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return vk;
    if (vk >= 0x70 && vk < 0x70 + 24)
        return Qt::Key_F1 + (vk - 0x70);
    switch (vk) {
    case 8: return Qt::Key_Backspace;
    case 9: return Qt::Key_Tab;
    case 13: return Qt::Key_Return;
    case 19: return Qt::Key_Pause;
    case 27: return Qt::Key_Escape;
    case 32: return Qt::Key_Space;
    case 33: return Qt::Key_PageUp;
    case 34: return Qt::Key_PageDown;
    case 35: return Qt::Key_End;
    case 36: return Qt::Key_Home;
    case 37: return Qt::Key_Left;
    case 38: return Qt::Key_Up;
    case 39: return Qt::Key_Right;
    case 40: return Qt::Key_Down;
    case 44: return Qt::Key_Print;
    case 45: return Qt::Key_Insert;
    case 46: return Qt::Key_Delete;
    default: return 0;
    }
}

TShortCut ShortCut(int virtualKey, Qt::KeyboardModifiers modifiers)
{
    // Without a key the modifiers count for nothing, so pressing Shift alone gives 0. Shift+F5
    // gives 116 + 0x2000 = 8308.
    if (virtualKey <= 0)
        return 0;
    TShortCut s = virtualKey & 0xFF;
    if (modifiers & Qt::ShiftModifier)
        s |= scShift;
    if (modifiers & Qt::ControlModifier)
        s |= scCtrl;
    if (modifiers & Qt::AltModifier)
        s |= scAlt;
    return s;
}

TShortCut shortCutFromKeyEvent(const QKeyEvent *event)
{
    if (!event)
        return 0;
    return ShortCut(virtualKeyFromQtKey(event->key()), event->modifiers());
}

QKeySequence keySequenceFromShortCut(TShortCut s)
{
    const int key = qtKeyFromVirtualKey(s & 0xFF);
    if (!key)
        return {};
    int mods = 0;
    if (s & scShift)
        mods |= Qt::SHIFT;
    if (s & scCtrl)
        mods |= Qt::CTRL;
    if (s & scAlt)
        mods |= Qt::ALT;
    return QKeySequence(key | mods);
}

QString ShortCutToText(TShortCut s)
{
    return keySequenceFromShortCut(s).toString(QKeySequence::PortableText);
}

// ---- TAction ----

TAction::TAction(QObject *parent) : QAction(parent)
{
    allActions().append(this);
    IdleDispatcher::instance();
    connect(this, &QAction::triggered, this, [this] { Execute(); });
    // QAction emits changed() when its text or its enabled or visible state changes, so setters
    // that go through QAction need no signal of their own. SetImageIndex and SetShortCut touch
    // only our data and emit propertiesChanged() themselves.
    connect(this, &QAction::changed, this, &TAction::propertiesChanged);
    if (auto *list = qobject_cast<TActionList *>(parent))
        SetActionList(list);
}

TAction::~TAction()
{
    // The registry holds plain pointers, so the entry has to go with the object, or the next idle
    // step would call into a destroyed action.
    allActions().removeOne(this);
    if (m_list)
        m_list->detach(this);
}

void TAction::SetCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    setText(caption);
}

void TAction::SetImageIndex(int index)
{
    if (index == m_imageIndex)
        return;
    m_imageIndex = index;
    emit propertiesChanged();
}

void TAction::SetHint(const QString &hint)
{
    if (hint == m_hint)
        return;
    m_hint = hint;
    setToolTip(hint);
    setStatusTip(hint);
}

void TAction::SetShortCut(TShortCut shortCut)
{
    if (shortCut == m_shortCut)
        return;
    m_shortCut = shortCut;
    emit propertiesChanged();
}

void TAction::SetEnabled(bool enabled)
{
    // An explicit setting takes over from the no-handler rule, so a handler given later does not
    // re-enable an action disabled here. m_enabled is set before QAction is told, because the
    // change signal fires inside setEnabled() and its listeners may read Enabled().
    m_disabledForNoHandler = false;
    m_enabled = enabled;
    setEnabled(enabled);
}

void TAction::SetVisible(bool visible)
{
    setVisible(visible);
}

void TAction::SetChecked(bool checked)
{
    // Only a checkable QAction can be checked, so the first SetChecked(true) makes it checkable;
    // unchecking does not undo that.
    if (checked && !isCheckable())
        setCheckable(true);
    setChecked(checked);
}

void TAction::SetOnExecute(TNotifyEvent handler)
{
    m_onExecute = std::move(handler);
    // Only a disabling done by Update() for want of a handler is undone here. When the handler was
    // cleared instead, the idle step requested below applies that rule.
    if (m_onExecute && m_disabledForNoHandler) {
        m_disabledForNoHandler = false;
        m_enabled = true;
        setEnabled(true);
    }
    scheduleIdleUpdates();
}

void TAction::SetOnUpdate(TNotifyEvent handler)
{
    m_onUpdate = std::move(handler);
    scheduleIdleUpdates();
}

void TAction::SetActionList(TActionList *list)
{
    if (m_list == list)
        return;
    if (m_list)
        m_list->detach(this);
    m_list = list;
    if (list)
        list->attach(this);
}

bool TAction::Update()
{
    if (m_onUpdate) {
        m_onUpdate(this);
        return true;
    }
    // Testing m_enabled keeps the rule from claiming an action that was already disabled; the flag
    // set below tells SetOnExecute which disabling it may undo.
    if (m_disableIfNoHandler && !m_onExecute && m_enabled) {
        m_enabled = false;
        setEnabled(false);
        m_disabledForNoHandler = true;
    }
    return false;
}

bool TAction::Execute()
{
    // A handler that triggers its own action again, directly or through a nested event loop, gets
    // false instead of recursing.
    if (m_executing)
        return false;
    Update();
    if (!m_enabled || !m_onExecute)
        return false;
    // A handler may replace or clear the handler while it runs; keep the
    // one being called alive.
    const TNotifyEvent handler = m_onExecute;
    {
        m_executing = true;
        const auto executed = qScopeGuard([this] { m_executing = false; });
        handler(this);
    }
    scheduleIdleUpdates();
    return true;
}

// ---- TActionList ----

TActionList::TActionList(QObject *parent) : QObject(parent)
{
    installShortCutDispatcher();
}

TActionList::~TActionList()
{
    // Child actions are deleted afterwards by QObject's destructor; with the link cleared they do
    // not call detach() on a list already half destroyed.
    for (const QPointer<TAction> &a : std::as_const(m_actions))
        if (a)
            a->m_list = nullptr;
}

QList<TAction *> TActionList::actions() const
{
    QList<TAction *> out;
    for (const QPointer<TAction> &a : m_actions)
        if (a)
            out.append(a.data());
    return out;
}

int TActionList::IndexOf(const TAction *action) const
{
    for (int i = 0; i < m_actions.size(); ++i)
        if (m_actions.at(i).data() == action)
            return i;
    return -1;
}

TAction *TActionList::FindAction(const QString &name) const
{
    for (const QPointer<TAction> &a : m_actions)
        if (a && a->objectName() == name)
            return a.data();
    return nullptr;
}

TAction *TActionList::FindShortCut(TShortCut shortCut) const
{
    if (!shortCut)
        return nullptr;
    for (const QPointer<TAction> &a : m_actions)
        if (a && a->ShortCut() == shortCut)
            return a.data();
    return nullptr;
}

bool TActionList::IsShortCut(TShortCut shortCut)
{
    if (!shortCut)
        return false;
    // Copy: a handler may add or remove actions.
    const QList<TAction *> list = actions();
    for (TAction *a : list) {
        if (a->ShortCut() != shortCut)
            continue;
        // Execute() answers false for a disabled action or one without a handler, and the search
        // goes on: if two actions hold 116 and the first is disabled, the second still gets the
        // key.
        if (a->Execute())
            return true;
    }
    return false;
}

void TActionList::UpdateActions()
{
    const QList<TAction *> list = actions();
    for (TAction *a : list)
        a->Update();
}

void TActionList::attach(TAction *action)
{
    // Joining twice keeps the first position; the order matters because shortcut and name searches
    // start at the front.
    if (IndexOf(action) < 0)
        m_actions.append(action);
}

void TActionList::detach(TAction *action)
{
    for (int i = 0; i < m_actions.size(); ++i) {
        if (m_actions.at(i).data() == action || m_actions.at(i).isNull()) {
            m_actions.removeAt(i);
            --i;
        }
    }
}

// ---- idle ----

void runIdleUpdates()
{
    // Handlers may create or delete actions, which changes the registry. The copy keeps the loop
    // steady, its guarded pointers skip actions deleted on the way, and new actions wait for the
    // next step.
    QList<QPointer<TAction>> snapshot;
    for (TAction *a : std::as_const(allActions()))
        snapshot.append(a);
    for (const QPointer<TAction> &a : snapshot)
        if (a)
            a->Update();
}

void scheduleIdleUpdates()
{
    if (IdleDispatcher *d = IdleDispatcher::instance())
        d->schedule();
}

}  // namespace kt
