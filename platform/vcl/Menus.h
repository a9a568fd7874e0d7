#pragma once
// Pop-up menus and menu items with the class library's behaviour on QMenu.
//
// TMenuItem is a QAction placed in its parent's QMenu, with a tree of
// child items (an item with children shows them as a submenu). An item is
// either bound to a TAction, whose caption, image, hint, shortcut,
// enabled, visible and checked state it then follows, or carries a
// caption of its own. A caption or shortcut given to a bound item that
// differs from the action's stays the item's own (the item shows "撤回"
// while its action keeps "撤销"); enabled, visible and checked always
// follow the action. The caption "-" makes the item a separator.
//
// A menu level has at most one default item: making an item the default
// clears the flag on its siblings. The default is shown in bold (Qt's
// default action of the level's QMenu).
//
// Clicking an item (Click(), or triggering its QAction) executes the bound
// action through TAction::Execute, or else calls the item's OnClick.
//
// TPopupMenu is the QMenu of the top level; Items() is its root item.
// OnPopup runs each time before the menu shows (Popup(), QMenu::popup or
// exec), after PopupComponent was set by the control that opens it.
//
// Not supported: main menus, owner drawing, radio groups, automatic
// hotkeys, menu merging, break columns.

#include "ktplatform_export.h"
#include "platform/vcl/Actions.h"
#include "platform/vcl/Controls.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>

namespace kt {

class TPopupMenu;

class KTPLATFORM_EXPORT TMenuItem : public QAction {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(bool Default READ Default WRITE SetDefault)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(int ShortCut READ ShortCut WRITE SetShortCut)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)
public:
    // The owner is only the Qt parent; the item joins a menu through
    // Add/Insert of its parent item.
    explicit TMenuItem(QObject *owner = nullptr);
    ~TMenuItem() override;

    QString Caption() const { return m_caption; }
    void SetCaption(const QString &caption);
    bool IsLine() const { return m_caption == QLatin1String("-"); }
    bool Checked() const { return m_checked; }
    void SetChecked(bool checked);
    bool Default() const { return m_default; }
    void SetDefault(bool on);
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }
    bool Visible() const { return isVisible(); }
    void SetVisible(bool visible) { setVisible(visible); }
    TShortCut ShortCut() const { return m_shortCut; }
    void SetShortCut(TShortCut shortCut);
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index) { m_imageIndex = index; }
    QString Hint() const { return m_hint; }
    void SetHint(const QString &hint);
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }

    TAction *Action() const { return m_action.data(); }
    // Binds the item (null unbinds; the item keeps the state it had).
    void SetAction(TAction *action);

    const TNotifyEvent &OnClick() const { return m_onClick; }
    void SetOnClick(TNotifyEvent handler) { m_onClick = std::move(handler); }
    // The bound action's Execute, else OnClick.
    void Click();

    // ---- the tree ----
    int Count() const { return int(m_items.size()); }
    TMenuItem *Items(int index) const { return m_items.value(index); }
    TMenuItem *operator[](int index) const { return Items(index); }
    int IndexOf(const TMenuItem *item) const;
    void Add(TMenuItem *item);
    // index in 0..Count(); the item leaves any other parent first.
    void Insert(int index, TMenuItem *item);
    // Takes the item out without deleting it.
    void Remove(TMenuItem *item);
    void Delete(int index);  // deletes the item
    void Clear();            // deletes every child
    // The child whose caption equals caption, ignoring case and the '&'
    // hotkey markers; null when there is none.
    TMenuItem *Find(const QString &caption) const;
    TMenuItem *Parent() const { return m_parent; }
    int MenuIndex() const;
    void SetMenuIndex(int index);
    // The pop-up menu at the top of the tree, or null.
    TPopupMenu *GetParentMenu() const;
    // The child that is the default of this level, or null.
    TMenuItem *DefaultItem() const;
    // Item with the shortcut at this level or below (depth first), or null.
    TMenuItem *FindShortCut(TShortCut shortCut) const;

    // The QMenu that shows the children (made on first use; the pop-up
    // menu itself for its root item).
    QMenu *subMenu();

private:
    friend class TPopupMenu;
    void followAction();
    void applyCaption();
    void placeInMenu();
    void updateActionsBelow();

    QString m_caption;
    QString m_hint;
    TShortCut m_shortCut = 0;
    int m_imageIndex = -1;
    int m_tag = 0;
    bool m_default = false;
    bool m_checked = false;
    bool m_ownCaption = false;
    bool m_ownShortCut = false;
    bool m_ownHint = false;
    QPointer<TAction> m_action;
    QMetaObject::Connection m_actionConnection;
    TNotifyEvent m_onClick;
    TMenuItem *m_parent = nullptr;
    QList<TMenuItem *> m_items;
    QPointer<QMenu> m_menu;
    bool m_ownsMenu = false;
    TPopupMenu *m_popup = nullptr;  // set on the root item of a pop-up menu
};

class KTPLATFORM_EXPORT TPopupMenu : public QMenu {
    Q_OBJECT
public:
    explicit TPopupMenu(QWidget *parent = nullptr);
    ~TPopupMenu() override;

    TMenuItem *Items() const { return m_root; }

    const TNotifyEvent &OnPopup() const { return m_onPopup; }
    void SetOnPopup(TNotifyEvent handler) { m_onPopup = std::move(handler); }

    // The control the menu was last opened from (set before OnPopup).
    QObject *PopupComponent() const { return m_popupComponent.data(); }
    void SetPopupComponent(QObject *component) { m_popupComponent = component; }

    // Runs OnPopup and shows the menu at the global position (not modal).
    void Popup(int x, int y);
    void Popup(const QPoint &globalPos) { Popup(globalPos.x(), globalPos.y()); }
    // Runs OnPopup without showing anything (what opening the menu does
    // before it is shown); used by Popup and by aboutToShow.
    void DoPopup();

    // Finds an enabled, visible item with the shortcut and clicks it;
    // answers whether one did.
    bool IsShortCut(TShortCut shortCut);

private:
    TMenuItem *m_root;
    TNotifyEvent m_onPopup;
    QPointer<QObject> m_popupComponent;
    bool m_inPopup = false;
};

// The pop-up menu of a control: its Q_PROPERTY or dynamic property
// "PopupMenu" (a TPopupMenu*), or null.
KTPLATFORM_EXPORT TPopupMenu *popupMenuOf(const QObject *control);

}  // namespace kt
