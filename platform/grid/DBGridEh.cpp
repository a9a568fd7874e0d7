#include "platform/grid/DBGridEh.h"

#include "platform/grid/DBGridEhPrivate.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>

namespace kt {

namespace {

const QColor kGridLineColor(192, 192, 192);

Qt::Alignment horizontalPart(Qt::Alignment a)
{
    if (a & Qt::AlignRight)
        return Qt::AlignRight;
    if (a & Qt::AlignHCenter)
        return Qt::AlignHCenter;
    return Qt::AlignLeft;
}

// The 13 x 13 box centred in a cell, or the cell's full extent in a
// direction where it is smaller than 13.
QRect checkBoxRect(const QRect &cell)
{
    const int w = cell.right() + 1 - cell.left();
    const int h = cell.bottom() + 1 - cell.top();
    int left = cell.left() + w / 2 - 6, right = left + 13;
    int top = cell.top() + h / 2 - 6, bottom = top + 13;
    if (w < 13) {
        left = cell.left();
        right = cell.right() + 1;
    }
    if (h < 13) {
        top = cell.top();
        bottom = cell.bottom() + 1;
    }
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

}  // namespace

// ---- TCanvas ----

void TCanvas::FillRect(const QRect &rect)
{
    if (m_painter)
        m_painter->fillRect(rect, m_brushColor);
}

void TCanvas::TextRect(const QRect &rect, const QString &text, int flags)
{
    if (!m_painter)
        return;
    m_painter->save();
    m_painter->setClipRect(rect, Qt::IntersectClip);
    m_painter->setFont(m_font);
    m_painter->setPen(m_fontColor);
    m_painter->drawText(rect, flags, text);
    m_painter->restore();
}

void TCanvas::DrawCheckBox(const QRect &box, Qt::CheckState state, bool enabled, bool flat)
{
    if (!m_painter || box.isEmpty())
        return;
    QPainter *p = m_painter;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    const QColor frame = enabled ? QColor(64, 64, 64) : QColor(160, 160, 160);
    const QColor face = enabled ? QColor(255, 255, 255) : QColor(224, 224, 224);
    const QColor mark = enabled ? (state == Qt::PartiallyChecked ? QColor(128, 128, 128) : QColor(0, 0, 0))
                                : QColor(160, 160, 160);
    p->fillRect(box, face);
    p->setPen(frame);
    p->drawRect(box.adjusted(0, 0, -1, -1));
    if (!flat && box.width() > 4 && box.height() > 4) {
        // The sunken inner edge of a 3-D box.
        p->setPen(QColor(128, 128, 128));
        p->drawLine(box.left() + 1, box.top() + 1, box.right() - 1, box.top() + 1);
        p->drawLine(box.left() + 1, box.top() + 1, box.left() + 1, box.bottom() - 1);
    }
    if (state != Qt::Unchecked) {
        const QRectF r = QRectF(box).adjusted(2.5, 2.5, -2.5, -2.5);
        QPainterPath path;
        path.moveTo(r.left(), r.top() + r.height() * 0.5);
        path.lineTo(r.left() + r.width() * 0.4, r.bottom());
        path.lineTo(r.right(), r.top());
        p->setRenderHint(QPainter::Antialiasing, true);
        p->setPen(QPen(mark, 2));
        p->drawPath(path);
    }
    p->restore();
}

// ---- TColumnTitleEh ----

QString TColumnTitleEh::Caption() const
{
    return m_captionSet ? m_caption : m_column->FieldName();
}

void TColumnTitleEh::SetCaption(const QString &caption)
{
    m_caption = caption;
    m_captionSet = true;
    m_column->changed(false);
}

void TColumnTitleEh::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = horizontalPart(alignment);
    m_column->changed(false);
}

void TColumnTitleEh::SetSortMarker(TSortMarkerEh marker)
{
    if (marker == m_sortMarker)
        return;
    m_sortMarker = marker;
    m_column->changed(false);
}

void TColumnTitleEh::SetTitleButton(bool on)
{
    m_titleButton = on;
    m_column->changed(false);
}

// ---- TColumnEh ----

TColumnEh::TColumnEh(TDBGridColumnsEh *collection) : QObject(collection), m_collection(collection), m_title(this)
{
    m_keyList.addObserver([this] {
        m_keyIndexValid = false;
        changed(false);
    });
    m_pickList.addObserver([this] { changed(false); });
}

TColumnEh::~TColumnEh()
{
    if (m_collection)
        m_collection->takeColumn(this);
}

TDBGridEh *TColumnEh::Grid() const
{
    return m_collection ? m_collection->Grid() : nullptr;
}

void TColumnEh::changed(bool layout)
{
    if (m_collection)
        m_collection->columnChanged(this, layout);
}

void TColumnEh::SetFieldName(const QString &name)
{
    m_fieldName = name;
    m_fieldIndex = -2;
    changed(false);
}

TField *TColumnEh::Field() const
{
    TDBGridEh *grid = Grid();
    TADODataSet *ds = grid ? grid->DataSet() : nullptr;
    if (!ds || !ds->Active() || m_fieldName.isEmpty())
        return nullptr;
    return ds->FieldByName(m_fieldName);
}

int TColumnEh::fieldIndex() const
{
    if (m_fieldIndex == -2) {
        TDBGridEh *grid = Grid();
        TADODataSet *ds = grid ? grid->DataSet() : nullptr;
        if (!ds || !ds->Recordset())
            return -1;  // not cached: the data set may come later
        m_fieldIndex = m_fieldName.isEmpty() ? -1 : ds->Recordset()->fieldIndex(m_fieldName);
    }
    return m_fieldIndex;
}

void TColumnEh::SetWidth(int width)
{
    if (m_minWidth > 0)
        width = qMax(width, m_minWidth);
    if (m_maxWidth > 0)
        width = qMin(width, m_maxWidth);
    width = qMax(width, 0);
    if (width == m_width)
        return;
    m_width = width;
    changed(false);
}

void TColumnEh::SetMinWidth(int width)
{
    m_minWidth = qMax(0, width);
    if (m_minWidth > 0 && m_width < m_minWidth)
        m_width = m_minWidth;
    changed(false);
}

void TColumnEh::SetMaxWidth(int width)
{
    m_maxWidth = qMax(0, width);
    if (m_maxWidth > 0 && m_width > m_maxWidth)
        m_width = m_maxWidth;
    changed(false);
}

void TColumnEh::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = horizontalPart(alignment);
    changed(false);
}

void TColumnEh::SetWordWrap(bool on)
{
    m_wordWrap = on;
    changed(false);
}

void TColumnEh::SetCheckboxes(bool on)
{
    m_checkboxes = on;
    changed(false);
}

void TColumnEh::SetAutoFitColWidth(bool on)
{
    m_autoFit = on;
    changed(false);
}

void TColumnEh::SetVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    changed(false);
}

int TColumnEh::Index() const
{
    return m_collection ? m_collection->IndexOf(this) : -1;
}

void TColumnEh::SetIndex(int index)
{
    if (m_collection)
        m_collection->Move(Index(), index);
}

void TColumnEh::SetOnGetCellParams(TGetColCellParamsEventEh handler)
{
    m_onGetCellParams = std::move(handler);
    changed(false);
}

QString TColumnEh::mapKey(const QString &key) const
{
    if (!m_keyIndexValid) {
        m_keyIndex.clear();
        const QStringList &keys = m_keyList.lines();
        for (int i = keys.size() - 1; i >= 0; --i)
            m_keyIndex.insert(keys.at(i), i);  // the first of equal keys wins
        m_keyIndexValid = true;
    }
    const auto it = m_keyIndex.constFind(key);
    if (it == m_keyIndex.constEnd() || it.value() >= m_pickList.Count())
        return key;
    return m_pickList.Get(it.value());
}

QString TColumnEh::DisplayText(int recNo) const
{
    TDBGridEh *grid = Grid();
    TADODataSet *ds = grid ? grid->DataSet() : nullptr;
    if (!ds || !ds->Active())
        return {};
    const int fi = fieldIndex();
    if (fi < 0)
        return {};
    const QString text = ds->TextAt(recNo, fi);
    if (m_keyList.Count() > 0)
        return mapKey(text);
    return text;
}

int TColumnEh::recNoForDisplay() const
{
    TDBGridEh *grid = Grid();
    if (!grid)
        return -1;
    if (grid->PaintingRecNo() > 0)
        return grid->PaintingRecNo();
    TADODataSet *ds = grid->DataSet();
    return ds ? ds->RecNo() : -1;
}

QString TColumnEh::DisplayText() const
{
    return DisplayText(recNoForDisplay());
}

Qt::CheckState TColumnEh::CheckboxState(int recNo) const
{
    TDBGridEh *grid = Grid();
    TADODataSet *ds = grid ? grid->DataSet() : nullptr;
    if (!ds || !ds->Active())
        return Qt::Unchecked;
    const int fi = fieldIndex();
    if (fi < 0)
        return Qt::Unchecked;
    const Variant v = ds->ValueAt(recNo, fi);
    if (m_keyList.Count() > 0) {
        // First key: checked; second: unchecked; anything else: grayed.
        const QString text = v.toString();
        if (text == m_keyList.Get(0))
            return Qt::Checked;
        if (m_keyList.Count() > 1 && text == m_keyList.Get(1))
            return Qt::Unchecked;
        return v.isEmptyOrNull() ? Qt::Unchecked : Qt::PartiallyChecked;
    }
    if (v.isEmptyOrNull())
        return Qt::Unchecked;
    if (v.isText()) {
        const QString t = v.toString().trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return Qt::Checked;
        bool ok = false;
        const double d = t.toDouble(&ok);
        return ok && d != 0 ? Qt::Checked : Qt::Unchecked;
    }
    return v.toBool() ? Qt::Checked : Qt::Unchecked;
}

void TColumnEh::FillColCellParams(TColCellParamsEh *params) const
{
    if (!params)
        return;
    TDBGridEh *grid = Grid();
    const int recNo = recNoForDisplay();
    params->Text = recNo > 0 ? DisplayText(recNo) : QString();
    params->CheckboxState = (m_checkboxes && recNo > 0) ? CheckboxState(recNo) : Qt::Unchecked;
    params->Alignment = m_alignment;
    params->Col = Index();
    params->Row = recNo > 0 ? recNo : -1;
    params->ReadOnly = m_readOnly || (grid && grid->ReadOnly());
    if (grid && grid->PaintingRecNo() > 0) {
        params->Font = grid->m_canvas.Font();
        params->FontColor = grid->m_canvas.FontColor();
        params->Background = grid->m_canvas.BrushColor();
    } else if (grid) {
        params->Font = grid->font();
        params->FontColor = grid->palette().color(QPalette::Text);
        params->Background = grid->Color();
    }
}

void TColumnEh::GetColCellParams(bool EditMode, TColCellParamsEh *params)
{
    FillColCellParams(params);
    if (m_onGetCellParams && params) {
        const TGetColCellParamsEventEh handler = m_onGetCellParams;
        handler(this, EditMode, params);
    }
}

// ---- TDBGridColumnsEh ----

TDBGridColumnsEh::TDBGridColumnsEh(TDBGridEh *grid) : QObject(grid), m_grid(grid) {}

TDBGridColumnsEh::~TDBGridColumnsEh()
{
    const QList<TColumnEh *> columns = m_columns;
    m_columns.clear();
    for (TColumnEh *c : columns) {
        c->m_collection = nullptr;
        delete c;
    }
}

int TDBGridColumnsEh::IndexOf(const TColumnEh *column) const
{
    return int(m_columns.indexOf(const_cast<TColumnEh *>(column)));
}

TColumnEh *TDBGridColumnsEh::Add()
{
    if (!m_rebuilding)
        m_state = csCustomized;
    auto *c = new TColumnEh(this);
    m_columns.append(c);
    if (!m_rebuilding)
        emit columnsChanged(true);
    return c;
}

void TDBGridColumnsEh::Delete(int index)
{
    if (TColumnEh *c = Items(index))
        delete c;
}

void TDBGridColumnsEh::Clear()
{
    if (m_columns.isEmpty())
        return;
    const QList<TColumnEh *> columns = m_columns;
    m_columns.clear();
    for (TColumnEh *c : columns) {
        c->m_collection = nullptr;
        delete c;
    }
    if (!m_rebuilding) {
        m_state = csCustomized;
        emit columnsChanged(true);
    }
}

TColumnEh *TDBGridColumnsEh::FindColumnByName(const QString &fieldName) const
{
    for (TColumnEh *c : m_columns)
        if (c->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

void TDBGridColumnsEh::Move(int from, int to)
{
    if (from < 0 || from >= Count())
        return;
    to = qBound(0, to, Count() - 1);
    if (from == to)
        return;
    m_columns.move(from, to);
    m_state = csCustomized;
    emit columnsChanged(true);
}

void TDBGridColumnsEh::SetState(TDBGridColumnsState state)
{
    if (state == m_state)
        return;
    m_state = state;
    if (state == csDefault)
        RebuildColumns();
}

void TDBGridColumnsEh::RebuildColumns()
{
    if (m_state != csDefault)
        return;
    m_rebuilding = true;
    const QList<TColumnEh *> old = m_columns;
    m_columns.clear();
    for (TColumnEh *c : old) {
        c->m_collection = nullptr;
        delete c;
    }
    TADODataSet *ds = m_grid ? m_grid->DataSet() : nullptr;
    if (ds && ds->Active()) {
        const QFontMetrics fm(m_grid->font());
        const QList<TFieldDef> &defs = ds->FieldDefs();
        const QList<TField *> &fields = ds->Fields();
        for (int i = 0; i < fields.size(); ++i) {
            if (!fields.at(i)->Visible() || (i < defs.size() && defs.at(i).hiddenCol()))
                continue;
            TColumnEh *c = Add();
            c->m_fieldName = fields.at(i)->FieldName();
            const int chars = qBound(4, qMax(fields.at(i)->Size(), int(c->m_fieldName.size())), 30);
            c->m_width = fm.horizontalAdvance(QLatin1Char('0')) * chars + 6;
        }
    }
    m_rebuilding = false;
    emit columnsChanged(true);
}

void TDBGridColumnsEh::takeColumn(TColumnEh *column)
{
    const int i = IndexOf(column);
    if (i < 0)
        return;
    m_columns.removeAt(i);
    column->m_collection = nullptr;
    if (!m_rebuilding) {
        m_state = csCustomized;
        emit columnsChanged(true);
    }
}

void TDBGridColumnsEh::columnChanged(TColumnEh *, bool layout)
{
    if (m_rebuilding)
        return;
    m_state = csCustomized;
    emit columnsChanged(layout);
}

// ---- model ----

TDBGridEhModel::TDBGridEhModel(TDBGridEh *grid) : QAbstractTableModel(grid), m_grid(grid) {}

int TDBGridEhModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TDBGridEhModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_cols;
}

QVariant TDBGridEhModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    TColumnEh *c = m_grid->Columns()->Items(index.column());
    if (!c)
        return {};
    const int recNo = index.row() + 1;
    switch (role) {
    case Qt::DisplayRole:
        return c->Checkboxes() ? QVariant() : QVariant(c->DisplayText(recNo));
    case Qt::CheckStateRole:
        return c->Checkboxes() ? QVariant(int(c->CheckboxState(recNo))) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant(int(c->Alignment() | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant TDBGridEhModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    TColumnEh *c = m_grid->Columns()->Items(section);
    return c ? QVariant(c->Title()->Caption()) : QVariant();
}

Qt::ItemFlags TDBGridEhModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TDBGridEhModel::reset()
{
    beginResetModel();
    TADODataSet *ds = m_grid->DataSet();
    m_rows = (ds && ds->Active()) ? ds->RecordCount() : 0;
    m_cols = m_grid->Columns()->Count();
    for (int i = 0; i < m_cols; ++i)
        m_grid->Columns()->Items(i)->m_fieldIndex = -2;
    endResetModel();
}

// ---- delegate ----

void TDBGridEhDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    TDBGridEh *g = m_grid;
    TColumnEh *column = g->Columns()->Items(index.column());
    if (!column)
        return;
    const int recNo = index.row() + 1;
    g->beginRowPaint(recNo);
    const TGridDrawState state = g->drawState(index.row(), index.column());

    // Default look.
    QFont font = g->font();
    QColor fontColor = g->palette().color(QPalette::Text);
    QColor background = g->Color();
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
        painter->drawLine(rect.bottomLeft(), QPoint(option.rect.right(), rect.bottom()));
        rect.setBottom(rect.bottom() - 1);
    }
    painter->restore();

    TCanvas *canvas = g->Canvas();
    canvas->setPainter(painter);
    canvas->SetBrushColor(background);
    canvas->SetFont(font);
    canvas->SetFontColor(fontColor);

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
    if ((state & gdFocused) && !(g->OptionsEh() & dghRowHighlight) && !(g->Options() & dgRowSelect)) {
        painter->save();
        QPen pen(g->palette().color(QPalette::Text));
        pen.setStyle(Qt::DotLine);
        painter->setPen(pen);
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
    canvas->setPainter(nullptr);
}

QSize TDBGridEhDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    TColumnEh *c = m_grid->Columns()->Items(index.column());
    return QSize(c ? c->Width() : 64, m_grid->RowHeight());
}

// ---- title header ----

TDBGridEhHeader::TDBGridEhHeader(TDBGridEh *grid, QWidget *parent) : QHeaderView(Qt::Horizontal, parent), m_grid(grid)
{
    setSectionsClickable(true);
    setSectionsMovable(false);
    setHighlightSections(false);
    setStretchLastSection(false);
    setMinimumSectionSize(0);
}

QSize TDBGridEhHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    s.setHeight(QFontMetrics(m_grid->TitleFont()).height() + 6);
    return s;
}

void TDBGridEhHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    TColumnEh *c = m_grid->Columns()->Items(logicalIndex);
    if (!c || !rect.isValid())
        return;
    painter->save();
    const QColor face = palette().color(QPalette::Button);
    if (m_grid->Flat() || !(m_grid->OptionsEh() & dghFixed3D)) {
        painter->fillRect(rect, face);
        painter->setPen(palette().color(QPalette::Mid));
        painter->drawLine(rect.topRight(), rect.bottomRight());
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    } else {
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = logicalIndex;
        opt.text.clear();
        opt.state |= QStyle::State_Raised;
        style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    }
    QRect textRect = rect.adjusted(3, 1, -3, -1);
    const TSortMarkerEh marker = c->Title()->SortMarker();
    if (marker != smNoneEh) {
        const int size = 7;
        const QRect mark(rect.right() - size - 4, rect.center().y() - size / 2, size, size / 2 + 1);
        textRect.setRight(mark.left() - 2);
        QPolygon tri;
        if (marker == smUpEh)
            tri << QPoint(mark.left(), mark.bottom()) << QPoint(mark.right(), mark.bottom())
                << QPoint(mark.center().x(), mark.top());
        else
            tri << QPoint(mark.left(), mark.top()) << QPoint(mark.right(), mark.top())
                << QPoint(mark.center().x(), mark.bottom());
        painter->setPen(palette().color(QPalette::Dark));
        painter->setBrush(palette().color(QPalette::Dark));
        painter->drawPolygon(tri);
    }
    painter->setFont(m_grid->TitleFont());
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->setClipRect(textRect, Qt::IntersectClip);
    painter->drawText(textRect, int(c->Title()->Alignment() | Qt::AlignVCenter | Qt::TextSingleLine),
                      c->Title()->Caption());
    painter->restore();
}

void TDBGridEhHeader::mousePressEvent(QMouseEvent *event)
{
    QHeaderView::mousePressEvent(event);
    m_grid->handleMousePress(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

void TDBGridEhHeader::mouseDoubleClickEvent(QMouseEvent *event)
{
    QHeaderView::mouseDoubleClickEvent(event);
    m_grid->handleDoubleClick(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

// ---- indicator ----

TDBGridEhIndicator::TDBGridEhIndicator(TDBGridEh *grid) : QHeaderView(Qt::Vertical, grid), m_grid(grid)
{
    setSectionsClickable(false);
    setHighlightSections(false);
    setMinimumSectionSize(1);
    setSectionResizeMode(QHeaderView::Fixed);
}

void TDBGridEhIndicator::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    painter->save();
    painter->fillRect(rect, palette().color(QPalette::Button));
    painter->setPen(palette().color(QPalette::Mid));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    if (logicalIndex == m_grid->currentIndex().row()) {
        const int cy = rect.center().y();
        const int cx = rect.left() + rect.width() / 2 - 1;
        QPolygon tri;
        tri << QPoint(cx - 2, cy - 4) << QPoint(cx + 2, cy) << QPoint(cx - 2, cy + 4);
        painter->setPen(palette().color(QPalette::ButtonText));
        painter->setBrush(palette().color(QPalette::ButtonText));
        painter->drawPolygon(tri);
    }
    painter->restore();
}

void TDBGridEhIndicator::mousePressEvent(QMouseEvent *event)
{
    // A click on the indicator moves to its row, as in the class library.
    const int row = logicalIndexAt(event->position().toPoint());
    if (row >= 0 && m_grid->model()) {
        const int col = qMax(0, m_grid->currentIndex().column());
        m_grid->setCurrentIndex(m_grid->model()->index(row, col));
    }
    m_grid->handleMousePress(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

void TDBGridEhIndicator::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_grid->handleDoubleClick(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

// ---- frozen view ----

TDBGridEhFrozenView::TDBGridEhFrozenView(TDBGridEh *grid) : QTableView(grid), m_grid(grid)
{
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(false);
    setWordWrap(false);
    setHorizontalHeader(new TDBGridEhHeader(grid, this));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
}

void TDBGridEhFrozenView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    m_grid->endPaint();
}

void TDBGridEhFrozenView::mousePressEvent(QMouseEvent *event)
{
    QTableView::mousePressEvent(event);
    m_grid->setFocus(Qt::MouseFocusReason);
    if (!m_grid->m_inDoubleClick)
        m_grid->handleMousePress(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

void TDBGridEhFrozenView::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_grid->m_inDoubleClick = true;
    QTableView::mouseDoubleClickEvent(event);
    m_grid->m_inDoubleClick = false;
    m_grid->handleDoubleClick(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

void TDBGridEhFrozenView::contextMenuEvent(QContextMenuEvent *event)
{
    m_grid->showPopupMenu(event->globalPos());
    event->accept();
}

void TDBGridEhFrozenView::wheelEvent(QWheelEvent *event)
{
    QCoreApplication::sendEvent(m_grid->viewport(), event);
}

// ---- TDBGridEh ----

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
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setAutoScroll(false);
    setFocusPolicy(Qt::StrongFocus);

    auto *frozen = new TDBGridEhFrozenView(this);
    m_frozen = frozen;
    m_frozen->setModel(m_model);
    m_frozen->setSelectionModel(selectionModel());
    m_frozen->setItemDelegate(m_delegate);
    viewport()->stackUnder(m_frozen);
    m_frozen->hide();

    connect(m_columns, &TDBGridColumnsEh::columnsChanged, this, &TDBGridEh::columnsChanged);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &TDBGridEh::headerSectionResized);
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionResized, this, &TDBGridEh::headerSectionResized);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGridEh::titleClicked);
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGridEh::titleClicked);
    connect(m_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozen->verticalScrollBar(),
            &QAbstractSlider::setValue);
    installEventFilter(this);

    applyOptions();
    SetRowHeight(0);
}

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
    if (m_columns->State() == TDBGridColumnsEh::csDefault)
        m_columns->RebuildColumns();  // resets through columnsChanged
    else
        resetModel();
}

void TDBGridEh::onCurrentChanged()
{
    if (m_syncing)
        return;
    TADODataSet *ds = DataSet();
    // Rows appended or deleted elsewhere show up as a count mismatch.
    if (ds && ds->Active() && ds->RecordCount() != m_model->rowCount()) {
        resetModel();
        return;
    }
    syncCurrentFromDataSet();
}

void TDBGridEh::resetModel()
{
    endPaint();
    const int hValue = horizontalScrollBar()->value();
    m_model->reset();
    applyColumnLayout();
    horizontalScrollBar()->setValue(hValue);
    syncCurrentFromDataSet();
}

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
    m_syncing = true;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_syncing = false;
    scrollTo(index);
}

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
    if (m_focusColumn && m_focusColumn->Collection() == m_columns) {
        col = m_focusColumn->Index();
    } else if (!m_focusField.isEmpty()) {
        if (const TColumnEh *c = m_columns->FindColumnByName(m_focusField))
            col = c->Index();
    }
    return nearestVisibleColumn(qMax(col, 0));
}

void TDBGridEh::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (current.isValid()) {
        TColumnEh *c = m_columns->Items(current.column());
        m_focusColumn = c;
        m_focusField = c ? c->FieldName() : QString();
        m_focusIndex = current.column();
    }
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
    m_syncing = true;
    ds->SetRecNo(current.row() + 1);
    m_syncing = false;
}

void TDBGridEh::updateRow(int row)
{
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

void TDBGridEh::applyColumnLayout()
{
    if (m_applyingLayout)
        return;
    m_applyingLayout = true;
    const int n = m_columns->Count();
    const bool resizable = (m_options & dgColumnResize) && !m_autoFitColWidths;
    for (int i = 0; i < n && i < m_model->columnCount(); ++i) {
        TColumnEh *c = m_columns->Items(i);
        setColumnHidden(i, !c->Visible());
        m_frozen->setColumnHidden(i, !c->Visible() || i >= m_frozenCols);
        if (!m_autoFitColWidths) {
            setColumnWidth(i, c->Width());
            m_frozen->setColumnWidth(i, c->Width());
        }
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

void TDBGridEh::fitColumnWidths()
{
    // Columns that take part share what the others leave of the client
    // width, in proportion to their own widths. A column that reaches its
    // limit keeps it and the rest is shared again among the others, so at
    // most one round per column (columns are few).
    const int n = qMin(m_columns->Count(), m_model->columnCount());
    int available = viewport()->width();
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
    available = qMax(0, available);
    for (int round = 0; round <= n; ++round) {
        qint64 total = 0;
        int share = available;
        for (int i = 0; i < n; ++i)
            if (open[i])
                total += qMax(1, m_columns->Items(i)->Width());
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
        if (last >= 0)
            widths[last] += share - used;  // the rounding remainder
        break;
    }
    for (int i = 0; i < n; ++i) {
        setColumnWidth(i, widths[i]);
        m_frozen->setColumnWidth(i, widths[i]);
    }
}

void TDBGridEh::headerSectionResized(int logical, int, int newSize)
{
    if (m_applyingLayout || m_fitting)
        return;
    TColumnEh *c = m_columns->Items(logical);
    if (!c)
        return;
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
    if (!m_autoFitColWidths)
        c->m_width = w;
    m_fitting = false;
    updateFrozenGeometry();
}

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
        m_applyingLayout = true;
        fitColumnWidths();
        m_applyingLayout = false;
    }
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
    verticalHeader()->setVisible(m_options & dgIndicator);
    setSelectionBehavior((m_options & dgRowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    m_frozen->setSelectionBehavior(selectionBehavior());
    setTabKeyNavigation(m_options & dgTabs);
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
    updateGeometries();
    horizontalHeader()->viewport()->update();
}

int TDBGridEh::RowHeight() const
{
    return m_rowHeight > 0 ? m_rowHeight : QFontMetrics(font()).height() + 4;
}

void TDBGridEh::SetRowHeight(int height)
{
    m_rowHeight = qMax(0, height);
    const int h = RowHeight();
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

QRect TDBGridEh::CellRect(int dataCol, int recNo) const
{
    const QModelIndex index = m_model->index(recNo - 1, dataCol);
    if (!index.isValid() || isColumnHidden(dataCol))
        return {};
    QRect r;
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
        m_savedPosition = rs->absolutePosition();
        m_positionMoved = true;
    }
    if (rs->absolutePosition() != recNo)
        rs->setAbsolutePosition(recNo);
}

void TDBGridEh::endPaint()
{
    m_paintingRecNo = -1;
    if (!m_positionMoved)
        return;
    m_positionMoved = false;
    TADODataSet *ds = m_dataSet.data();
    RecordsetPtr rs = ds ? ds->Recordset() : nullptr;
    if (rs && rs->absolutePosition() != m_savedPosition)
        rs->setAbsolutePosition(m_savedPosition);
}

void TDBGridEh::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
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
    QTableView::mousePressEvent(event);
    if (!m_inDoubleClick)
        handleMousePress(event, viewport()->mapTo(this, event->position().toPoint()));
}

void TDBGridEh::mouseDoubleClickEvent(QMouseEvent *event)
{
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
        SetRowHeight(m_rowHeight);
        m_frozen->setFont(font());
    }
    return QTableView::eventFilter(watched, event);
}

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
        QTableView::scrollTo(index, hint);
        horizontalScrollBar()->setValue(h);
        return;
    }
    QTableView::scrollTo(index, hint);
    const int fw = m_frozen->isVisible() ? m_frozen->width() : 0;
    const QRect r = visualRect(index);
    if (fw > 0 && r.left() < fw)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - (fw - r.left()));
}

}  // namespace kt
