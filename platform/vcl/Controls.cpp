/*
 * Adds docking, anchors, tab numbering, face colour and property access by name to Qt widgets
 * through free functions. Align and anchor values are stored on the child as dynamic properties,
 * while container state sits in helper QObjects, owned by the container and found by object name.
 * Tab numbering flows from childControls through tabList, which applies the stored order, into the
 * window's focus chain. Docking runs when a setter asks for it or an event filter sees a resize,
 * show or hide. A child needs its parent before align or anchors are set, since those setters
 * create the helper.
 */
#include "platform/vcl/Controls.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPointer>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include <algorithm>

namespace kt {

namespace {

// A widget without these dynamic properties counts as alNone and akDefault.
const char *const kAlignProp = "_kt_align";
const char *const kAnchorsProp = "_kt_anchors";

// Per container: the order of its windowed children for Tab. Children not
// in the list (created after the last renumbering) follow in creation
// order, as the class library appends new controls at the end.
class TabKeeper : public QObject {
public:
    // The class has no Q_OBJECT, so findChild cannot tell its type from other QObjects; the object
    // name alone identifies it and must stay in step with tabKeeper().
    explicit TabKeeper(QWidget *parent) : QObject(parent) { setObjectName(QStringLiteral("qt_kt_tabkeeper")); }
    // QPointer turns null when a child is deleted, and tabList skips such entries.
    QList<QPointer<QWidget>> order;
};

TabKeeper *tabKeeper(const QWidget *parent)
{
    return parent->findChild<TabKeeper *>(QStringLiteral("qt_kt_tabkeeper"), Qt::FindDirectChildrenOnly);
}

// Redoes Align docking when the container is resized or an aligned child
// is shown, hidden or resized; moves anchored children with the edges.
class AlignKeeper : public QObject {
public:
    // Being a child of the container, the keeper is destroyed with it.
    explicit AlignKeeper(QWidget *parent) : QObject(parent), m_parent(parent)
    {
        setObjectName(QStringLiteral("qt_kt_alignkeeper"));
        parent->installEventFilter(this);
    }
    void watch(QWidget *child)
    {
        // The entry of a deleted child turns null, so a new widget at the same address is not
        // mistaken for one already watched.
        if (!m_watched.contains(child)) {
            m_watched.append(child);
            child->installEventFilter(this);
        }
    }
    void realign();
    // Set while realign() assigns geometries; the child resizes this causes would otherwise start
    // another pass from eventFilter.
    bool busy = false;

protected:
    // Returns false throughout, so the watched widgets still receive their events.
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == m_parent) {
            if (e->type() == QEvent::Resize) {
                auto *re = static_cast<QResizeEvent *>(e);
                moveAnchored(re->oldSize(), re->size());
                realign();
            } else if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Show) {
                realign();
            }
        } else if (e->type() == QEvent::ShowToParent || e->type() == QEvent::HideToParent ||
                   (e->type() == QEvent::Resize && !busy)) {
            realign();
        }
        return false;
    }

private:
    // Shifts or stretches children by the change in container size. When the width goes from 200
    // to 260, a child at left 120 with only akRight moves to 180, while a child 50 wide with
    // akLeft and akRight grows to 110.
    void moveAnchored(const QSize &oldSize, const QSize &newSize)
    {
        if (!m_parent->isVisible() || !oldSize.isValid() || oldSize.width() < 0)
            return;
        const int dx = newSize.width() - oldSize.width(), dy = newSize.height() - oldSize.height();
        if (dx == 0 && dy == 0)
            return;
        for (QWidget *w : childControls(m_parent)) {
            // Aligned children are left out because realign() sets their geometry right
            // afterwards.
            const int a = controlAnchors(w);
            if (a == akDefault || controlAlign(w) != alNone)
                continue;
            QRect g = w->geometry();
            if (a & akRight) {
                if (a & akLeft)
                    g.setWidth(std::max(0, g.width() + dx));
                else
                    g.moveLeft(g.left() + dx);
            }
            if (a & akBottom) {
                if (a & akTop)
                    g.setHeight(std::max(0, g.height() + dy));
                else
                    g.moveTop(g.top() + dy);
            }
            w->setGeometry(g);
        }
    }
    QWidget *m_parent;
    QList<QPointer<QWidget>> m_watched;
};

// With create false the answer may be null, which tells the caller that nothing in this container
// was ever aligned or anchored.
AlignKeeper *alignKeeper(QWidget *parent, bool create)
{
    auto *k = parent->findChild<AlignKeeper *>(QStringLiteral("qt_kt_alignkeeper"), Qt::FindDirectChildrenOnly);
    if (!k && create)
        k = new AlignKeeper(parent);
    return k;
}

// Each docked control cuts its strip off the remaining rectangle r. In a 200 by 100 container, a
// top control 20 high, a bottom one 10 high, a left one 50 wide and a right one 30 wide leave the
// client x 50, y 20, width 120 and height 70.
void AlignKeeper::realign()
{
    if (busy)
        return;
    busy = true;
    QRect r = m_parent->contentsRect();
    QList<QWidget *> tops, bottoms, lefts, rights, clients;
    for (QWidget *w : childControls(m_parent)) {
        // isHidden() looks at the child's own state, so docking also works while the container
        // itself is not shown yet.
        if (w->isHidden())
            continue;
        switch (controlAlign(w)) {
        case alTop: tops.append(w); break;
        case alBottom: bottoms.append(w); break;
        case alLeft: lefts.append(w); break;
        case alRight: rights.append(w); break;
        case alClient: clients.append(w); break;
        default: break;
        }
    }
    // The sorts are stable, so controls at the same position keep their childControls order. A new
    // position set on an aligned control thus changes its place in the stack.
    std::stable_sort(tops.begin(), tops.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    std::stable_sort(bottoms.begin(), bottoms.end(),
                     [](QWidget *a, QWidget *b) { return a->y() + a->height() > b->y() + b->height(); });
    std::stable_sort(lefts.begin(), lefts.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
    std::stable_sort(rights.begin(), rights.end(),
                     [](QWidget *a, QWidget *b) { return a->x() + a->width() > b->x() + b->width(); });
    for (QWidget *w : tops) {
        w->setGeometry(r.left(), r.top(), r.width(), w->height());
        r.setTop(r.top() + w->height());
    }
    for (QWidget *w : bottoms) {
        // QRect::bottom() is the last row inside the rectangle, hence the + 1; right() below works
        // the same way.
        w->setGeometry(r.left(), r.bottom() + 1 - w->height(), r.width(), w->height());
        r.setBottom(r.bottom() - w->height());
    }
    for (QWidget *w : lefts) {
        // Top and bottom controls may have used up more than the whole height, which would make
        // this negative.
        w->setGeometry(r.left(), r.top(), w->width(), std::max(0, r.height()));
        r.setLeft(r.left() + w->width());
    }
    for (QWidget *w : rights) {
        w->setGeometry(r.right() + 1 - w->width(), r.top(), w->width(), std::max(0, r.height()));
        r.setRight(r.right() - w->width());
    }
    // Several client controls all get the same rectangle and overlap.
    for (QWidget *w : clients)
        w->setGeometry(r.left(), r.top(), std::max(0, r.width()), std::max(0, r.height()));
    busy = false;
}

// Whether Tab order continues inside the widget's own children: plain
// containers yes; compound widgets (with an inner focus proxy) and Qt's
// own composite controls keep their inner order.
bool isTabContainer(const QWidget *w)
{
    if (w->focusProxy())
        return false;
    return !(qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QComboBox *>(w) ||
             qobject_cast<const QAbstractScrollArea *>(w) || qobject_cast<const QCalendarWidget *>(w) ||
             qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w));
}

// Depth first: a panel holding A and B, followed by its sibling C, gives panel, A, B, C.
void flattenTabs(const QWidget *container, QList<QWidget *> &out)
{
    for (QWidget *w : tabList(container)) {
        out.append(w);
        if (isTabContainer(w))
            flattenTabs(w, out);
    }
}

// Links neighbours pairwise with QWidget::setTabOrder. Widgets that take no focus are passed over,
// but one with a focus proxy stays because its proxy can take it. Click-only widgets are linked
// too, so giving them a tab stop later needs no rebuild.
void rebuildFocusChain(QWidget *window)
{
    QList<QWidget *> all;
    flattenTabs(window, all);
    QWidget *prev = nullptr;
    for (QWidget *w : all) {
        if (w->focusPolicy() == Qt::NoFocus && !w->focusProxy())
            continue;
        if (prev)
            QWidget::setTabOrder(prev, w);
        prev = w;
    }
}

}  // namespace

TGraphicControl::~TGraphicControl() = default;

// Both colours are read from the application palette at each call, so they follow a palette
// change.
QColor clWindow() { return QApplication::palette().color(QPalette::Base); }
QColor clBtnFace() { return QApplication::palette().color(QPalette::Button); }

bool isControl(const QObject *o) { return o && o->isWidgetType(); }

bool isGraphicControl(const QObject *o)
{
    if (!isControl(o))
        return false;
    // TGraphicControl is not a QObject, so only dynamic_cast can reach it from here. The QLabel
    // test also accepts classes derived from QLabel.
    return dynamic_cast<const TGraphicControl *>(o) != nullptr || qobject_cast<const QLabel *>(o) != nullptr;
}

// The isControl test is needed as well, because isGraphicControl also answers false for null and
// for non-widgets.
bool isWinControl(const QObject *o) { return isControl(o) && !isGraphicControl(o); }

QList<QWidget *> childControls(const QWidget *parent)
{
    QList<QWidget *> out;
    if (!parent)
        return out;
    for (QObject *o : parent->children()) {
        if (!o->isWidgetType())
            continue;
        auto *w = static_cast<QWidget *>(o);
        // Child windows such as dialogs are not controls of this container, and Qt names its
        // internal helper widgets with "qt_". A control given such a name would drop out of
        // docking and tab order.
        if (w->isWindow() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        out.append(w);
    }
    return out;
}

QList<QWidget *> childWinControls(const QWidget *parent)
{
    QList<QWidget *> out;
    for (QWidget *w : childControls(parent))
        if (isWinControl(w))
            out.append(w);
    return out;
}

int controlLeft(const QWidget *w) { return w->x(); }
int controlTop(const QWidget *w) { return w->y(); }

// AlignKeeper does not react to a child's move, so the setters below must ask for docking
// themselves. An aligned control therefore snaps back into its strip, possibly at another place in
// the stack.
static void realignParentOf(QWidget *w)
{
    if (w->parentWidget() && controlAlign(w) != alNone)
        realignControls(w->parentWidget());
}

void setControlLeft(QWidget *w, int left) { w->move(left, w->y()); realignParentOf(w); }
void setControlTop(QWidget *w, int top) { w->move(w->x(), top); realignParentOf(w); }
void setControlWidth(QWidget *w, int width) { w->resize(std::max(0, width), w->height()); realignParentOf(w); }
void setControlHeight(QWidget *w, int height) { w->resize(w->width(), std::max(0, height)); realignParentOf(w); }
void setBounds(QWidget *w, int left, int top, int width, int height)
{
    w->setGeometry(left, top, std::max(0, width), std::max(0, height));
    realignParentOf(w);
}

// Merges the stored order with the children present now: with B, A stored and C added later, the
// result is B, A, C. Stored entries that were deleted, moved to another parent or are no longer
// windowed drop out. A null parent gives an empty list.
QList<QWidget *> tabList(const QWidget *parent)
{
    const QList<QWidget *> wins = childWinControls(parent);
    TabKeeper *k = parent ? tabKeeper(parent) : nullptr;
    if (!k)
        return wins;
    QList<QWidget *> out;
    out.reserve(wins.size());
    for (const QPointer<QWidget> &p : k->order)
        if (p && wins.contains(p.data()))
            out.append(p.data());
    for (QWidget *w : wins)
        if (!out.contains(w))
            out.append(w);
    return out;
}

int tabOrder(const QWidget *w)
{
    if (!w || !isWinControl(w) || w->isWindow() || !w->parentWidget())
        return -1;
    // The cast only matches the list's element type; the widget is not changed.
    return int(tabList(w->parentWidget()).indexOf(const_cast<QWidget *>(w)));
}

void setTabOrder(QWidget *w, int order)
{
    if (!w || !isWinControl(w) || w->isWindow() || !w->parentWidget())
        return;
    QWidget *parent = w->parentWidget();
    QList<QWidget *> list = tabList(parent);
    // Removing w first makes order count the other siblings. With A, B, C, D, moving A to 2 gives
    // B, C, A, D; an order of 9 is clamped to 3 and puts it last.
    list.removeAll(w);
    list.insert(std::clamp(order, 0, int(list.size())), w);
    TabKeeper *k = tabKeeper(parent);
    if (!k)
        k = new TabKeeper(parent);
    // The whole list is stored, not just w, which also fixes the places of siblings that had none
    // stored.
    k->order.clear();
    for (QWidget *x : list)
        k->order.append(x);
    rebuildFocusChain(w->window());
}

bool tabStop(const QWidget *w) { return w && (w->focusPolicy() & Qt::TabFocus); }

// Walks along the focus proxies so that a compound widget and the inner widget that takes its
// focus agree. Switching off clears only the Tab bit, so a StrongFocus widget still takes focus by
// click.
void setTabStop(QWidget *w, bool on)
{
    if (!w)
        return;
    for (QWidget *x = w; x; x = x->focusProxy()) {
        const Qt::FocusPolicy p = x->focusPolicy();
        Qt::FocusPolicy np;
        if (on)
            np = p == Qt::NoFocus ? Qt::StrongFocus : Qt::FocusPolicy(p | Qt::TabFocus);
        else
            np = Qt::FocusPolicy(p & ~Qt::TabFocus);
        x->setFocusPolicy(np);
        // rebuildFocusChain may have passed over a widget without focus, so it has to be linked in
        // now.
        if (on && p == Qt::NoFocus && x == w && !w->isWindow())
            rebuildFocusChain(w->window());
        // Ends the walk at a widget that is its own proxy, which would otherwise loop forever.
        if (x->focusProxy() == x)
            break;
    }
}

int controlAlign(const QWidget *w)
{
    const QVariant v = w->property(kAlignProp);
    return v.isValid() ? v.toInt() : alNone;
}

// Values outside alNone to alClient become alNone. Without a parent only the property is stored.
void setControlAlign(QWidget *w, int align)
{
    if (align < alNone || align > alClient)
        align = alNone;
    w->setProperty(kAlignProp, align);
    if (QWidget *p = w->parentWidget()) {
        // alNone creates no keeper, but an existing one still docks again so that the siblings
        // take over the freed space.
        AlignKeeper *k = alignKeeper(p, align != alNone);
        if (k) {
            k->watch(w);
            k->realign();
        }
    }
}

int controlAnchors(const QWidget *w)
{
    const QVariant v = w->property(kAnchorsProp);
    return v.isValid() ? v.toInt() : akDefault;
}

// Bits other than the four anchors are masked off. The keeper is created but nothing moves now; it
// acts at the container's next resize.
void setControlAnchors(QWidget *w, int anchors)
{
    w->setProperty(kAnchorsProp, anchors & (akLeft | akTop | akRight | akBottom));
    if (QWidget *p = w->parentWidget())
        alignKeeper(p, true);
}

void realignControls(QWidget *parent)
{
    if (AlignKeeper *k = alignKeeper(parent, false))
        k->realign();
}

// controlColor and setControlColor must share this test, or a colour would be read from another
// role than the one it was written to.
static bool isInputField(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractScrollArea *>(w) ||
           qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QComboBox *>(w) ||
           qobject_cast<const QCalendarWidget *>(w);
}

QColor controlColor(const QWidget *w)
{
    return w->palette().color(isInputField(w) ? QPalette::Base : QPalette::Window);
}

void setControlColor(QWidget *w, const QColor &c)
{
    QPalette pal = w->palette();
    if (isInputField(w)) {
        pal.setColor(QPalette::Base, c);
    } else {
        pal.setColor(QPalette::Window, c);
        // Without this a child widget may show its parent's background instead of its own Window
        // colour.
        w->setAutoFillBackground(true);
    }
    w->setPalette(pal);
}

QRect drawLockedField(QWidget *w, QPainter &painter, bool readOnly)
{
    QStyleOptionFrame opt;
    opt.initFrom(w);
    opt.rect = w->rect();
    opt.lineWidth = w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, w);
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    if (readOnly)
        opt.state |= QStyle::State_ReadOnly;
    // The field's own colour in every state: Color is what a read-only or
    // disabled field shows, as the class library paints it.
    opt.palette.setBrush(QPalette::Base, w->palette().brush(QPalette::Active, QPalette::Base));
    w->style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &painter, w);
    const int f = opt.lineWidth;
    // A 100 by 24 control with a frame width of 2 gives a 96 by 20 rectangle at 2, 2.
    return w->rect().adjusted(f, f, -f, -f);
}

bool publishesProperty(const QObject *o, const char *name)
{
    return o && o->metaObject()->indexOfProperty(name) >= 0;
}

// Goes through the meta-object because QObject::setProperty would add a dynamic property for an
// unknown name.
bool setPublishedProperty(QObject *o, const char *name, const QVariant &value)
{
    if (!o)
        return false;
    const int i = o->metaObject()->indexOfProperty(name);
    if (i < 0)
        return false;
    const QMetaProperty p = o->metaObject()->property(i);
    return p.isWritable() && p.write(o, value);
}

bool canFocus(const QWidget *w)
{
    if (!w)
        return false;
    // The loop stops before the window, so its state does not count, and a w that is itself a
    // window answers true at once.
    for (const QWidget *x = w; x && !x->isWindow(); x = x->parentWidget())
        if (x->isHidden() || !x->isEnabled())
            return false;
    return true;
}

}  // namespace kt
