/*
 * Shows the records of a data set in a table view and keeps the column collection, the model, the
 * current cell and the data set's record position in step. Signals of the data set and the columns
 * end in resetModel or applyColumnLayout, while a move of the current cell travels back to the
 * data set through currentChanged. A second view, m_frozen, shares model, selection and delegate
 * and lies over the leftmost columns, so widths, scroll position and repaints go to both views.
 * The flags m_syncing, m_applyingLayout and m_fitting stop these paths from feeding back into
 * themselves. While rows are painted the recordset's cursor may stand on the painted record;
 * endPaint puts it back.
 */
#include "platform/grid/DBGridEh.h"

#include "platform/grid/DBGridEhDelegate.h"
#include "platform/grid/DBGridEhFrozenView.h"
#include "platform/grid/DBGridEhHeader.h"
#include "platform/grid/DBGridEhModel.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace kt {

// The order matters: setModel creates the selection model that the frozen view then shares, and
// applyOptions and SetRowHeight at the end use m_frozen. Until it is made m_frozen is null, which
// updateGeometries and Invalidate allow for.
TDBGridEh::TDBGridEh(QWidget *parent)
    : QTableView(parent),
      m_columns(new TDBGridColumnsEh(this)),
      m_model(new TDBGridEhModel(this)),
      m_delegate(new TDBGridEhDelegate(this)),
      m_frozen(nullptr),
      m_options(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                dgConfirmDelete | dgCancelOnExit)
{
    m_titleFont = font();
    m_footerFont = font();
    setHorizontalHeader(new TDBGridEhHeader(this, this));
    setVerticalHeader(new TDBGridEhIndicator(this));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // moveCursor and scrollTo add pixel distances to the horizontal scroll bar's value, which is
    // right only in this mode.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // No scrolling while the mouse drags past the edge; a keyboard move
    // scrolls the new current cell into view in currentChanged.
    setAutoScroll(false);
    setFocusPolicy(Qt::StrongFocus);

    auto *frozen = new TDBGridEhFrozenView(this);
    m_frozen = frozen;
    m_frozen->setModel(m_model);
    // One selection model for both views: a click in either moves the same current cell and
    // arrives in currentChanged.
    m_frozen->setSelectionModel(selectionModel());
    m_frozen->setItemDelegate(m_delegate);
    viewport()->stackUnder(m_frozen);
    m_frozen->hide();

    connect(m_columns, &TDBGridColumnsEh::columnsChanged, this, &TDBGridEh::columnsChanged);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &TDBGridEh::headerSectionResized);
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionResized, this, &TDBGridEh::headerSectionResized);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGridEh::titleClicked);
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, &TDBGridEh::headerSectionMoved);
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGridEh::titleClicked);
    // The two vertical scroll bars drive each other. This does not go round for ever, because a
    // scroll bar set to the value it already has signals nothing.
    connect(m_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozen->verticalScrollBar(),
            &QAbstractSlider::setValue);
    // The grid filters its own events, to catch the font change in eventFilter; m_frozen exists by
    // now.
    installEventFilter(this);

    applyOptions();
    // Zero means a height taken from the font, see RowHeight.
    SetRowHeight(0);
}

// Cuts the connections first, so that no signal from the data set, the source or the columns
// reaches the grid while it is being taken down.
TDBGridEh::~TDBGridEh()
{
    for (const QMetaObject::Connection &c : std::as_const(m_dsConnections))
        disconnect(c);
    disconnect(m_sourceConnection);
    disconnect(m_columns, nullptr, this, nullptr);
}

// ---- data ----

TADODataSet *TDBGridEh::DataSet() const
{
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

void TDBGridEh::SetDataSource(TDataSource *source)
{
    if (source == m_dataSource)
        return;
    disconnect(m_sourceConnection);
    m_dataSource = source;
    // This connection reports later changes of the source's data set; the one it has now is bound
    // by the call below. A null source gives a null data set, and binding that empties the
    // connections.
    if (source)
        m_sourceConnection = connect(source, &TDataSource::dataSetChanged, this,
                                     [this](TADODataSet *ds) { bindDataSet(ds); });
    bindDataSet(DataSet());
}

void TDBGridEh::bindDataSet(TADODataSet *ds)
{
    for (const QMetaObject::Connection &c : std::as_const(m_dsConnections))
        disconnect(c);
    m_dsConnections.clear();
    // Must come before m_dataSet changes: endPaint puts the cursor back in the recordset of the
    // data set it was moved in.
    endPaint();
    m_dataSet = ds;
    if (ds) {
        m_dsConnections << connect(ds, &TADODataSet::dataChanged, this, &TDBGridEh::onDataChanged)
                        << connect(ds, &TADODataSet::layoutChanged, this, &TDBGridEh::onLayoutChanged)
                        << connect(ds, &TADODataSet::currentChanged, this, &TDBGridEh::onCurrentChanged);
    }
    onLayoutChanged();
}

void TDBGridEh::onDataChanged()
{
    resetModel();
}

void TDBGridEh::onLayoutChanged()
{
    // Columns in the default state are made from the fields and so must be made again; otherwise
    // the collection stays as it is and only the model is reset.
    if (m_columns->State() == TDBGridColumnsEh::csDefault)
        m_columns->RebuildColumns();  // resets through columnsChanged
    else
        resetModel();
}

void TDBGridEh::onCurrentChanged()
{
    // The grid itself is moving the data set or the current cell, so there is nothing to follow.
    if (m_syncing)
        return;
    TADODataSet *ds = DataSet();
    // Rows appended or deleted elsewhere show up as a count mismatch.
    if (ds && ds->Active() && ds->RecordCount() != m_model->rowCount()) {
        // resetModel ends with syncCurrentFromDataSet, so the new position is taken over here too.
        resetModel();
        return;
    }
    syncCurrentFromDataSet();
}

// Resets the model and restores what a reset loses: hidden columns and widths, the horizontal
// scroll position and the current cell. The layout comes before the scroll value, since a scroll
// bar cuts a value to its range and the range depends on the widths.
void TDBGridEh::resetModel()
{
    endPaint();
    const int hValue = horizontalScrollBar()->value();
    m_model->reset();
    applyColumnLayout();
    horizontalScrollBar()->setValue(hValue);
    syncCurrentFromDataSet();
}

// Moves the current cell to the data set's record and keeps the column. RecNo counts from 1 and
// rows from 0, so record 3 is row 2; a RecNo of 0 gives -1 and leaves the cell alone.
void TDBGridEh::syncCurrentFromDataSet()
{
    TADODataSet *ds = DataSet();
    if (!ds || !ds->Active() || m_model->rowCount() == 0)
        return;
    const int row = ds->RecNo() - 1;
    if (row < 0 || row >= m_model->rowCount())
        return;
    const int col = focusColumn();
    if (col < 0 || col >= m_model->columnCount())
        return;
    const QModelIndex index = m_model->index(row, col);
    if (index == currentIndex())
        return;
    // Keeps currentChanged from writing the same record number back to the data set. It does not
    // scroll under this flag either, hence the scrollTo below.
    m_syncing = true;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_syncing = false;
    scrollTo(index);
}

// Limits dataCol to the existing columns, then looks outward one step at a time, right before
// left. With column 2 hidden, 3 is taken if visible, else 1, then 4, then 0. Answers -1 when there
// are no columns or none is visible.
int TDBGridEh::nearestVisibleColumn(int dataCol) const
{
    const int n = m_columns->Count();
    if (n == 0)
        return -1;
    dataCol = qBound(0, dataCol, n - 1);
    if (m_columns->Items(dataCol)->Visible())
        return dataCol;
    for (int d = 1; d < n; ++d) {
        if (dataCol + d < n && m_columns->Items(dataCol + d)->Visible())
            return dataCol + d;
        if (dataCol - d >= 0 && m_columns->Items(dataCol - d)->Visible())
            return dataCol - d;
    }
    return -1;
}

int TDBGridEh::focusColumn() const
{
    if (currentIndex().isValid())
        return nearestVisibleColumn(currentIndex().column());
    // A reset dropped the current cell: the column that had the focus, where
    // it is now; a column of the same field when the columns were made anew
    // from the fields; else its old place.
    int col = m_focusIndex;
    // A remembered column counts only while it belongs to this collection; its Index also follows
    // it when it was moved.
    if (m_focusColumn && m_focusColumn->Collection() == m_columns) {
        col = m_focusColumn->Index();
    } else if (!m_focusField.isEmpty()) {
        if (const TColumnEh *c = m_columns->FindColumnByName(m_focusField))
            col = c->Index();
    }
    return nearestVisibleColumn(qMax(col, 0));
}

// Reached by every move of the current cell, whether by mouse, keyboard or the data set. The
// column is remembered in each case, for focusColumn to use after a reset; only moves that did not
// come from the grid's own synchronising go on to the data set.
void TDBGridEh::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (current.isValid()) {
        TColumnEh *c = m_columns->Items(current.column());
        m_focusColumn = c;
        m_focusField = c ? c->FieldName() : QString();
        m_focusIndex = current.column();
    }
    // The data set's moves scroll in syncCurrentFromDataSet.
    if (!m_syncing && current.isValid())
        scrollTo(current);
    // Whole rows are repainted, because drawState can mark every cell of the current row. A move
    // within the row needs no such repaint here.
    if (previous.row() != current.row()) {
        updateRow(previous.row());
        updateRow(current.row());
        verticalHeader()->viewport()->update();
    }
    if (m_syncing || !current.isValid())
        return;
    TADODataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return;
    // SetRecNo may signal currentChanged, which onCurrentChanged ignores while this is set.
    m_syncing = true;
    ds->SetRecNo(current.row() + 1);
    m_syncing = false;
}

void TDBGridEh::updateRow(int row)
{
    // An invalid index has row -1, as when there was no current cell before.
    if (row < 0)
        return;
    const int y = rowViewportPosition(row);
    const int h = rowHeight(row);
    viewport()->update(QRect(0, y, viewport()->width(), h));
    if (m_frozen->isVisible())
        m_frozen->viewport()->update(QRect(0, y, m_frozen->viewport()->width(), h));
}

// ---- columns ----

void TDBGridEh::columnsChanged(bool layout)
{
    if (layout)
        resetModel();
    else
        applyColumnLayout();
}

// Carries the column collection's visibility, widths and resize modes into both views, then
// repairs the focus and the frozen view's place. The loop stops at the shorter of collection and
// model, as the two can differ in count until the model is reset.
void TDBGridEh::applyColumnLayout()
{
    if (m_applyingLayout)
        return;
    // Setting widths makes the headers signal sectionResized; under this flag headerSectionResized
    // does not take that for a drag by the user.
    m_applyingLayout = true;
    const int n = m_columns->Count();
    const bool resizable = (m_options & dgColumnResize) && !m_autoFitColWidths;
    for (int i = 0; i < n && i < m_model->columnCount(); ++i) {
        TColumnEh *c = m_columns->Items(i);
        setColumnHidden(i, !c->Visible());
        // The frozen view hides all but the first m_frozenCols columns. The main view keeps those
        // too, underneath, so column numbers and scroll widths stay the same in both.
        m_frozen->setColumnHidden(i, !c->Visible() || i >= m_frozenCols);
        if (!m_autoFitColWidths) {
            setColumnWidth(i, c->Width());
            m_frozen->setColumnWidth(i, c->Width());
        }
        // Equal limits leave nothing to drag: 80 and 80 fix the column, while 0 means no limit.
        const bool fixed = !resizable || (c->MinWidth() > 0 && c->MinWidth() == c->MaxWidth());
        horizontalHeader()->setSectionResizeMode(i, fixed ? QHeaderView::Fixed : QHeaderView::Interactive);
        m_frozen->horizontalHeader()->setSectionResizeMode(i, fixed ? QHeaderView::Fixed : QHeaderView::Interactive);
    }
    if (m_autoFitColWidths)
        fitColumnWidths();
    m_applyingLayout = false;
    // A hidden column is no cell: the focus goes to the nearest visible one.
    const QModelIndex cur = currentIndex();
    if (cur.isValid() && cur.column() < n && !m_columns->Items(cur.column())->Visible()) {
        const int col = nearestVisibleColumn(cur.column());
        if (col >= 0 && col < m_model->columnCount()) {
            // Only the column changes, so the data set need not be told.
            m_syncing = true;
            selectionModel()->setCurrentIndex(m_model->index(cur.row(), col), QItemSelectionModel::ClearAndSelect);
            m_syncing = false;
        }
    }
    updateFrozenGeometry();
    horizontalHeader()->viewport()->update();
    m_frozen->horizontalHeader()->viewport()->update();
    Invalidate();
}

// Callers set m_applyingLayout first, or each width set here would be handled as an edit by the
// user. Example: 400 pixels for A of width 100 and B of width 300 with a maximum of 200. The first
// round gives A 100 and caps B at 200; the second gives A the remaining 200.
void TDBGridEh::fitColumnWidths()
{
    // Columns that take part share what the others leave of the client
    // width, in proportion to their own widths. A column that reaches its
    // limit keeps it and the rest is shared again among the others, so at
    // most one round per column (columns are few).
    const int n = qMin(m_columns->Count(), m_model->columnCount());
    int available = viewport()->width();
    // Kept for updateGeometries, which fits again only when the viewport's width differs from
    // this.
    m_fittedWidth = available;
    QList<int> widths(n);
    QList<bool> open(n, false);
    for (int i = 0; i < n; ++i) {
        TColumnEh *c = m_columns->Items(i);
        widths[i] = c->Width();
        if (!c->Visible())
            continue;
        if (c->AutoFitColWidth())
            open[i] = true;
        else
            available -= c->Width();
    }
    // Columns outside the fit can be wider than the viewport; the others then share 0 and get
    // their minimum, if they have one.
    available = qMax(0, available);
    for (int round = 0; round <= n; ++round) {
        qint64 total = 0;
        // The share stays fixed during a round although available shrinks with each capped column,
        // so that all columns of the round are measured alike.
        int share = available;
        for (int i = 0; i < n; ++i)
            if (open[i])
                total += qMax(1, m_columns->Items(i)->Width());
        // No column takes part, or all have reached a limit.
        if (total == 0)
            break;
        bool capped = false;
        int used = 0, last = -1;
        for (int i = 0; i < n; ++i) {
            if (!open[i])
                continue;
            TColumnEh *c = m_columns->Items(i);
            int w = int(qint64(share) * qMax(1, c->Width()) / total);
            if (c->MinWidth() > 0 && w < c->MinWidth()) {
                w = c->MinWidth();
                capped = true;
                open[i] = false;
                available -= w;
            } else if (c->MaxWidth() > 0 && w > c->MaxWidth()) {
                w = c->MaxWidth();
                capped = true;
                open[i] = false;
                available -= w;
            } else {
                used += w;
                last = i;
            }
            widths[i] = w;
        }
        if (capped) {
            available = qMax(0, available);
            continue;
        }
        // Division rounds down: 100 pixels over three equal columns give 33 each, 99 in all, and
        // the last one becomes 34.
        if (last >= 0)
            widths[last] += share - used;  // the rounding remainder
        break;
    }
    for (int i = 0; i < n; ++i) {
        setColumnWidth(i, widths[i]);
        m_frozen->setColumnWidth(i, widths[i]);
    }
}

// Handles a resize in either header: brings the width within the column's limits and sets it in
// both views. With a maximum of 200, a drag to 250 is set back to 200.
void TDBGridEh::headerSectionResized(int logical, int, int newSize)
{
    if (m_applyingLayout || m_fitting)
        return;
    TColumnEh *c = m_columns->Items(logical);
    if (!c)
        return;
    // The calls below make the headers signal again; this flag ends the recursion at once.
    m_fitting = true;
    int w = newSize;
    if (c->MinWidth() > 0)
        w = qMax(w, c->MinWidth());
    if (c->MaxWidth() > 0)
        w = qMin(w, c->MaxWidth());
    if (columnWidth(logical) != w)
        setColumnWidth(logical, w);
    if (m_frozen->columnWidth(logical) != w)
        m_frozen->setColumnWidth(logical, w);
    // Fitted widths depend on the window, so they are not kept as the user's own.
    if (!m_autoFitColWidths)
        c->keepUserWidth(w);
    m_fitting = false;
    updateFrozenGeometry();
    emit columnLayoutEdited();
}

// A drag from place 1 to 3 is first undone in the header, from 3 to 1, and then made in the
// collection as Move(1, 3). As visual and logical order are the same before and after, the visual
// places serve as column indexes.
void TDBGridEh::headerSectionMoved(int, int oldVisual, int newVisual)
{
    // The header's visual order stays the identity: the column collection
    // holds the order (Index), and the model follows it.
    {
        // Without this, undoing the move would signal sectionMoved and come back here.
        const QSignalBlocker block(horizontalHeader());
        horizontalHeader()->moveSection(newVisual, oldVisual);
    }
    m_columns->Move(oldVisual, newVisual);
    emit columnLayoutEdited();
}

// The count is of data columns from the left, hidden ones included, and may exceed the number of
// columns; negative counts become 0.
void TDBGridEh::SetFrozenCols(int count)
{
    count = qMax(0, count);
    if (count == m_frozenCols)
        return;
    m_frozenCols = count;
    applyColumnLayout();
}

int TDBGridEh::frozenWidth() const
{
    int w = 0;
    const int n = qMin(m_frozenCols, m_model->columnCount());
    for (int i = 0; i < n; ++i)
        if (!isColumnHidden(i))
            w += columnWidth(i);
    return w;
}

// Lays the frozen view over the left of the viewport, or hides it when no frozen column has any
// width. It starts one header height higher, so that its own title row covers the main one and its
// rows lie level with the main rows: with the viewport at y 23 and a header of 22, it starts at y
// 1.
void TDBGridEh::updateFrozenGeometry()
{
    const int w = frozenWidth();
    if (w <= 0) {
        m_frozen->hide();
        return;
    }
    const int headerHeight = horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0;
    m_frozen->horizontalHeader()->setVisible(horizontalHeader()->isVisible());
    m_frozen->horizontalHeader()->setFixedHeight(headerHeight);
    m_frozen->setGeometry(viewport()->x(), viewport()->y() - headerHeight, qMin(w, viewport()->width()),
                          viewport()->height() + headerHeight);
    m_frozen->verticalScrollBar()->setValue(verticalScrollBar()->value());
    m_frozen->show();
    m_frozen->raise();
}

void TDBGridEh::updateGeometries()
{
    QTableView::updateGeometries();
    // The client width changes without a resize when a scroll bar comes
    // or goes.
    if (m_autoFitColWidths && !m_applyingLayout && viewport()->width() != m_fittedWidth) {
        // Setting widths can lead back into updateGeometries; the flag makes the inner call skip
        // the fit.
        m_applyingLayout = true;
        fitColumnWidths();
        m_applyingLayout = false;
    }
    // Still null when a setter in the constructor leads here.
    if (m_frozen)
        updateFrozenGeometry();
}

void TDBGridEh::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    if (m_autoFitColWidths) {
        m_applyingLayout = true;
        fitColumnWidths();
        m_applyingLayout = false;
    }
    updateFrozenGeometry();
}

TColumnEh *TDBGridEh::ColumnAtGridCol(int gridCol) const
{
    return m_columns->Items(RawToDataColumn(gridCol));
}

// Counts visible columns only. With an IndicatorOffset() of 1 and columns A, B (hidden) and C,
// grid column 2 leaves k at 1: A takes it to 0, B is passed over, and C, data column 2, is the
// answer. The indicator itself and places past the last column give -1.
int TDBGridEh::RawToDataColumn(int gridCol) const
{
    int k = gridCol - IndicatorOffset();
    if (k < 0)
        return -1;
    for (int i = 0; i < m_columns->Count(); ++i) {
        if (!m_columns->Items(i)->Visible())
            continue;
        if (k == 0)
            return i;
        --k;
    }
    return -1;
}

// The inverse of RawToDataColumn: in the same example C gives 1 for the offset plus 1 for A, so 2.
// A hidden column has no grid column and gives -1.
int TDBGridEh::DataToRawColumn(int dataCol) const
{
    TColumnEh *c = m_columns->Items(dataCol);
    if (!c || !c->Visible())
        return -1;
    int raw = IndicatorOffset();
    for (int i = 0; i < dataCol; ++i)
        if (m_columns->Items(i)->Visible())
            ++raw;
    return raw;
}

// ---- settings ----

void TDBGridEh::SetOptions(TDBGridOptions options)
{
    m_options = options;
    applyOptions();
}

void TDBGridEh::SetOptionsEh(TDBGridEhOptions options)
{
    m_optionsEh = options;
    applyOptions();
}

void TDBGridEh::applyOptions()
{
    horizontalHeader()->setVisible(m_options & dgTitles);
    // As the class library's grid: resizable columns can also be dragged
    // to another place by their titles.
    horizontalHeader()->setSectionsMovable(m_options & dgColumnResize);
    verticalHeader()->setVisible(m_options & dgIndicator);
    setSelectionBehavior((m_options & dgRowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    m_frozen->setSelectionBehavior(selectionBehavior());
    setTabKeyNavigation(m_options & dgTabs);
    // The resize modes depend on dgColumnResize, so the columns are gone through again; after that
    // updateGeometries makes room for the titles and indicator just shown or hidden.
    applyColumnLayout();
    updateGeometries();
}

void TDBGridEh::SetFlat(bool on)
{
    m_flat = on;
    setFrameShape(on ? QFrame::Box : QFrame::StyledPanel);
    if (on)
        setFrameShadow(QFrame::Plain);
    horizontalHeader()->viewport()->update();
    Invalidate();
}

void TDBGridEh::SetAutoFitColWidths(bool on)
{
    if (on == m_autoFitColWidths)
        return;
    m_autoFitColWidths = on;
    applyColumnLayout();
}

void TDBGridEh::SetTitleButtons(bool on)
{
    m_titleButtons = on;
    horizontalHeader()->viewport()->update();
    m_frozen->horizontalHeader()->viewport()->update();
}

QColor TDBGridEh::Color() const
{
    return palette().color(QPalette::Base);
}

void TDBGridEh::SetColor(const QColor &color)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
    m_frozen->setPalette(p);
    Invalidate();
}

void TDBGridEh::SetTitleFont(const QFont &font)
{
    m_titleFont = font;
    horizontalHeader()->updateGeometry();
    // Takes over the header's new height and with it moves the frozen view.
    updateGeometries();
    horizontalHeader()->viewport()->update();
}

// Without a set height the font decides: a font height of 16 gives rows of 20.
int TDBGridEh::RowHeight() const
{
    return m_rowHeight > 0 ? m_rowHeight : QFontMetrics(font()).height() + 4;
}

void TDBGridEh::SetRowHeight(int height)
{
    m_rowHeight = qMax(0, height);
    const int h = RowHeight();
    // The header's own minimum could be more than a low row needs, so it goes down to 4, or to h
    // if that is less.
    verticalHeader()->setMinimumSectionSize(qMin(h, 4));
    verticalHeader()->setDefaultSectionSize(h);
    m_frozen->verticalHeader()->setMinimumSectionSize(qMin(h, 4));
    m_frozen->verticalHeader()->setDefaultSectionSize(h);
}

// ---- current cell ----

int TDBGridEh::SelectedIndex() const
{
    return currentIndex().isValid() ? currentIndex().column() : -1;
}

// Ignores a column outside the model, and takes the nearest visible one for a hidden column.
// Without a current cell row 0 is used; in an empty model that row does not exist and nothing
// happens.
void TDBGridEh::SetSelectedIndex(int dataCol)
{
    if (dataCol < 0 || dataCol >= m_model->columnCount())
        return;
    dataCol = nearestVisibleColumn(dataCol);
    if (dataCol < 0 || dataCol >= m_model->columnCount())
        return;
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    if (row >= m_model->rowCount())
        return;
    setCurrentIndex(m_model->index(row, dataCol));
}

TField *TDBGridEh::SelectedField() const
{
    TColumnEh *c = SelectedColumn();
    return c ? c->Field() : nullptr;
}

// ---- hit test ----

TGridCoord TDBGridEh::MouseCoord(int x, int y) const
{
    TGridCoord out;
    const QPoint vp = viewport()->mapFrom(this, QPoint(x, y));
    const QRect hh = horizontalHeader()->isVisible() ? horizontalHeader()->geometry() : QRect();
    // Row.
    int row = -1;
    if (hh.isValid() && y >= hh.top() && y <= hh.bottom()) {
        row = 0;
    } else if (vp.y() >= 0 && vp.y() < viewport()->height()) {
        const int r = rowAt(vp.y());
        if (r >= 0)
            row = TitleOffset() + r;
    }
    // Column.
    int col = -1;
    const QRect vh = verticalHeader()->isVisible() ? verticalHeader()->geometry() : QRect();
    if (vh.isValid() && x >= vh.left() && x <= vh.right()) {
        col = 0;
    } else if (vp.x() >= 0 && vp.x() < viewport()->width()) {
        int c = -1;
        // Under the frozen view the main view may be scrolled to quite another column, so the view
        // on top is asked.
        if (m_frozen->isVisible() && vp.x() < m_frozen->width())
            c = m_frozen->columnAt(vp.x());
        else
            c = columnAt(vp.x());
        if (c >= 0)
            col = DataToRawColumn(c);
    }
    if (row < 0 || col < 0)
        return out;
    out.X = col;
    out.Y = row;
    return out;
}

// recNo counts from 1. The result is in the grid's coordinates and cut to the viewport, so a cell
// scrolled out of sight gives an empty rectangle.
QRect TDBGridEh::CellRect(int dataCol, int recNo) const
{
    const QModelIndex index = m_model->index(recNo - 1, dataCol);
    if (!index.isValid() || isColumnHidden(dataCol))
        return {};
    QRect r;
    // The main view's copy of a frozen column scrolls away; the visible cell is the frozen view's.
    if (dataCol < m_frozenCols && m_frozen->isVisible()) {
        r = m_frozen->visualRect(index);
        r.translate(m_frozen->viewport()->mapTo(this, QPoint(0, 0)));
    } else {
        r = visualRect(index);
        r.translate(viewport()->mapTo(this, QPoint(0, 0)));
    }
    const QRect area(viewport()->mapTo(this, QPoint(0, 0)), viewport()->size());
    return r.intersected(area);
}

// ---- painting ----

TGridDrawState TDBGridEh::drawState(int row, int column) const
{
    const QModelIndex cur = currentIndex();
    TGridDrawState s = 0;
    if (cur.isValid() && cur.row() == row) {
        s |= gdCurrent;
        const bool cell = cur.column() == column;
        if (cell || (m_optionsEh & dghRowHighlight) || (m_options & dgRowSelect))
            s |= gdSelected;
        if (cell && hasFocus())
            s |= gdFocused;
    }
    return s;
}

void TDBGridEh::beginRowPaint(int recNo)
{
    m_paintingRecNo = recNo;
    TADODataSet *ds = DataSet();
    RecordsetPtr rs = ds && ds->Active() ? ds->Recordset() : nullptr;
    if (!rs || recNo < 1 || recNo > rs->recordCount())
        return;
    // The handlers read the painted record through the data set, as the
    // class library's grids position it; the recordset's cursor is moved
    // directly so that nothing is signalled, and put back in endPaint.
    if (!m_positionMoved) {
        // Saved only for the first row of a paint. With the cursor on 5 and rows 1 to 3 painted, 5
        // is kept while the cursor goes to 1, 2 and 3.
        m_savedPosition = rs->absolutePosition();
        m_positionMoved = true;
    }
    if (rs->absolutePosition() != recNo)
        rs->setAbsolutePosition(recNo);
}

// Can be called at any time and more than once: without a moved cursor it only clears the painted
// record number.
void TDBGridEh::endPaint()
{
    m_paintingRecNo = -1;
    if (!m_positionMoved)
        return;
    m_positionMoved = false;
    // Uses the bound data set and not DataSet(), since the source may already have another one
    // when bindDataSet calls this.
    TADODataSet *ds = m_dataSet.data();
    RecordsetPtr rs = ds ? ds->Recordset() : nullptr;
    if (rs && rs->absolutePosition() != m_savedPosition)
        rs->setAbsolutePosition(m_savedPosition);
}

void TDBGridEh::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    // Once all rows are drawn, the cursor must be back before other code reads the recordset's
    // position.
    endPaint();
}

void TDBGridEh::Invalidate()
{
    viewport()->update();
    if (m_frozen)
        m_frozen->viewport()->update();
    verticalHeader()->viewport()->update();
}

// ---- input ----

void TDBGridEh::handleMousePress(QMouseEvent *event, const QPoint &gridPos)
{
    m_mousePos = gridPos;
    if (OnMouseDown) {
        // Called through a copy, so that a handler may assign OnMouseDown anew without destroying
        // the function that is running. The other events are called in the same way.
        const TGridMouseEvent handler = OnMouseDown;
        handler(this, event->button(), event->modifiers(), gridPos.x(), gridPos.y());
    }
}

void TDBGridEh::handleDoubleClick(QMouseEvent *, const QPoint &gridPos)
{
    m_mousePos = gridPos;
    if (OnDblClick) {
        const TNotifyEvent handler = OnDblClick;
        handler(this);
    }
}

void TDBGridEh::mousePressEvent(QMouseEvent *event)
{
    // Qt's handling goes first, so the clicked cell is already current when OnMouseDown runs.
    QTableView::mousePressEvent(event);
    if (!m_inDoubleClick)
        handleMousePress(event, viewport()->mapTo(this, event->position().toPoint()));
}

void TDBGridEh::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt's double-click handling can itself call mousePressEvent; this flag keeps that from
    // running OnMouseDown.
    m_inDoubleClick = true;
    QTableView::mouseDoubleClickEvent(event);
    m_inDoubleClick = false;
    handleDoubleClick(event, viewport()->mapTo(this, event->position().toPoint()));
}

void TDBGridEh::mouseMoveEvent(QMouseEvent *event)
{
    m_mousePos = viewport()->mapTo(this, event->position().toPoint());
    QTableView::mouseMoveEvent(event);
}

void TDBGridEh::keyPressEvent(QKeyEvent *event)
{
    if (OnKeyDown) {
        int key = event->key();
        const TGridKeyEvent handler = OnKeyDown;
        handler(this, key, event->modifiers());
        // A handler that sets key to 0 has used up the key, and the view does not see it.
        if (key == 0) {
            event->accept();
            return;
        }
    }
    // Copying is the owner's (OnKeyDown); Qt's item views would put the
    // current cell's text on the clipboard even for a column without a
    // field.
    if (event->matches(QKeySequence::Copy)) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBGridEh::showPopupMenu(const QPoint &globalPos)
{
    if (TPopupMenu *menu = m_popupMenu.data()) {
        // Set before the menu opens, so that its handlers can find the grid they were called for.
        menu->SetPopupComponent(this);
        menu->Popup(globalPos);
    }
}

void TDBGridEh::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_popupMenu) {
        showPopupMenu(event->globalPos());
        event->accept();
        return;
    }
    QTableView::contextMenuEvent(event);
}

// Serves the titles of both views, whose logical numbers agree because they share the model.
// OnTitleClick runs for every title and first; OnTitleBtnClick follows only when the title acts as
// a button.
void TDBGridEh::titleClicked(int logical)
{
    TColumnEh *c = m_columns->Items(logical);
    if (!c)
        return;
    if (OnTitleClick) {
        const TDBGridClickEvent handler = OnTitleClick;
        handler(c);
    }
    // The handler may have removed columns.
    c = m_columns->Items(logical);
    if (c && (m_titleButtons || c->Title()->TitleButton()) && OnTitleBtnClick) {
        const TTitleEhClickEvent handler = OnTitleBtnClick;
        handler(this, logical, c);
    }
}

bool TDBGridEh::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::FontChange) {
        // Works out a height taken from the font anew; a height that was set stays as it is.
        SetRowHeight(m_rowHeight);
        m_frozen->setFont(font());
    }
    return QTableView::eventFilter(watched, event);
}

// Qt knows nothing of the frozen view and may regard a cell beneath it as visible. On a move to
// the left, the view is scrolled until the cell starts at the frozen edge: with the edge at 100
// and the cell at 60, the scroll value falls by 40.
QModelIndex TDBGridEh::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = QTableView::moveCursor(cursorAction, modifiers);
    const int fw = m_frozen->isVisible() ? m_frozen->width() : 0;
    if (cursorAction == MoveLeft && current.isValid() && current.column() >= m_frozenCols &&
        visualRect(current).left() < fw) {
        const int v = horizontalScrollBar()->value() + visualRect(current).left() - fw;
        horizontalScrollBar()->setValue(v);
    }
    return current;
}

void TDBGridEh::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    if (index.column() < m_frozenCols) {
        // A frozen cell is always in view horizontally; scroll only rows.
        const int h = horizontalScrollBar()->value();
        // May also scroll sideways to the main view's copy of the column, so the old value is put
        // back.
        QTableView::scrollTo(index, hint);
        horizontalScrollBar()->setValue(h);
        return;
    }
    QTableView::scrollTo(index, hint);
    const int fw = m_frozen->isVisible() ? m_frozen->width() : 0;
    const QRect r = visualRect(index);
    // Qt brings the cell only into the viewport, where the frozen view can still cover it. With a
    // frozen width of 120 and the cell at 30, the value falls by 90.
    if (fw > 0 && r.left() < fw)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - (fw - r.left()));
}

}  // namespace kt
