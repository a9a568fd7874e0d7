#pragma once
// What a grid cell is painted with: TCanvas (the painter the cell handlers
// draw on), the cell's draw state, and the cell geometry that the grid's
// own painter and owner-drawn cells (the list frame's) share, so that a
// check box or a text drawn by a handler sits where the grid puts it.
//
// Not supported: pens, brush styles other than a solid fill, the class
// library's canvas handle and its text metrics (use the painter).

#include "ktplatform_export.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

namespace kt {

// Draw state of a cell (a bit set). gdSelected: the cell is in the
// highlighted row (with dghRowHighlight or dgRowSelect) or is the current
// cell; gdFocused: the current cell of a grid that has the focus;
// gdFixed: title and indicator cells; gdCurrent: the cell is in the
// current row.
enum TGridDrawStateFlag : unsigned { gdSelected = 0x1, gdFocused = 0x2, gdFixed = 0x4, gdCurrent = 0x8 };
using TGridDrawState = unsigned;

// What the cell handlers paint on: a QPainter with the brush and font of
// the class library's canvas. Valid only while a handler runs.
class KTPLATFORM_EXPORT TCanvas {
public:
    explicit TCanvas(QPainter *painter = nullptr) : m_painter(painter) {}

    QPainter *painter() const { return m_painter; }
    void setPainter(QPainter *painter) { m_painter = painter; }

    QColor BrushColor() const { return m_brushColor; }
    void SetBrushColor(const QColor &c) { m_brushColor = c; }
    QFont Font() const { return m_font; }
    void SetFont(const QFont &f) { m_font = f; }
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &c) { m_fontColor = c; }

    // Fills the rectangle with the brush colour.
    void FillRect(const QRect &rect);
    // Draws text with the font and font colour; flags are Qt::Alignment and
    // Qt::TextFlag values (Qt::TextWordWrap for word breaks), clipped to
    // the rectangle.
    void TextRect(const QRect &rect, const QString &text, int flags);
    // A 13 x 13 (or smaller) check box in the rectangle: checked,
    // unchecked or grayed (Qt::PartiallyChecked); disabled boxes are drawn
    // dimmed; flat boxes without the sunken frame.
    void DrawCheckBox(const QRect &box, Qt::CheckState state, bool enabled, bool flat);

private:
    QPainter *m_painter;
    QColor m_brushColor = Qt::white;
    QFont m_font;
    QColor m_fontColor = Qt::black;
};

// The 13 x 13 check box centred in a cell, or the cell's full extent in a
// direction where the cell is smaller than 13.
KTPLATFORM_EXPORT QRect checkBoxRect(const QRect &cell);

// The horizontal part of an alignment as columns and titles keep it:
// right, else centred, else left (vertical bits and Justify dropped).
KTPLATFORM_EXPORT Qt::Alignment horizontalPart(Qt::Alignment alignment);

}  // namespace kt
