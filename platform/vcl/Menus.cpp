/*
 * Keeps a tree of menu items in step with the QMenu objects that show it. Insert and Remove change
 * the tree and that level's QMenu together, and subMenu makes the QMenu when a first child needs
 * it. State flows from a bound action through followAction into the item; clicks flow back through
 * Click to a handler or the action. Before a pop-up menu shows, its handler runs and then the
 * bound actions in the tree are updated. Shortcuts go through IsShortCut, which searches the tree
 * and clicks the match.
 */
#include "platform/vcl/Menus.h"

#include "platform/vcl/Forms.h"

#include <QVariant>

namespace kt {

namespace {

// "&Save && E&xit" becomes "Save & Exit"; a single '&' at the end is dropped too.
QString stripHotkey(const QString &caption)
{
    QString out;
    out.reserve(caption.size());
    for (int i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == QLatin1Char('&')) {
            // "&&" stands for one ampersand.
            if (i + 1 < caption.size() && caption.at(i + 1) == QLatin1Char('&')) {
                out.append(QLatin1Char('&'));
                ++i;
            }
            continue;
        }
        out.append(caption.at(i));
    }
    return out;
}

}  // namespace

// ---- TMenuItem ----

TMenuItem::TMenuItem(QObject *owner) : QAction(owner)
{
    // The check mark is ours to set: Qt would toggle a checkable action on
    // every click, which the class library does not do.
    connect(this, &QAction::triggered, this, [this] {
        // Put back before Click runs, so a handler that calls SetChecked has the last word.
        if (isCheckable() && isChecked() != m_checked) {
            const QSignalBlocker block(this);
            setChecked(m_checked);
        }
        Click();
    });
}

TMenuItem::~TMenuItem()
{
    // Children go with their parent, as in the class library.
    const QList<TMenuItem *> children = m_items;
    // The list is emptied and each child's m_parent cleared first, so the child's destructor does
    // not call Remove on this half-destroyed item.
    m_items.clear();
    for (TMenuItem *child : children) {
        child->m_parent = nullptr;
        delete child;
    }
    if (m_parent)
        m_parent->Remove(this);
    if (m_ownsMenu && m_menu)
        delete m_menu.data();
}

void TMenuItem::SetCaption(const QString &caption)
{
    m_caption = caption;
    // Decides whether followAction may overwrite the caption. Without an action, a non-empty
    // caption counts as the item's own and survives a later SetAction; assigning the action's own
    // caption lets the item follow again.
    m_ownCaption = m_action ? caption != m_action->Caption() : !caption.isEmpty();
    applyCaption();
}

void TMenuItem::applyCaption()
{
    // A line keeps its caption "-" for the class library's code but shows
    // none: Qt draws a separator with a text as a section with that text,
    // and collapses only separators without one (never two in a row, never
    // at the top or the bottom of the menu).
    setSeparator(IsLine());
    setText(IsLine() ? QString() : m_caption);
}

void TMenuItem::SetChecked(bool checked)
{
    m_checked = checked;
    if (!isCheckable())
        setCheckable(true);
    setChecked(checked);
}

void TMenuItem::SetDefault(bool on)
{
    // Without a parent only the flag is kept; placeInMenu applies it once the item joins a level.
    m_default = on;
    if (!m_parent)
        return;
    QMenu *menu = m_parent->subMenu();
    if (on) {
        for (TMenuItem *sibling : std::as_const(m_parent->m_items))
            if (sibling != this)
                sibling->m_default = false;
        menu->setDefaultAction(this);
    } else if (menu->defaultAction() == this) {
        menu->setDefaultAction(nullptr);
    }
}

void TMenuItem::SetShortCut(TShortCut shortCut)
{
    m_shortCut = shortCut;
    m_ownShortCut = m_action ? shortCut != m_action->ShortCut() : shortCut != 0;
    // Shown in the menu; active only while the menu itself has the focus.
    // The window's lookup (Forms.h) handles the key otherwise.
    setShortcutContext(Qt::WidgetShortcut);
    setShortcut(keySequenceFromShortCut(shortCut));
}

void TMenuItem::SetHint(const QString &hint)
{
    m_hint = hint;
    m_ownHint = m_action ? hint != m_action->Hint() : !hint.isEmpty();
    setToolTip(hint);
    setStatusTip(hint);
}

void TMenuItem::SetAction(TAction *action)
{
    if (m_action == action)
        return;
    if (m_actionConnection)
        disconnect(m_actionConnection);
    m_action = action;
    if (!action)
        return;
    m_actionConnection = connect(action, &TAction::propertiesChanged, this, &TMenuItem::followAction);
    followAction();
}

void TMenuItem::followAction()
{
    TAction *a = m_action.data();
    if (!a)
        return;
    if (!m_ownCaption) {
        m_caption = a->Caption();
        applyCaption();
    }
    if (!m_ownShortCut) {
        m_shortCut = a->ShortCut();
        setShortcutContext(Qt::WidgetShortcut);
        setShortcut(keySequenceFromShortCut(m_shortCut));
    }
    if (!m_ownHint) {
        m_hint = a->Hint();
        setToolTip(m_hint);
        setStatusTip(m_hint);
    }
    m_imageIndex = a->ImageIndex();
    setEnabled(a->Enabled());
    setVisible(a->isVisible());
    // SetChecked makes an item checkable, so a plain item bound to a plain action must not get
    // there.
    if (a->isCheckable() || isCheckable())
        SetChecked(a->isChecked());
}

void TMenuItem::Click()
{
    if (m_onClick) {
        // The item's own handler wins over the action. It runs from a copy, so it may replace
        // OnClick while running.
        const TNotifyEvent handler = m_onClick;
        handler(this);
    } else if (m_action) {
        m_action->Execute();
    }
}

int TMenuItem::IndexOf(const TMenuItem *item) const
{
    return int(m_items.indexOf(const_cast<TMenuItem *>(item)));
}

void TMenuItem::Add(TMenuItem *item)
{
    Insert(Count(), item);
}

void TMenuItem::Insert(int index, TMenuItem *item)
{
    if (!item || item == this)
        return;
    if (item->m_parent)
        item->m_parent->Remove(item);
    // Clamped after the item has left its old parent, since that may be this one: moving A to 3 in
    // A, B, C leaves a count of 2, so A goes in at 2, the end.
    index = qBound(0, index, Count());
    m_items.insert(index, item);
    item->m_parent = this;
    item->placeInMenu();
}

// Needs the item to be in m_parent's list already: the next sibling there is the action to insert
// before, and null appends.
void TMenuItem::placeInMenu()
{
    QMenu *menu = m_parent->subMenu();
    const int index = m_parent->IndexOf(this);
    QAction *before = index + 1 < m_parent->Count() ? m_parent->m_items.at(index + 1) : nullptr;
    menu->insertAction(before, this);
    if (m_default)
        SetDefault(true);
}

void TMenuItem::Remove(TMenuItem *item)
{
    const int index = IndexOf(item);
    if (index < 0)
        return;
    // The item's m_default flag stays set, so a default item that SetMenuIndex takes out and
    // reinserts becomes the default again.
    m_items.removeAt(index);
    item->m_parent = nullptr;
    if (m_menu) {
        if (m_menu->defaultAction() == item)
            m_menu->setDefaultAction(nullptr);
        m_menu->removeAction(item);
    }
}

void TMenuItem::Delete(int index)
{
    // Items gives null for an index out of range. The destructor takes the item out of m_items,
    // which is also what ends the loop in Clear.
    if (TMenuItem *item = Items(index))
        delete item;
}

void TMenuItem::Clear()
{
    while (Count() > 0)
        Delete(Count() - 1);
}

TMenuItem *TMenuItem::Find(const QString &caption) const
{
    const QString wanted = stripHotkey(caption);
    for (TMenuItem *item : m_items)
        if (stripHotkey(item->Caption()).compare(wanted, Qt::CaseInsensitive) == 0)
            return item;
    return nullptr;
}

int TMenuItem::MenuIndex() const
{
    return m_parent ? m_parent->IndexOf(this) : -1;
}

void TMenuItem::SetMenuIndex(int index)
{
    // Held locally because Remove clears m_parent. The index counts without this item: A moved to
    // 1 in A, B, C gives B, A, C.
    TMenuItem *parent = m_parent;
    if (!parent)
        return;
    parent->Remove(this);
    parent->Insert(index, this);
}

TPopupMenu *TMenuItem::GetParentMenu() const
{
    const TMenuItem *item = this;
    while (item->m_parent)
        item = item->m_parent;
    return item->m_popup;
}

TMenuItem *TMenuItem::DefaultItem() const
{
    for (TMenuItem *item : m_items)
        if (item->m_default)
            return item;
    return nullptr;
}

TMenuItem *TMenuItem::FindShortCut(TShortCut shortCut) const
{
    // 0 means no shortcut; searching for it would match the first item that has none.
    if (!shortCut)
        return nullptr;
    for (TMenuItem *item : m_items) {
        if (item->ShortCut() == shortCut)
            return item;
        if (TMenuItem *found = item->FindShortCut(shortCut))
            return found;
    }
    return nullptr;
}

QMenu *TMenuItem::subMenu()
{
    if (!m_menu) {
        // Made without a Qt parent, so the destructor deletes it, as m_ownsMenu records.
        m_menu = new QMenu;
        m_ownsMenu = true;
        setMenu(m_menu.data());
    }
    return m_menu.data();
}

void TMenuItem::updateActionsBelow()
{
    for (TMenuItem *item : std::as_const(m_items)) {
        if (item->m_action)
            item->m_action->Update();
        item->updateActionsBelow();
    }
}

// ---- TPopupMenu ----

TPopupMenu::TPopupMenu(QWidget *parent) : QMenu(parent), m_root(new TMenuItem(this))
{
    m_root->m_popup = this;
    // Set before any child is added; otherwise subMenu would make a separate QMenu for the top
    // level.
    m_root->m_menu = this;
    m_root->m_ownsMenu = false;
    installShortCutDispatcher();
    connect(this, &QMenu::aboutToShow, this, [this] {
        if (!m_inPopup)
            DoPopup();
    });
}

TPopupMenu::~TPopupMenu()
{
    // The root is also a Qt child of this menu; deleting it here runs its destructor while the
    // QMenu part still exists.
    delete m_root;
}

void TPopupMenu::DoPopup()
{
    if (m_onPopup) {
        const TNotifyEvent handler = m_onPopup;
        handler(this);
    }
    // Bound items show their actions' state as of now.
    m_root->updateActionsBelow();
}

void TPopupMenu::Popup(int x, int y)
{
    DoPopup();
    // popup() emits aboutToShow before it returns; the flag stops that from running OnPopup a
    // second time. Menus opened by other calls leave it false and get DoPopup from the signal.
    m_inPopup = true;
    popup(QPoint(x, y));
    m_inPopup = false;
}

bool TPopupMenu::IsShortCut(TShortCut shortCut)
{
    TMenuItem *item = m_root->FindShortCut(shortCut);
    if (!item)
        return false;
    // Updated first so that the enabled test below uses the action's current state.
    if (TAction *a = item->Action())
        a->Update();
    if (!item->isEnabled())
        return false;
    item->Click();
    return true;
}

TPopupMenu *popupMenuOf(const QObject *control)
{
    if (!control)
        return nullptr;
    const QVariant v = control->property("PopupMenu");
    if (!v.isValid())
        return nullptr;
    // A property holding some other kind of object gives null here.
    return qobject_cast<TPopupMenu *>(qvariant_cast<QObject *>(v));
}

}  // namespace kt
