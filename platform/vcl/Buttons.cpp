/*
 * Cuts glyph strips into icons for two button classes and gives those buttons their kinds and
 * latching groups. The glyph and image-count setters both end in updateIcon, which rebuilds the
 * icon from the stored strip, so the two may be set in either order. A speed button's clicks pass
 * through nextCheckState and SetDown, which keep the buttons of one group under the same parent in
 * step.
 */
#include "platform/vcl/Buttons.h"

#include <QBitmap>
#include <QIcon>
#include <QImage>

namespace kt {

QList<QPixmap> splitGlyph(const QPixmap &glyph, int numGlyphs)
{
    QList<QPixmap> out;
    if (glyph.isNull())
        return out;
    const int n = std::clamp(numGlyphs, 1, 4);
    // The strip is divided evenly and leftover columns on the right are dropped: 50 pixels over 4
    // images gives parts 12 wide.
    const int w = glyph.width() / n;
    if (w <= 0)
        return out;
    const QImage img = glyph.toImage();
    // Taken once from the whole strip, so every part uses the first image's corner colour.
    const QColor key = img.pixelColor(0, img.height() - 1);
    for (int i = 0; i < n; ++i) {
        QPixmap part = glyph.copy(i * w, 0, w, glyph.height());
        part.setMask(part.createMaskFromColor(key, Qt::MaskInColor));
        out.append(part);
    }
    return out;
}

static QIcon glyphIcon(const QPixmap &glyph, int numGlyphs, QSize *size)
{
    const QList<QPixmap> parts = splitGlyph(glyph, numGlyphs);
    QIcon icon;
    if (parts.isEmpty())
        return icon;
    icon.addPixmap(parts[0], QIcon::Normal);
    icon.addPixmap(parts[0], QIcon::Active);
    if (parts.size() > 1)
        icon.addPixmap(parts[1], QIcon::Disabled);
    *size = parts[0].size();
    return icon;
}

// ---------------------------------------------------------------- TBitBtn

TBitBtn::TBitBtn(QWidget *parent) : TButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] {
        // bkClose carries mrNone, so the window is closed here directly. A button that is itself
        // the top-level window is left alone.
        if (m_kind == bkClose && window() && window() != this)
            window()->close();
    });
}

void TBitBtn::SetGlyph(const QPixmap &g)
{
    m_glyph = g;
    updateIcon();
}

void TBitBtn::SetNumGlyphs(int n)
{
    m_numGlyphs = std::clamp(n, 1, 4);
    updateIcon();
}

void TBitBtn::updateIcon()
{
    QSize size;
    const QIcon icon = glyphIcon(m_glyph, m_numGlyphs, &size);
    setIcon(icon);
    if (!icon.isNull())
        setIconSize(size);
}

void TBitBtn::SetKind(int k)
{
    m_kind = k;
    struct K { int kind; const char *caption; int result; bool def; bool cancel; };
    static const K kinds[] = {
        {bkOK, "确定", mrOk, true, false},       {bkCancel, "取消", mrCancel, false, true},
        {bkHelp, "帮助", mrNone, false, false},  {bkYes, "是", mrYes, true, false},
        {bkNo, "否", mrNo, false, true},         {bkClose, "关闭", mrNone, false, false},
        {bkAbort, "中止", mrAbort, false, true}, {bkRetry, "重试", mrRetry, false, false},
        {bkIgnore, "忽略", mrIgnore, false, false}, {bkAll, "全部", mrAll, true, false},
    };
    // A kind without a row, such as bkCustom, keeps the present caption, result and flags.
    for (const K &x : kinds) {
        if (x.kind != k)
            continue;
        SetCaption(QString::fromUtf8(x.caption));
        SetModalResult(x.result);
        SetDefault(x.def);
        SetCancel(x.cancel);
    }
}

// ---------------------------------------------------------------- TSpeedButton

TSpeedButton::TSpeedButton(QWidget *parent) : QToolButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(this, &QToolButton::clicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });
}

void TSpeedButton::SetCaption(const QString &c)
{
    setText(c);
    updateIcon();
}

void TSpeedButton::SetGlyph(const QPixmap &g)
{
    m_glyph = g;
    updateIcon();
}

void TSpeedButton::SetNumGlyphs(int n)
{
    m_numGlyphs = std::clamp(n, 1, 4);
    updateIcon();
}

void TSpeedButton::updateIcon()
{
    QSize size;
    const QIcon icon = glyphIcon(m_glyph, m_numGlyphs, &size);
    setIcon(icon);
    if (!icon.isNull())
        setIconSize(size);
    setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly
                                     : (text().isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon));
}

void TSpeedButton::SetGroupIndex(int g)
{
    // Negative indexes count as 0, which means ungrouped: such a button cannot latch.
    m_groupIndex = std::max(0, g);
    setCheckable(m_groupIndex > 0);
}

void TSpeedButton::SetDown(bool on)
{
    if (m_groupIndex == 0)
        return;
    setChecked(on);
    // Only direct children of the same parent with the same index are released; releasing this
    // button touches no other.
    if (on && parentWidget())
        for (TSpeedButton *b : parentWidget()->findChildren<TSpeedButton *>(QString(), Qt::FindDirectChildrenOnly))
            if (b != this && b->m_groupIndex == m_groupIndex)
                b->setChecked(false);
}

void TSpeedButton::nextCheckState()
{
    if (m_groupIndex == 0)
        return;
    // Clicking the button that is down leaves it down unless AllowAllUp is on, so a click cannot
    // empty the group.
    if (isChecked()) {
        if (m_allowAllUp)
            setChecked(false);
        return;
    }
    SetDown(true);
}

}  // namespace kt
