/*
 * Paints one data cell in a fixed sequence: pick the colours, pass them to OnGetCellParams, draw
 * the grid lines, do the default drawing, call OnDrawColumnCell and add the focus frame. Font and
 * colours reach the drawing code through the grid's canvas, which holds the painter only while the
 * cell is being painted. Size hints come from the column width and the grid's row height.
 */
#include "platform/grid/DBGridEhDelegate.h"

#include "platform/grid/DBGridEh.h"

#include <QPainter>

namespace kt {

namespace {

const QColor kGridLineColor(192, 192, 192);

}  // namespace

TDBGridEhDelegate::TDBGridEhDelegate(TDBGridEh *grid) : QAbstractItemDelegate(grid), m_grid(grid) {}

void TDBGridEhDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    TDBGridEh *g = m_grid;
    TColumnEh *column = g->Columns()->Items(index.column());
    if (!column)
        return;
    const int recNo = index.row() + 1;
    // Records count from 1, so row 0 is record 1. The row is announced before the state is read
    // and before either handler runs.
    g->beginRowPaint(recNo);
    const TGridDrawState state = g->drawState(index.row(), index.column());

    // Default look.
    QFont font = g->font();
    QColor fontColor = g->palette().color(QPalette::Text);
    QColor background = g->Color();
    // A selected cell keeps the plain colours while the grid lacks the focus, unless
    // dgAlwaysShowSelection or dghRowHighlight is set.
    if ((state & gdSelected) &&
        (g->hasFocus() || (g->Options() & dgAlwaysShowSelection) || (g->OptionsEh() & dghRowHighlight))) {
        background = g->palette().color(QPalette::Highlight);
        fontColor = g->palette().color(QPalette::HighlightedText);
    }
    if (g->OnGetCellParams) {
        const TGetCellEhParamsEvent handler = g->OnGetCellParams;
        handler(g, column, font, fontColor, background, state);
    }

    // Grid lines take the right and bottom pixel of the cell.
    QRect rect = option.rect;
    painter->save();
    painter->setPen(kGridLineColor);
    if (g->Options() & dgColLines) {
        painter->drawLine(rect.topRight(), rect.bottomRight());
        rect.setRight(rect.right() - 1);
    }
    if (g->Options() & dgRowLines) {
        // The column line may already have cut a pixel off rect, so the right end comes from
        // option.rect to reach the corner.
        painter->drawLine(rect.bottomLeft(), QPoint(option.rect.right(), rect.bottom()));
        rect.setBottom(rect.bottom() - 1);
    }
    painter->restore();

    TCanvas *canvas = g->Canvas();
    canvas->setPainter(painter);
    canvas->SetBrushColor(background);
    canvas->SetFont(font);
    canvas->SetFontColor(fontColor);

    // With no OnDrawColumnCell handler the default drawing runs even when DefaultDrawing is off,
    // so the cell is not left blank.
    if (g->DefaultDrawing() || !g->OnDrawColumnCell) {
        TColCellParamsEh params;
        column->GetColCellParams(false, &params);
        canvas->SetBrushColor(params.Background);
        canvas->SetFont(params.Font);
        canvas->SetFontColor(params.FontColor);
        canvas->FillRect(rect);
        if (column->Checkboxes()) {
            canvas->DrawCheckBox(checkBoxRect(rect), params.CheckboxState, true, g->Flat());
        } else {
            int flags = int(params.Alignment);
            flags |= column->WordWrap() ? int(Qt::TextWordWrap | Qt::AlignTop) : int(Qt::AlignVCenter | Qt::TextSingleLine);
            canvas->TextRect(rect.adjusted(2, 1, -2, -1), params.Text, flags);
        }
        // The handler paints on the cell's own colours.
        canvas->SetBrushColor(background);
        canvas->SetFont(font);
        canvas->SetFontColor(fontColor);
    }
    if (g->OnDrawColumnCell) {
        const TDrawColumnEhCellEvent handler = g->OnDrawColumnCell;
        painter->save();
        painter->setClipRect(rect, Qt::IntersectClip);
        handler(g, rect, index.column(), column, state);
        painter->restore();
    }
    // Drawn after the handler, so that its painting does not cover the frame.
    if ((state & gdFocused) && !(g->OptionsEh() & dghRowHighlight) && !(g->Options() & dgRowSelect)) {
        painter->save();
        QPen pen(g->palette().color(QPalette::Text));
        pen.setStyle(Qt::DotLine);
        painter->setPen(pen);
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
    // Detached so that later drawing calls on the canvas find no painter and do nothing.
    canvas->setPainter(nullptr);
}

QSize TDBGridEhDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    TColumnEh *c = m_grid->Columns()->Items(index.column());
    return QSize(c ? c->Width() : 64, m_grid->RowHeight());
}

}  // namespace kt
