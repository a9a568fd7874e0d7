#pragma once
// Controls: what the class library's controls have and Qt widgets lack.
//
// - Kinds. A graphic control (label, image, bevel, speed button) has no
//   window of its own in the class library: it never takes the focus, has
//   no tab order and is skipped by every walk over "windowed" controls.
//   Our graphic controls inherit the marker TGraphicControl; every other
//   QWidget counts as windowed (TWinControl). A plain QLabel is graphic too,
//   since it is Qt's label.
// - TControl access by position and tab order: Left/Top/Width/Height,
//   TabOrder (place among the windowed siblings, from 0) and TabStop
//   (whether Tab stops at the control; clicking still focuses it).
//   Setting a TabOrder renumbers the siblings as the class library does and
//   rebuilds Qt's focus chain of the window so that Tab follows the
//   numbers, container by container (the children of a panel or group box
//   come right after it, in their own order).
// - Align docking (alTop, alBottom, alLeft, alRight, alClient) inside the
//   parent, redone whenever the parent is resized: top-aligned controls
//   stack from the top in the order of their Top, bottom-aligned ones from
//   the bottom (lowest first), then left, right, and the client control
//   fills what is left. Anchors: a control anchored right (or bottom) and
//   not left (top) moves with its parent's right (bottom) edge, and one
//   anchored on both sides stretches, once the parent has been shown; at
//   construction nothing moves, so design positions can be set in any order.
// - Colour and modal-result constants with the class library's meanings.
//
// Every control class of platform/vcl and of the libraries publishes the
// TControl properties by name (Q_PROPERTY): Left, Top, Width, Height,
// Enabled, Visible, Hint, Align, Anchors, and for windowed controls TabOrder
// and TabStop; and Color and ReadOnly where the class library has them.
//
// Not supported: docking sites, constraints, parent fonts/colours as
// properties (Qt's palette and font propagation does that), bidi modes.

#include "ktplatform_export.h"

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>

class QObject;
class QPainter;
class QWidget;

namespace kt {

// An event handler of the class library (sender as argument). Empty means
// "no handler". Controls call their handlers only for the user's actions
// unless stated otherwise.
using TNotifyEvent = std::function<void(QObject *sender)>;

enum TAlign : int { alNone = 0, alTop = 1, alBottom = 2, alLeft = 3, alRight = 4, alClient = 5 };

// Anchors are a bit set.
enum TAnchorKind : int { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
constexpr int akDefault = akLeft | akTop;

// Modal results (the class library's values; mrOk and mrCancel match IDOK
// and IDCANCEL). A dialog closed through a button with a ModalResult ends
// with QDialog::done(modalResult), so QDialog::result() answers it.
enum TModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
    mrAll = 8, mrNoToAll = 9, mrYesToAll = 10, mrClose = 11,
};

// Colours.
inline QColor RGB(int r, int g, int b) { return QColor(r, g, b); }
KTPLATFORM_EXPORT QColor clWindow();   // the system window (input field) colour
KTPLATFORM_EXPORT QColor clBtnFace();  // the system button face colour
inline QColor clMedGray() { return QColor(160, 160, 164); }
inline QColor clRed() { return QColor(255, 0, 0); }
inline QColor clWhite() { return QColor(255, 255, 255); }
inline QColor clBlack() { return QColor(0, 0, 0); }
inline QColor clGray() { return QColor(128, 128, 128); }
inline QColor clSilver() { return QColor(192, 192, 192); }
inline QColor clOlive() { return QColor(128, 128, 0); }
inline QColor clGreen() { return QColor(0, 128, 0); }
inline QColor clNavy() { return QColor(0, 0, 128); }
inline QColor clBlue() { return QColor(0, 0, 255); }

// Marker base of the graphic controls. Not a QObject; find it with
// isGraphicControl() or dynamic_cast.
class KTPLATFORM_EXPORT TGraphicControl {
public:
    virtual ~TGraphicControl();
};

// Kinds.
KTPLATFORM_EXPORT bool isControl(const QObject *o);         // any QWidget
KTPLATFORM_EXPORT bool isGraphicControl(const QObject *o);  // TGraphicControl or a plain QLabel
KTPLATFORM_EXPORT bool isWinControl(const QObject *o);      // a QWidget that is not graphic

// The direct child controls of a container, in creation order (the class
// library's control list): all, or the windowed ones only.
KTPLATFORM_EXPORT QList<QWidget *> childControls(const QWidget *parent);
KTPLATFORM_EXPORT QList<QWidget *> childWinControls(const QWidget *parent);

// Position and size relative to the parent (Left/Top) and the outer size.
KTPLATFORM_EXPORT int controlLeft(const QWidget *w);
KTPLATFORM_EXPORT int controlTop(const QWidget *w);
KTPLATFORM_EXPORT void setControlLeft(QWidget *w, int left);
KTPLATFORM_EXPORT void setControlTop(QWidget *w, int top);
KTPLATFORM_EXPORT void setControlWidth(QWidget *w, int width);
KTPLATFORM_EXPORT void setControlHeight(QWidget *w, int height);
KTPLATFORM_EXPORT void setBounds(QWidget *w, int left, int top, int width, int height);

// Tab order among the windowed siblings (from 0; -1 for a graphic control
// or a top-level window). Setting it moves the control to that place
// (clamped) and renumbers the others.
KTPLATFORM_EXPORT int tabOrder(const QWidget *w);
KTPLATFORM_EXPORT void setTabOrder(QWidget *w, int order);
// The windowed children of parent in tab order.
KTPLATFORM_EXPORT QList<QWidget *> tabList(const QWidget *parent);
// TabStop: whether Tab stops at the control (Qt::TabFocus in its focus
// policy). Switching it on for a control that takes no focus at all gives
// it Qt::StrongFocus.
KTPLATFORM_EXPORT bool tabStop(const QWidget *w);
KTPLATFORM_EXPORT void setTabStop(QWidget *w, bool on);

// Align and Anchors of any widget (stored with the widget).
KTPLATFORM_EXPORT int controlAlign(const QWidget *w);
KTPLATFORM_EXPORT void setControlAlign(QWidget *w, int align);
KTPLATFORM_EXPORT int controlAnchors(const QWidget *w);
KTPLATFORM_EXPORT void setControlAnchors(QWidget *w, int anchors);
// Redoes the Align docking of the children of parent at once.
KTPLATFORM_EXPORT void realignControls(QWidget *parent);

// Color of a control: the palette role that paints its face (Base for
// input fields, list-only combo boxes included; Window otherwise, with the
// background filled).
KTPLATFORM_EXPORT QColor controlColor(const QWidget *w);
KTPLATFORM_EXPORT void setControlColor(QWidget *w, const QColor &c);

// Draws the face of a locked (read-only or disabled) input field: the
// style's line-edit frame over the whole control, filled with its Color
// (the Base role). Answers the rectangle inside the frame. Combo boxes and
// pickers draw themselves so while locked, without their buttons.
KTPLATFORM_EXPORT QRect drawLockedField(QWidget *w, QPainter &painter, bool readOnly);

// Whether the object publishes a property (a real Q_PROPERTY, not a
// dynamic one), and reading/writing it by name. setPublishedProperty
// answers false when there is no such property or the value does not fit.
KTPLATFORM_EXPORT bool publishesProperty(const QObject *o, const char *name);
KTPLATFORM_EXPORT bool setPublishedProperty(QObject *o, const char *name, const QVariant &value);

// CanFocus of the class library: the control and all its parents up to
// the window are visible and enabled (the window itself need not be shown).
KTPLATFORM_EXPORT bool canFocus(const QWidget *w);

}  // namespace kt

// The TControl properties by name, for the Q_OBJECT classes of controls.
// KT_VCL_CONTROL_PROPERTIES for every control; KT_VCL_WINCONTROL_PROPERTIES
// adds TabOrder and TabStop for windowed ones.
#define KT_VCL_CONTROL_PROPERTIES                                                              \
    Q_PROPERTY(int Left READ Left WRITE SetLeft)                                               \
    Q_PROPERTY(int Top READ Top WRITE SetTop)                                                  \
    Q_PROPERTY(int Width READ Width WRITE SetWidth)                                            \
    Q_PROPERTY(int Height READ Height WRITE SetHeight)                                         \
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)                                     \
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)                                     \
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)                                           \
    Q_PROPERTY(int Align READ Align WRITE SetAlign)                                            \
    Q_PROPERTY(int Anchors READ Anchors WRITE SetAnchors)                                      \
public:                                                                                        \
    int Left() const { return ::kt::controlLeft(this); }                                       \
    void SetLeft(int v) { ::kt::setControlLeft(this, v); }                                     \
    int Top() const { return ::kt::controlTop(this); }                                         \
    void SetTop(int v) { ::kt::setControlTop(this, v); }                                       \
    int Width() const { return this->width(); }                                                \
    void SetWidth(int v) { ::kt::setControlWidth(this, v); }                                   \
    int Height() const { return this->height(); }                                              \
    void SetHeight(int v) { ::kt::setControlHeight(this, v); }                                 \
    void SetBounds(int l, int t, int w, int h) { ::kt::setBounds(this, l, t, w, h); }          \
    bool Enabled() const { return this->isEnabled(); }                                         \
    void SetEnabled(bool v) { this->setEnabled(v); }                                           \
    bool Visible() const { return !this->isHidden(); }                                         \
    void SetVisible(bool v) { this->setVisible(v); }                                           \
    QString Hint() const { return this->toolTip(); }                                           \
    void SetHint(const QString &v) { this->setToolTip(v); }                                    \
    int Align() const { return ::kt::controlAlign(this); }                                     \
    void SetAlign(int v) { ::kt::setControlAlign(this, v); }                                   \
    int Anchors() const { return ::kt::controlAnchors(this); }                                 \
    void SetAnchors(int v) { ::kt::setControlAnchors(this, v); }                               \
                                                                                               \
private:

#define KT_VCL_WINCONTROL_PROPERTIES                                                           \
    KT_VCL_CONTROL_PROPERTIES                                                                  \
    Q_PROPERTY(int TabOrder READ TabOrder WRITE SetTabOrder)                                   \
    Q_PROPERTY(bool TabStop READ TabStop WRITE SetTabStop)                                     \
public:                                                                                        \
    int TabOrder() const { return ::kt::tabOrder(this); }                                      \
    void SetTabOrder(int v) { ::kt::setTabOrder(this, v); }                                    \
    bool TabStop() const { return ::kt::tabStop(this); }                                       \
    void SetTabStop(bool v) { ::kt::setTabStop(this, v); }                                     \
                                                                                               \
private:
