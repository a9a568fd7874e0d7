#pragma once
// TDBGridEh: the data grid of the list frames, a QTableView over a thin
// model of the TADODataSet of a TDataSource.
//
// The grid is one class a file: DBGridEhColumns.h (columns and titles),
// GridCanvas.h (the canvas, cell draw states and the check-box geometry
// that owner-drawn cells share), DBGridEhModel.h, DBGridEhDelegate.h (the
// cell painter), DBGridEhHeader.h (the title header and the indicator),
// DBGridEhFrozenView.h; this file is the view. Only this header and the
// two it includes are for users of the grid.
//
// - The model reads cells by record number (TADODataSet::TextAt/ValueAt)
//   without moving the data set's cursor; it follows the data set's
//   dataChanged/layoutChanged (reset) and currentChanged (current row)
//   signals. Clicking or moving the current row moves the data set.
// - Columns (TColumnEh) live in Columns(), in display order: Index is the
//   place on screen. With no columns defined the collection is in its
//   default state and mirrors the data set's visible fields; adding a
//   column or changing one makes it customised (the columns then stay).
// - FrozenCols: the first columns stay in view on horizontal scroll (a
//   second view over the same model and selection, laid over the left
//   part, as in Qt's frozen-column example).
// - Grid coordinates (MouseCoord): row 0 is the title row when titles are
//   shown, then record n is row n (row n-1 without titles); column 0 is
//   the indicator when it is shown, then the visible columns in order.
// - Painting: for every data cell the grid takes the default look (grid
//   font, window or highlight colours), lets OnGetCellParams change the
//   font, font colour and background, draws the cell (text with the
//   column's alignment and word wrap, the pick-list text of coded values,
//   or a check box), then calls OnDrawColumnCell with Canvas() whose brush
//   and font carry the cell's background and font, so the handler can
//   paint the cell itself. While these handlers run, the data set is
//   positioned on the painted record (its recordset's cursor is moved and
//   put back after the paint, silently: no signals, no scrolling), and
//   PaintingRecNo() answers that record's number.
// - Keys reach OnKeyDown first; Ctrl+C is left to it entirely (the grid
//   puts nothing on the clipboard itself).
// - Scale: fixed row height, uniform sections, nothing that walks all rows
//   to paint or size; painting a screen costs O(visible cells).
//
// Not supported: editing cells (the grid is a viewer; ReadOnly is kept for
// the settings), footers (their font and colour are kept only), the
// grid's own multi-selection (dgMultiSelect), lookup fields, images in
// cells, column groups, per-row heights.

#include "ktplatform_export.h"
#include "platform/core/TStrings.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "platform/grid/DBGridEhColumns.h"
#include "platform/grid/GridCanvas.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Menus.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTableView>

#include <functional>
#include <memory>

class QPainter;

namespace kt {

class TADODataSet;
class TDataSource;
class TField;
class TDBGridEh;
class TColumnEh;
class TDBGridColumnsEh;
class TDBGridEhModel;
class TDBGridEhDelegate;

// Grid options (a bit set).
enum TDBGridOption : unsigned {
    dgEditing = 0x1,
    dgAlwaysShowEditor = 0x2,
    dgTitles = 0x4,
    dgIndicator = 0x8,
    dgColumnResize = 0x10,
    dgColLines = 0x20,
    dgRowLines = 0x40,
    dgTabs = 0x80,
    dgRowSelect = 0x100,
    dgAlwaysShowSelection = 0x200,
    dgConfirmDelete = 0x400,
    dgCancelOnExit = 0x800,
    dgMultiSelect = 0x1000,
};
using TDBGridOptions = unsigned;

// Extended options (a bit set).
enum TDBGridEhOption : unsigned {
    dghFixed3D = 0x1,
    dghFrozen3D = 0x2,
    dghHighlightFocus = 0x4,
    dghClearSelection = 0x8,
    dghRowHighlight = 0x10,
};
using TDBGridEhOptions = unsigned;

struct TGridCoord {
    int X = -1;  // grid column
    int Y = -1;  // grid row
    bool operator==(const TGridCoord &o) const { return X == o.X && Y == o.Y; }
};

// Handler types. Key codes are Qt::Key values (letters are their
// upper-case ASCII codes, as the class library's); setting Key to 0 in
// OnKeyDown keeps the key from the grid. X and Y are grid widget
// coordinates.
using TGetCellEhParamsEvent = std::function<void(QObject *Sender, TColumnEh *Column, QFont &AFont,
                                                 QColor &AFontColor, QColor &Background, TGridDrawState State)>;
using TDrawColumnEhCellEvent =
    std::function<void(QObject *Sender, const QRect &Rect, int DataCol, TColumnEh *Column, TGridDrawState State)>;
using TTitleEhClickEvent = std::function<void(QObject *Sender, int ACol, TColumnEh *Column)>;
using TDBGridClickEvent = std::function<void(TColumnEh *Column)>;
using TGridMouseEvent = std::function<void(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                           int X, int Y)>;
using TGridKeyEvent = std::function<void(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)>;

class KTPLATFORM_EXPORT TDBGridEh : public QTableView {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool Flat READ Flat WRITE SetFlat)
    Q_PROPERTY(int FrozenCols READ FrozenCols WRITE SetFrozenCols)
    Q_PROPERTY(unsigned Options READ Options WRITE SetOptions)
    Q_PROPERTY(unsigned OptionsEh READ OptionsEh WRITE SetOptionsEh)
    Q_PROPERTY(bool AutoFitColWidths READ AutoFitColWidths WRITE SetAutoFitColWidths)
    Q_PROPERTY(bool TitleButtons READ TitleButtons WRITE SetTitleButtons)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(kt::TPopupMenu *PopupMenu READ PopupMenu WRITE SetPopupMenu)
public:
    explicit TDBGridEh(QWidget *parent = nullptr);
    ~TDBGridEh() override;

    // ---- data ----
    TDataSource *DataSource() const { return m_dataSource.data(); }
    void SetDataSource(TDataSource *source);
    TADODataSet *DataSet() const;  // of the data source, or null

    // ---- columns ----
    TDBGridColumnsEh *Columns() const { return m_columns; }
    int FrozenCols() const { return m_frozenCols; }
    void SetFrozenCols(int count);  // 0 or more, clamped below
    // The column at a grid column (indicator offset applied, hidden
    // columns skipped), or null for the indicator and outside.
    TColumnEh *ColumnAtGridCol(int gridCol) const;
    // Index in Columns() for a grid column, -1 for none (VCL RawToDataColumn).
    int RawToDataColumn(int gridCol) const;
    int DataToRawColumn(int dataCol) const;  // -1 for a hidden column
    int IndicatorOffset() const { return (m_options & dgIndicator) ? 1 : 0; }
    int TitleOffset() const { return (m_options & dgTitles) ? 1 : 0; }

    // ---- settings ----
    TDBGridOptions Options() const { return m_options; }
    void SetOptions(TDBGridOptions options);
    TDBGridEhOptions OptionsEh() const { return m_optionsEh; }
    void SetOptionsEh(TDBGridEhOptions options);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool on) { m_readOnly = on; }
    bool Flat() const { return m_flat; }
    void SetFlat(bool on);
    bool AutoFitColWidths() const { return m_autoFitColWidths; }
    void SetAutoFitColWidths(bool on);
    bool TitleButtons() const { return m_titleButtons; }
    void SetTitleButtons(bool on);
    // When on (the default) the grid draws each cell before
    // OnDrawColumnCell; when off only the handler draws data cells.
    bool DefaultDrawing() const { return m_defaultDrawing; }
    void SetDefaultDrawing(bool on) { m_defaultDrawing = on; }
    QColor Color() const;
    void SetColor(const QColor &color);
    // Cell font: QWidget::font(). Titles have their own font.
    QFont TitleFont() const { return m_titleFont; }
    void SetTitleFont(const QFont &font);
    QFont FooterFont() const { return m_footerFont; }
    void SetFooterFont(const QFont &font) { m_footerFont = font; }
    QColor FooterColor() const { return m_footerColor; }
    void SetFooterColor(const QColor &color) { m_footerColor = color; }
    // Fixed height of every data row; follows the font unless set.
    int RowHeight() const;
    void SetRowHeight(int height);
    TPopupMenu *PopupMenu() const { return m_popupMenu.data(); }
    void SetPopupMenu(TPopupMenu *menu) { m_popupMenu = menu; }

    // ---- current cell ----
    // The current cell is always in a visible column: hiding its column
    // moves it to the nearest visible one (the next one on a tie), and a
    // reset of the rows (reload, sort, refresh, columns added or removed)
    // keeps the column that had the focus, found again by the column
    // object, by its field name when the columns were rebuilt from the
    // fields, or by its old place.
    // The current column's index in Columns() (-1 for none).
    int SelectedIndex() const;
    void SetSelectedIndex(int dataCol);
    TColumnEh *SelectedColumn() const { return m_columns->Items(SelectedIndex()); }
    TField *SelectedField() const;  // the field of the current column, or null

    // ---- hit test ----
    TGridCoord MouseCoord(int x, int y) const;
    // Position of the last mouse event over the grid, in grid widget
    // coordinates (what the double-click handler reads).
    QPoint MousePos() const { return m_mousePos; }
    // The rectangle of a data cell in grid widget coordinates (frozen
    // columns where they are shown); empty when not in view.
    QRect CellRect(int dataCol, int recNo) const;

    // ---- painting ----
    TCanvas *Canvas() { return &m_canvas; }
    // The record being painted while OnGetCellParams or OnDrawColumnCell
    // runs, -1 otherwise.
    int PaintingRecNo() const { return m_paintingRecNo; }
    // Repaints the data cells.
    void Invalidate();

    // ---- events ----
    TGetCellEhParamsEvent OnGetCellParams;
    TDrawColumnEhCellEvent OnDrawColumnCell;
    TTitleEhClickEvent OnTitleBtnClick;
    TDBGridClickEvent OnTitleClick;
    TGridMouseEvent OnMouseDown;
    TNotifyEvent OnDblClick;
    TGridKeyEvent OnKeyDown;

    // The view of the frozen columns (for tests and styling).
    QTableView *frozenView() const { return m_frozen; }
    TDBGridEhModel *gridModel() const { return m_model; }

    // ---- for the grid's parts: the cell painter, the title header, the
    // indicator and the frozen view ----
    // The draw state of the cell at a model row and column.
    TGridDrawState drawState(int row, int column) const;
    // Positions the data set on a record about to be painted (silently, as
    // described above) and makes it PaintingRecNo(); endPaint puts the
    // cursor back once the paint is over.
    void beginRowPaint(int recNo);
    void endPaint();
    // Mouse input on any part, in grid widget coordinates: OnMouseDown,
    // OnDblClick and MousePos().
    void handleMousePress(QMouseEvent *event, const QPoint &gridPos);
    void handleDoubleClick(QMouseEvent *event, const QPoint &gridPos);
    void showPopupMenu(const QPoint &globalPos);

signals:
    // The user resized a column or dragged one to another place by its
    // title (with dgColumnResize); not raised for changes made by code.
    void columnLayoutEdited();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void updateGeometries() override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void bindDataSet(TADODataSet *ds);
    void onDataChanged();
    void onLayoutChanged();
    void onCurrentChanged();
    void columnsChanged(bool layout);
    void applyColumnLayout();
    void applyOptions();
    void updateFrozenGeometry();
    void fitColumnWidths();
    void headerSectionResized(int logical, int oldSize, int newSize);
    void headerSectionMoved(int logical, int oldVisual, int newVisual);
    void titleClicked(int logical);
    void syncCurrentFromDataSet();
    void updateRow(int row);
    void resetModel();
    int frozenWidth() const;
    int nearestVisibleColumn(int dataCol) const;
    int focusColumn() const;

    TDBGridColumnsEh *m_columns;
    TDBGridEhModel *m_model;
    TDBGridEhDelegate *m_delegate;
    QTableView *m_frozen;
    QPointer<TDataSource> m_dataSource;
    QPointer<TADODataSet> m_dataSet;
    QList<QMetaObject::Connection> m_dsConnections;
    QMetaObject::Connection m_sourceConnection;
    QPointer<TPopupMenu> m_popupMenu;
    TCanvas m_canvas;
    QFont m_titleFont;
    QFont m_footerFont;
    QColor m_footerColor = Qt::white;
    TDBGridOptions m_options;
    TDBGridEhOptions m_optionsEh = 0;
    int m_frozenCols = 0;
    int m_rowHeight = 0;  // 0: from the font
    bool m_readOnly = false;
    bool m_flat = false;
    bool m_autoFitColWidths = false;
    bool m_titleButtons = false;
    bool m_defaultDrawing = true;
    bool m_syncing = false;
    bool m_fitting = false;
    int m_paintingRecNo = -1;
    int m_savedPosition = 0;  // recordset position to restore after a paint
    bool m_positionMoved = false;
    bool m_inDoubleClick = false;
    bool m_applyingLayout = false;
    int m_fittedWidth = -1;  // client width the automatic widths were made for
    QPoint m_mousePos;
    // The column of the current cell, remembered across resets.
    QPointer<TColumnEh> m_focusColumn;
    QString m_focusField;
    int m_focusIndex = 0;
};

}  // namespace kt
