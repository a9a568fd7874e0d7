#pragma once
// The grid's fixed parts (parts of TDBGridEh, not used on their own): the
// title header and the indicator column. Mouse input on them reaches the
// grid's OnMouseDown and OnDblClick in grid coordinates. They do not move
// or hide sections themselves; the grid lays the sections out.

#include <QHeaderView>

namespace kt {

class TDBGridEh;

// The title row: captions with the title alignment and font, sort markers,
// clicks raised as title (button) clicks.
class TDBGridEhHeader : public QHeaderView {
public:
    explicit TDBGridEhHeader(TDBGridEh *grid, QWidget *parent);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    TDBGridEh *m_grid;
};

// The indicator column: a fixed narrow vertical header marking the
// current row. Its size hint is constant, so nothing walks the rows.
class TDBGridEhIndicator : public QHeaderView {
public:
    enum { IndicatorWidth = 12 };
    explicit TDBGridEhIndicator(TDBGridEh *grid);
    QSize sizeHint() const override { return QSize(IndicatorWidth, 0); }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    TDBGridEh *m_grid;
};

}  // namespace kt
