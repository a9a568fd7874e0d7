#pragma once
// TDBGridEh: the data grid of the list frames, a QTableView over a thin
// model of the TADODataSet of a TDataSource.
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
class TDBGridEhHeader;

// Title sort markers.
enum TSortMarkerEh : int { smNoneEh = 0, smDownEh = 1, smUpEh = 2 };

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

// Draw state of a cell (a bit set). gdSelected: the cell is in the
// highlighted row (with dghRowHighlight or dgRowSelect) or is the current
// cell; gdFocused: the current cell of a grid that has the focus;
// gdFixed: title and indicator cells; gdCurrent: the cell is in the
// current row.
enum TGridDrawStateFlag : unsigned { gdSelected = 0x1, gdFocused = 0x2, gdFixed = 0x4, gdCurrent = 0x8 };
using TGridDrawState = unsigned;

struct TGridCoord {
    int X = -1;  // grid column
    int Y = -1;  // grid row
    bool operator==(const TGridCoord &o) const { return X == o.X && Y == o.Y; }
};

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

// The parameters of one cell as a column computes them for display.
struct KTPLATFORM_EXPORT TColCellParamsEh {
    QString Text;                                  // the text shown
    Qt::CheckState CheckboxState = Qt::Unchecked;  // for check-box columns
    QFont Font;
    QColor FontColor = Qt::black;
    QColor Background = Qt::white;
    Qt::Alignment Alignment = Qt::AlignLeft;       // horizontal
    bool ReadOnly = true;
    int Col = -1;                                  // the column's index in Columns()
    int Row = -1;                                  // the record number (1-based), -1 for none
    TGridDrawState State = 0;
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
using TGetColCellParamsEventEh = std::function<void(QObject *Sender, bool EditMode, TColCellParamsEh *Params)>;

// The title of a column.
class KTPLATFORM_EXPORT TColumnTitleEh {
public:
    explicit TColumnTitleEh(TColumnEh *column) : m_column(column) {}

    // The caption shown; the field name while none was set.
    QString Caption() const;
    void SetCaption(const QString &caption);
    bool CaptionAssigned() const { return m_captionSet; }
    Qt::Alignment Alignment() const { return m_alignment; }
    void SetAlignment(Qt::Alignment alignment);
    TSortMarkerEh SortMarker() const { return m_sortMarker; }
    void SetSortMarker(TSortMarkerEh marker);
    // The title acts as a button (OnTitleBtnClick) when this or the grid's
    // TitleButtons is on.
    bool TitleButton() const { return m_titleButton; }
    void SetTitleButton(bool on);
    TColumnEh *Column() const { return m_column; }

private:
    TColumnEh *m_column;
    QString m_caption;
    bool m_captionSet = false;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    TSortMarkerEh m_sortMarker = smNoneEh;
    bool m_titleButton = false;
};

class KTPLATFORM_EXPORT TColumnEh : public QObject {
    Q_OBJECT
public:
    // Columns are made by TDBGridColumnsEh::Add; deleting one removes it
    // from its collection.
    ~TColumnEh() override;

    TDBGridColumnsEh *Collection() const { return m_collection; }
    TDBGridEh *Grid() const;

    QString FieldName() const { return m_fieldName; }
    void SetFieldName(const QString &name);
    // The data set's field of that name, or null (no data set, closed, or
    // no such field).
    TField *Field() const;

    int Width() const { return m_width; }
    void SetWidth(int width);          // kept within MinWidth..MaxWidth
    int MinWidth() const { return m_minWidth; }
    void SetMinWidth(int width);       // 0: no limit
    int MaxWidth() const { return m_maxWidth; }
    void SetMaxWidth(int width);       // 0: no limit

    TColumnTitleEh *Title() { return &m_title; }
    const TColumnTitleEh *Title() const { return &m_title; }

    // Horizontal alignment of the cell text: Qt::AlignLeft, AlignRight or
    // AlignHCenter.
    Qt::Alignment Alignment() const { return m_alignment; }
    void SetAlignment(Qt::Alignment alignment);
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool on);
    // Cells show check boxes: checked for a true or non-zero value (or the
    // first key of KeyList when one is given), unchecked otherwise; a
    // handler in OnGetCellParams may decide instead.
    bool Checkboxes() const { return m_checkboxes; }
    void SetCheckboxes(bool on);
    bool AutoFitColWidth() const { return m_autoFit; }
    void SetAutoFitColWidth(bool on);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    int Index() const;
    void SetIndex(int index);          // moves the column, clamped
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool on) { m_readOnly = on; }
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }

    // Value list: a cell shows PickList[i] where KeyList[i] is the field's
    // value as text; a value without an entry is shown as it is. Changing
    // either list repaints the grid.
    TStrings &KeyList() { return m_keyList; }
    TStrings &PickList() { return m_pickList; }
    const TStrings &KeyList() const { return m_keyList; }
    const TStrings &PickList() const { return m_pickList; }

    const TGetColCellParamsEventEh &OnGetCellParams() const { return m_onGetCellParams; }
    void SetOnGetCellParams(TGetColCellParamsEventEh handler);

    // The text the column shows for a record (1-based), without moving the
    // data set; DisplayText() for the current record (the painted one
    // while painting).
    QString DisplayText(int recNo) const;
    QString DisplayText() const;
    Qt::CheckState CheckboxState(int recNo) const;

    // Fills the parameters from the column's settings for the current
    // record (the painted one while painting): text, check state,
    // alignment, the grid's font.
    void FillColCellParams(TColCellParamsEh *params) const;
    // FillColCellParams, then OnGetCellParams.
    void GetColCellParams(bool EditMode, TColCellParamsEh *params);

private:
    friend class TDBGridColumnsEh;
    friend class TDBGridEhModel;
    friend class TDBGridEh;
    explicit TColumnEh(TDBGridColumnsEh *collection);
    void changed(bool layout);
    int recNoForDisplay() const;
    int fieldIndex() const;
    QString mapKey(const QString &key) const;

    TDBGridColumnsEh *m_collection;
    QString m_fieldName;
    int m_width = 64;
    int m_minWidth = 0;
    int m_maxWidth = 0;
    TColumnTitleEh m_title;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_wordWrap = false;
    bool m_checkboxes = false;
    bool m_autoFit = true;
    bool m_visible = true;
    bool m_readOnly = false;
    int m_tag = 0;
    TStrings m_keyList;
    TStrings m_pickList;
    mutable QHash<QString, int> m_keyIndex;  // KeyList text -> position
    mutable bool m_keyIndexValid = false;
    mutable int m_fieldIndex = -2;  // recordset field index; -2: not looked up yet
    TGetColCellParamsEventEh m_onGetCellParams;
    friend class TColumnTitleEh;
};

class KTPLATFORM_EXPORT TDBGridColumnsEh : public QObject {
    Q_OBJECT
public:
    enum TDBGridColumnsState { csDefault, csCustomized };

    explicit TDBGridColumnsEh(TDBGridEh *grid);
    ~TDBGridColumnsEh() override;

    TDBGridEh *Grid() const { return m_grid; }
    int Count() const { return int(m_columns.size()); }
    TColumnEh *Items(int index) const { return m_columns.value(index); }
    TColumnEh *operator[](int index) const { return Items(index); }
    int IndexOf(const TColumnEh *column) const;
    // Appends a column (the collection becomes customised).
    TColumnEh *Add();
    void Delete(int index);
    void Clear();
    // The first column bound to the field name, ignoring case, or null.
    TColumnEh *FindColumnByName(const QString &fieldName) const;
    // Moves the column at from to the place to (clamped).
    void Move(int from, int to);

    TDBGridColumnsState State() const { return m_state; }
    // csDefault drops the columns and mirrors the data set's fields;
    // csCustomized keeps the columns as they are.
    void SetState(TDBGridColumnsState state);
    // In the default state: the columns again from the data set's fields.
    void RebuildColumns();

signals:
    // The set or order of columns changed (layout), or a column's look.
    void columnsChanged(bool layout);

private:
    friend class TColumnEh;
    void takeColumn(TColumnEh *column);
    void columnChanged(TColumnEh *column, bool layout);

    TDBGridEh *m_grid;
    QList<TColumnEh *> m_columns;
    TDBGridColumnsState m_state = csDefault;
    bool m_rebuilding = false;
};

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
    friend class TDBGridEhDelegate;
    friend class TDBGridEhHeader;
    friend class TDBGridEhModel;
    friend class TDBGridColumnsEh;
    friend class TColumnEh;
    friend class TDBGridEhFrozenView;
    friend class TDBGridEhIndicator;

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
    void titleClicked(int logical);
    void syncCurrentFromDataSet();
    void beginRowPaint(int recNo);
    void endPaint();
    void handleMousePress(QMouseEvent *event, const QPoint &gridPos);
    void handleDoubleClick(QMouseEvent *event, const QPoint &gridPos);
    void showPopupMenu(const QPoint &globalPos);
    void updateRow(int row);
    void resetModel();
    int frozenWidth() const;
    int nearestVisibleColumn(int dataCol) const;
    int focusColumn() const;
    TGridDrawState drawState(int row, int column) const;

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
