/*
 * Paints three simple controls by hand: a bevelled panel with a centred caption, a picture that
 * can be scaled and centred, and a two-tone line or box. Setters store their value and request a
 * repaint, and those that affect geometry also adjust margins or size. The panel's margins and
 * painting both take bevel thickness from edgeWidth, so a change there moves the children's area
 * and the drawn edges together. The image keeps its see-through copy in a cache that is cleared
 * when the picture or the transparency setting changes.
 */
#include "platform/vcl/ExtCtrls.h"

#include <QPainter>
#include <QPaintEvent>

namespace kt {

namespace {

// Draws a one-pixel edge: raised is light at top and left and dark at bottom and right, lowered
// the reverse. The second pair is drawn last and so owns the two corners where the colours meet.
void drawEdge(QPainter &p, QRect r, int cut, const QPalette &pal)
{
    if (cut != bvLowered && cut != bvRaised)
        return;
    const QColor light = pal.color(QPalette::Light), dark = pal.color(QPalette::Dark);
    const QColor tl = cut == bvRaised ? light : dark, br = cut == bvRaised ? dark : light;
    p.setPen(tl);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(br);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

// bvSpace takes a pixel of room although drawEdge paints nothing for it.
int edgeWidth(int cut) { return (cut == bvLowered || cut == bvRaised || cut == bvSpace) ? 1 : 0; }

QPixmap withTransparentCorner(const QPixmap &pm)
{
    // A null pixmap has no corner pixel to read.
    if (pm.isNull())
        return pm;
    const QImage img = pm.toImage();
    // The bottom-left pixel sets the key, and pixels of that exact colour become see-through
    // wherever they lie, also inside the picture.
    const QColor key = img.pixelColor(0, img.height() - 1);
    QPixmap out = pm;
    out.setMask(pm.createMaskFromColor(key, Qt::MaskInColor));
    return out;
}

}  // namespace

// ---------------------------------------------------------------- TPanel

TPanel::TPanel(QWidget *parent) : QFrame(parent)
{
    // The frame's own drawing is switched off because paintEvent draws the bevels.
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    // m_bevelOuter already holds this value; the call is needed for its side effect of setting the
    // matching margins.
    SetBevelOuter(bvRaised);
}

void TPanel::SetCaption(const QString &c)
{
    m_caption = c;
    update();
}

static void applyPanelMargins(TPanel *p, int outer, int inner, int border)
{
    // A raised outer bevel, no inner one and a border of 5 give 1 + 0 + 5 = 6 pixels on each side.
    // The margins are set before realignControls so that it runs with the new ones in place.
    const int m = edgeWidth(outer) + edgeWidth(inner) + border;
    p->setContentsMargins(m, m, m, m);
    realignControls(p);
    p->update();
}

void TPanel::SetBevelOuter(int b)
{
    m_bevelOuter = b;
    applyPanelMargins(this, m_bevelOuter, m_bevelInner, m_borderWidth);
}

void TPanel::SetBevelInner(int b)
{
    m_bevelInner = b;
    applyPanelMargins(this, m_bevelOuter, m_bevelInner, m_borderWidth);
}

void TPanel::SetBorderWidth(int w)
{
    // A negative width counts as 0, so the border can't pull the margins below the bevels.
    m_borderWidth = std::max(0, w);
    applyPanelMargins(this, m_bevelOuter, m_bevelInner, m_borderWidth);
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QRect r = rect().adjusted(0, 0, -1, -1);
    drawEdge(p, r, m_bevelOuter, palette());
    // The inner bevel starts past the outer one and the border, 1 + 5 = 6 pixels in for the values
    // above.
    const int o = edgeWidth(m_bevelOuter) + m_borderWidth;
    drawEdge(p, r.adjusted(o, o, -o, -o), m_bevelInner, palette());
    if (!m_caption.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(contentsRect(), Qt::AlignCenter, m_caption);
    }
}

// A null pointer gives false, as qobject_cast passes null through.
bool isCustomPanel(const QObject *o) { return qobject_cast<const TPanel *>(o) != nullptr; }

// ---------------------------------------------------------------- TImage

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    resize(105, 105);
}

void TImage::SetPicture(const QPixmap &p)
{
    m_picture = p;
    // The cached copy belongs to the old picture; left in place, shownPicture would go on
    // returning it.
    m_masked = QPixmap();
    // Clearing the picture keeps the current size, so the control doesn't collapse to nothing.
    if (m_autoSize && !p.isNull())
        resize(p.size());
    update();
}

void TImage::SetStretch(bool on) { m_stretch = on; update(); }
void TImage::SetProportional(bool on) { m_proportional = on; update(); }
void TImage::SetCenter(bool on) { m_center = on; update(); }

void TImage::SetTransparent(bool on)
{
    m_transparent = on;
    m_masked = QPixmap();
    update();
}

// Turning this off leaves the control at the size it has.
void TImage::SetAutoSize(bool on)
{
    m_autoSize = on;
    if (on && !m_picture.isNull())
        resize(m_picture.size());
}

QPixmap TImage::shownPicture() const
{
    if (!m_transparent)
        return m_picture;
    // Built on first use, with null meaning not built yet. Masking goes through an image
    // conversion, so repaints reuse the result.
    if (m_masked.isNull())
        m_masked = withTransparentCorner(m_picture);
    return m_masked;
}

void TImage::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap pm = shownPicture();
    QSize size = pm.size();
    // Stretch scales both up and down, and Proportional then keeps the aspect ratio. Proportional
    // alone just shrinks: in a 100 by 100 control a 200 by 100 picture becomes 100 by 50, while a
    // 50 by 50 one stays as it is.
    if (m_stretch)
        size = m_proportional ? pm.size().scaled(this->size(), Qt::KeepAspectRatio) : this->size();
    else if (m_proportional && (size.width() > width() || size.height() > height()))
        size = pm.size().scaled(this->size(), Qt::KeepAspectRatio);
    QPoint at(0, 0);
    // The 100 by 50 result lands at (0, 25). An unscaled picture larger than the control gets a
    // negative offset and is cropped evenly on both sides.
    if (m_center)
        at = QPoint((width() - size.width()) / 2, (height() - size.height()) / 2);
    p.drawPixmap(QRect(at, size), pm);
}

// ---------------------------------------------------------------- TBevel

TBevel::TBevel(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // Mouse events pass through, so a bevel laid over other controls doesn't block clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(50, 50);
}

void TBevel::SetShape(int s) { m_shape = s; update(); }
void TBevel::SetStyle(int s) { m_style = s; update(); }

void TBevel::paintEvent(QPaintEvent *)
{
    if (m_shape == bsSpacer)
        return;
    QPainter p(this);
    const QColor first = palette().color(QPalette::Dark), second = palette().color(QPalette::Light);
    // c1 is the upper or left tone and c2 the lower or right one. Any style other than bsLowered
    // is drawn as raised.
    const QColor c1 = m_style == bsLowered ? first : second, c2 = m_style == bsLowered ? second : first;
    const int w = width(), h = height();
    auto hline = [&](int y, const QColor &c) { p.setPen(c); p.drawLine(0, y, w - 1, y); };
    auto vline = [&](int x, const QColor &c) { p.setPen(c); p.drawLine(x, 0, x, h - 1); };
    switch (m_shape) {
    case bsTopLine:
        hline(0, c1);
        // A control one pixel high has no room for the second line, so it shows the first alone.
        if (h > 1) hline(1, c2);
        break;
    case bsBottomLine:
        // Counted from the far edge, yet c1 stays above c2: at height 50 they lie on rows 48 and
        // 49.
        hline(h - 1, c2);
        if (h > 1) hline(h - 2, c1);
        break;
    case bsLeftLine:
        vline(0, c1);
        if (w > 1) vline(1, c2);
        break;
    case bsRightLine:
        vline(w - 1, c2);
        if (w > 1) vline(w - 2, c1);
        break;
    case bsFrame:
        p.setPen(c1);
        // drawRect covers one pixel more than the given width, so at width 50 this outline spans
        // columns 0 to 48 and the next 1 to 49. The one-pixel shift gives the etched look, and the
        // second outline wins where they cross.
        p.drawRect(0, 0, w - 2, h - 2);
        p.setPen(c2);
        p.drawRect(1, 1, w - 2, h - 2);
        break;
    // Unknown shape values are drawn as a box too.
    default:  // bsBox
        p.setPen(c1);
        p.drawLine(0, 0, w - 1, 0);
        p.drawLine(0, 0, 0, h - 1);
        p.setPen(c2);
        p.drawLine(0, h - 1, w - 1, h - 1);
        p.drawLine(w - 1, 0, w - 1, h - 1);
        break;
    }
}

}  // namespace kt
