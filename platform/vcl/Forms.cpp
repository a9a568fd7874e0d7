/*
 * Tries a key press as a shortcut before the widget with the focus handles it, and keeps windows,
 * frames and the screen cursor in order. An event filter on the application turns the key into a
 * shortcut value and hands it to dispatchShortCut, which asks pop-up menus from the receiver up to
 * its window and then the window's action lists. The order of those lists lives in a child object
 * of the window and is brought up to date before it is read or changed. Forms and frames dock
 * their children again after a resize, and the cursor functions share one screen object.
 */
#include "platform/vcl/Forms.h"

#include "platform/vcl/Menus.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>

namespace kt {

namespace {

// An object counts as inside itself. A null ancestor gives false, because the walk ends at null
// before comparing with it.
bool isInside(const QObject *o, const QObject *ancestor)
{
    for (; o; o = o->parent())
        if (o == ancestor)
            return true;
    return false;
}

// Offers every key press to the window's lookup before the widget sees it.
// A key the receiver ignores travels on to its parents and passes here
// again; asking again answers the same, so no bookkeeping is needed.
class ShortCutFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Key events also pass here for objects that are not widgets, such as the native window,
        // and the cast below is valid for widgets alone.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // An open menu handles its own keys.
        if (qobject_cast<QMenu *>(widget->window()))
            return false;
        const TShortCut sc = shortCutFromKeyEvent(static_cast<QKeyEvent *>(event));
        if (!sc)
            return false;
        if (dispatchShortCut(widget, sc)) {
            // Returning true stops delivery to the widget, and accepting the event keeps the key
            // from travelling on to its parents.
            event->accept();
            return true;
        }
        return false;
    }
};

}  // namespace

QWidget *GetParentForm(const QWidget *control)
{
    return control ? control->window() : nullptr;
}

// ---- TFormActionLists ----

TFormActionLists::TFormActionLists(QWidget *form) : QObject(form), m_form(form)
{
    setObjectName(QStringLiteral("kt_formActionLists"));
}

// The window owns the object as a Qt child, so the two go together and callers must not delete it.
TFormActionLists *TFormActionLists::of(QWidget *form)
{
    if (!form)
        return nullptr;
    if (auto *existing = form->findChild<TFormActionLists *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new TFormActionLists(form);
}

// Drops stale entries first, then appends the newcomers, so an order made with Move survives. With
// A, B, C, a Move(2, 0) gives C, A, B, and a list D created later makes it C, A, B, D.
void TFormActionLists::sync()
{
    for (int i = 0; i < m_lists.size(); ++i) {
        if (!m_lists.at(i) || !isInside(m_lists.at(i).data(), m_form.data())) {
            m_lists.removeAt(i);
            // The next entry has slid into this index, so the step of the loop must be undone or
            // it would be skipped.
            --i;
        }
    }
    if (!m_form)
        return;
    const QList<TActionList *> found = m_form->findChildren<TActionList *>();
    for (TActionList *list : found) {
        bool known = false;
        for (const QPointer<TActionList> &p : std::as_const(m_lists))
            if (p.data() == list) {
                known = true;
                break;
            }
        if (!known)
            m_lists.append(list);
    }
}

QList<TActionList *> TFormActionLists::ActionLists()
{
    sync();
    QList<TActionList *> out;
    out.reserve(m_lists.size());
    for (const QPointer<TActionList> &p : std::as_const(m_lists))
        out.append(p.data());
    return out;
}

int TFormActionLists::IndexOf(TActionList *list)
{
    return int(ActionLists().indexOf(list));
}

// An invalid from changes nothing, while to is clamped: with three lists, Move(0, 9) puts the
// first one last.
void TFormActionLists::Move(int from, int to)
{
    sync();
    if (m_lists.isEmpty() || from < 0 || from >= m_lists.size())
        return;
    to = qBound(0, to, int(m_lists.size()) - 1);
    m_lists.move(from, to);
}

bool TFormActionLists::IsShortCut(TShortCut shortCut)
{
    if (!shortCut)
        return false;
    const QList<TActionList *> lists = ActionLists();
    // Asking a list can run program code that destroys other lists. The loop works on local
    // guarded pointers, which turn null in that case.
    QList<QPointer<TActionList>> guarded(lists.begin(), lists.end());
    for (const QPointer<TActionList> &list : guarded)
        if (list && list->IsShortCut(shortCut))
            return true;
    return false;
}

bool dispatchShortCut(QWidget *receiver, TShortCut shortCut)
{
    if (!receiver || !shortCut)
        return false;
    for (QWidget *w = receiver; w; w = w->parentWidget()) {
        if (TPopupMenu *menu = popupMenuOf(w))
            if (menu->IsShortCut(shortCut))
                return true;
        if (w->isWindow())
            break;
    }
    QWidget *form = GetParentForm(receiver);
    // Looking for a list first avoids creating the order object in windows that have no action
    // lists.
    if (!form || !form->findChild<TActionList *>())
        return false;
    return TFormActionLists::of(form)->IsShortCut(shortCut);
}

void installShortCutDispatcher()
{
    // The application owns the filter. The guarded pointer turns null when the application goes,
    // so a later one gets its own filter. Without an application the call does nothing.
    static QPointer<ShortCutFilter> filter;
    if (filter || !QCoreApplication::instance())
        return;
    filter = new ShortCutFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

// ---- TFrame / TForm ----

TFrame::TFrame(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

TFrame::~TFrame() = default;

void TFrame::SetZOrder(bool TopMost)
{
    if (TopMost)
        raise();
    else
        lower();
}

void TFrame::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    realignControls(this);
}

// Qt::Window keeps the form a top-level window even with a parent, so GetParentForm stops here for
// the controls inside it.
TForm::TForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
}

TForm::~TForm() = default;

void TForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    realignControls(this);
}

// ---- cursor ----

void TScreen::SetCursor(TCursor cursor)
{
    if (cursor == m_cursor)
        return;
    // Qt stacks override cursors. Taking ours off before pushing the next keeps at most one entry
    // from this object: going from crHourGlass to crSQLWait pops one and pushes one, and crDefault
    // just pops.
    if (m_cursor != crDefault)
        QGuiApplication::restoreOverrideCursor();
    m_cursor = cursor;
    if (cursor == crDefault)
        return;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (cursor) {
    case crHourGlass:
    case crSQLWait:
        shape = Qt::WaitCursor;
        break;
    default:
        break;
    }
    QGuiApplication::setOverrideCursor(QCursor(shape));
}

TScreen *Screen()
{
    static TScreen screen;
    return &screen;
}

// Nested scopes work because the inner one saves crHourGlass and puts the same value back, which
// changes nothing; the outermost one restores the original cursor.
THourGlass::THourGlass() : m_saved(Screen()->Cursor())
{
    Screen()->SetCursor(crHourGlass);
}

THourGlass::~THourGlass()
{
    Screen()->SetCursor(m_saved);
}

}  // namespace kt
