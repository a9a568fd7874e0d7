// TDBGridEh driven headless: the model over a data set, value lists, frozen
// columns, the hit test, title clicks and markers, the cell events and the
// current record in both directions. Qt's model tester watches the grid's
// model in every test: a broken rule of the item-model contract fails the
// test that caused it.
#include "platform/grid/DBGridEh.h"
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kt;

namespace {

// Rows: (ID text, NAME text, KIND integer code, FLAG boolean), n records.
RecordsetPtr makeRows(int n)
{
    // Record i holds K<i>, Name <i>, i % 3 and whether i is even, so record 2 is K2, Name 2, 2,
    // true and record 3 is K3, Name 3, 0, false. The expected values in the tests are worked out
    // from this. The tests that sort by ID or NAME compare text, which agrees with the numeric
    // order only while n stays below 10.
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("ID"), FieldType::WString, 10);
    rs->addField(QStringLiteral("NAME"), FieldType::WString, 20);
    rs->addField(QStringLiteral("KIND"), FieldType::Integer);
    rs->addField(QStringLiteral("FLAG"), FieldType::Boolean);
    for (int i = 1; i <= n; ++i)
        rs->appendRow({QStringLiteral("K%1").arg(i), QStringLiteral("Name %1").arg(i), Variant(i % 3), Variant(i % 2 == 0)});
    return rs;
}

// The model tester's complaints, gathered while a test runs.
QStringList g_modelFaults;
// The handler that was installed before SetUp. TearDown puts it back, so gathering ends with each
// test.
QtMessageHandler g_previousHandler = nullptr;

// Keeps warnings and worse from the category qt.modeltest and passes everything else on, so other
// Qt messages still reach the usual output. A fault is only stored here; TearDown turns the list
// into a test failure.
void gatherModelFaults(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && context.category &&
        qstrcmp(context.category, "qt.modeltest") == 0) {
        g_modelFaults << message;
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Members are destroyed in reverse order, so the tester goes before the grid, and the grid before
// the source and the data set it reads from. Keep the declarations in this order.
struct GridFixture : ::testing::Test {
    TADODataSet ds;
    TDataSource src;
    std::unique_ptr<TDBGridEh> grid;
    std::unique_ptr<QAbstractItemModelTester> modelTester;  // goes before the grid

    void SetUp() override
    {
        // The list is a global shared by all tests of the fixture, so faults of an earlier test
        // must not count against this one.
        g_modelFaults.clear();
        g_previousHandler = qInstallMessageHandler(gatherModelFaults);
        ds.setRecordset(makeRows(8));
        grid = std::make_unique<TDBGridEh>();
        grid->setObjectName(QStringLiteral("DBGridEh1"));
        grid->resize(400, 240);
        // The tester is attached before the data source, so it also sees the grid's model fill up.
        // In Warning mode it reports through the message log, which is what lets gatherModelFaults
        // collect its complaints.
        modelTester = std::make_unique<QAbstractItemModelTester>(
            grid->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
        // The source has no data set yet. Each test sets one itself, which lets it add its own
        // columns first.
        grid->SetDataSource(&src);
    }

    void TearDown() override
    {
        // The tester goes while the gathering handler is still installed, so whatever it reports
        // up to its end is still counted.
        modelTester.reset();
        qInstallMessageHandler(g_previousHandler);
        EXPECT_TRUE(g_modelFaults.isEmpty()) << g_modelFaults.join(QLatin1Char('\n')).toStdString();
    }

    // Needed before a test relies on geometry, painting or the mouse: the event round lets the
    // layout settle, so cell rectangles and the viewport's width have their final values.
    void show()
    {
        grid->show();
        QApplication::processEvents();
    }

    // Tests that want only their own columns call this before giving the source a data set. Once
    // default columns exist, a new column is appended to them instead, as the first test shows
    // with 4 + 1 = 5.
    TColumnEh *addColumn(const QString &field, int width = 80)
    {
        TColumnEh *c = grid->Columns()->Add();
        c->SetFieldName(field);
        c->SetWidth(width);
        return c;
    }

    // Centre of a data cell in grid coordinates.
    QPoint cellCentre(int dataCol, int recNo) const { return grid->CellRect(dataCol, recNo).center(); }

    // Renders the grid synchronously, so the paint handlers have run by the time it returns. Pixel
    // positions in the image are grid coordinates, the same ones CellRect answers in.
    QImage grabGrid() const { return grid->grab().toImage(); }
};

}  // namespace

TEST_F(GridFixture, DefaultColumnsMirrorFieldsUntilAColumnIsAdded)
{
    // The source is taken away and given back while it holds a data set, so the checks cover
    // attaching a filled source as well as filling an attached one.
    src.SetDataSet(&ds);
    grid->SetDataSource(nullptr);
    grid->SetDataSource(&src);
    ASSERT_EQ(grid->Columns()->State(), TDBGridColumnsEh::csDefault);
    ASSERT_EQ(grid->Columns()->Count(), 4);
    EXPECT_EQ(grid->Columns()->Items(1)->FieldName(), QStringLiteral("NAME"));
    QAbstractItemModel *m = grid->model();
    EXPECT_EQ(m->rowCount(), 8);
    EXPECT_EQ(m->columnCount(), 4);
    EXPECT_EQ(m->data(m->index(2, 1)).toString(), QStringLiteral("Name 3"));
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ID"));

    // Adding a column keeps the ones there and stops mirroring the fields.
    TColumnEh *name = grid->Columns()->FindColumnByName(QStringLiteral("name"));
    // The search was for "name" while the field is NAME: the lookup ignores case.
    ASSERT_NE(name, nullptr);
    TColumnEh *extra = grid->Columns()->Add();
    extra->SetFieldName(QStringLiteral("KIND"));
    EXPECT_EQ(grid->Columns()->State(), TDBGridColumnsEh::csCustomized);
    EXPECT_EQ(grid->Columns()->Count(), 5);
    // The same object as before, not only an equal one: adding a column must not rebuild the
    // others, or pointers held by callers would dangle.
    EXPECT_EQ(grid->Columns()->FindColumnByName(QStringLiteral("NAME")), name);
    // A new recordset brings the same four fields. Customised columns must not be rebuilt from
    // them, while the row count has to follow the new data.
    ds.setRecordset(makeRows(3));
    EXPECT_EQ(grid->Columns()->Count(), 5);
    EXPECT_EQ(m->rowCount(), 3);
}

TEST_F(GridFixture, PickListShowsTextOfTheKeyAndUnknownKeysAsTheyAre)
{
    TColumnEh *kind = addColumn(QStringLiteral("KIND"));
    src.SetDataSet(&ds);
    // Keys and texts are paired by position: key "1" is entry 1 of the key list and shows entry 1
    // of the pick list. The two lists must therefore be extended together, as is done with key "2"
    // below.
    kind->KeyList().SetDelimitedText(QStringLiteral("0,1"));
    kind->PickList().SetDelimitedText(QStringLiteral("无,上海"));
    QAbstractItemModel *m = grid->model();
    // Record 1 has KIND 1, record 2 KIND 2 (no entry), record 3 KIND 0.
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), QStringLiteral("上海"));
    EXPECT_EQ(m->data(m->index(1, 0)).toString(), QStringLiteral("2"));
    EXPECT_EQ(m->data(m->index(2, 0)).toString(), QStringLiteral("无"));
    kind->KeyList().Add(QStringLiteral("2"));
    kind->PickList().Add(QStringLiteral("深圳"));
    // DisplayText takes a record number counted from 1, while the model's rows count from 0.
    // Record 2 has KIND 2, which now finds its entry at position 2.
    EXPECT_EQ(kind->DisplayText(2), QStringLiteral("深圳"));
    // The current record's text.
    ds.SetRecNo(3);
    EXPECT_EQ(kind->DisplayText(), QStringLiteral("无"));
}

TEST_F(GridFixture, CheckboxColumnReadsBooleanValues)
{
    TColumnEh *flag = addColumn(QStringLiteral("FLAG"), 30);
    flag->SetCheckboxes(true);
    src.SetDataSet(&ds);
    // Record 1 has FLAG false and record 2 true. The model's row 1 below is record 2 again.
    EXPECT_EQ(flag->CheckboxState(1), Qt::Unchecked);
    EXPECT_EQ(flag->CheckboxState(2), Qt::Checked);
    QAbstractItemModel *m = grid->model();
    EXPECT_EQ(m->data(m->index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // The column's handler decides for a column without a field.
    TColumnEh *select = addColumn(QStringLiteral("_Select"), 30);
    select->SetCheckboxes(true);
    // The handler sees the record number in Row and sets the state for that record alone.
    select->SetOnGetCellParams([](QObject *, bool, TColCellParamsEh *p) {
        p->CheckboxState = p->Row == 3 ? Qt::Checked : Qt::Unchecked;
    });
    TColCellParamsEh params;
    ds.SetRecNo(3);
    // Without a record argument the parameters are filled for the data set's current record before
    // the handler runs, hence the move to record 3 first.
    select->GetColCellParams(false, &params);
    EXPECT_EQ(params.CheckboxState, Qt::Checked);
    EXPECT_EQ(params.Row, 3);
}

TEST_F(GridFixture, ColumnIndexVisibleAndWidthLimits)
{
    TColumnEh *id = addColumn(QStringLiteral("ID"), 50);
    TColumnEh *name = addColumn(QStringLiteral("NAME"), 90);
    TColumnEh *kind = addColumn(QStringLiteral("KIND"), 40);
    src.SetDataSet(&ds);
    show();
    // CellRect takes the column's index in the collection, from 0, and the record number, from 1.
    // Neither counts the indicator or the title row.
    EXPECT_LT(grid->CellRect(0, 1).left(), grid->CellRect(1, 1).left());

    // The order becomes KIND, ID, NAME. Cell (0, 0) then shows record 1's KIND, "1", instead of
    // "K1", and the width of 40 moves along with the column.
    kind->SetIndex(0);
    EXPECT_EQ(grid->Columns()->Items(0), kind);
    EXPECT_EQ(id->Index(), 1);
    EXPECT_EQ(grid->model()->data(grid->model()->index(0, 0)).toString(), QStringLiteral("1"));
    EXPECT_LT(grid->CellRect(0, 1).left(), grid->CellRect(1, 1).left());
    EXPECT_EQ(grid->columnWidth(0), 40);

    // NAME is at index 2 by now. Raw columns count the indicator as 0 and skip hidden columns, so
    // a hidden column has no raw number and -1 is answered.
    name->SetVisible(false);
    EXPECT_TRUE(grid->isColumnHidden(2));
    EXPECT_EQ(grid->DataToRawColumn(2), -1);
    EXPECT_EQ(grid->RawToDataColumn(2), 1);  // indicator, KIND, ID

    // Equal limits leave one possible width: the 120 asked for is cut to 30, and the header
    // section becomes fixed so that the user cannot drag it either.
    id->SetMinWidth(30);
    id->SetMaxWidth(30);
    id->SetWidth(120);
    EXPECT_EQ(id->Width(), 30);
    EXPECT_EQ(grid->columnWidth(1), 30);
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(1), QHeaderView::Fixed);

    // A column can leave in two ways, through the collection or by deleting the object itself.
    // Both must take it out of the collection: first KIND goes, then ID, and NAME remains.
    grid->Columns()->Delete(0);
    EXPECT_EQ(grid->Columns()->Count(), 2);
    EXPECT_EQ(grid->model()->columnCount(), 2);
    delete grid->Columns()->Items(0);
    EXPECT_EQ(grid->Columns()->Count(), 1);
    EXPECT_EQ(grid->Columns()->Items(0), name);
}

TEST_F(GridFixture, FrozenColumnStaysInViewOnHorizontalScroll)
{
    // The columns add up to 60 + 6 * 120 = 780 pixels in a grid 400 wide, which leaves well over
    // 200 pixels to scroll.
    addColumn(QStringLiteral("ID"), 60);
    for (int i = 0; i < 6; ++i)
        addColumn(QStringLiteral("NAME"), 120);
    // Column 0 red, the others blue, so the picture tells them apart.
    src.SetDataSet(&ds);
    grid->OnGetCellParams = [](QObject *, TColumnEh *c, QFont &, QColor &, QColor &bg, TGridDrawState) {
        bg = c->Index() == 0 ? QColor(255, 0, 0) : QColor(0, 0, 255);
    };
    grid->SetFrozenCols(1);
    show();
    ASSERT_TRUE(grid->frozenView()->isVisible());
    const QRect before = grid->CellRect(0, 2);
    ASSERT_FALSE(before.isEmpty());

    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    // The scroll bar counts pixels. An offset above 200 makes sure that column 0, 60 wide, is
    // completely out of the main view; without that the checks below would prove nothing about the
    // frozen view.
    ASSERT_GT(grid->horizontalScrollBar()->value(), 200);
    // The main view's column 0 has scrolled away; the frozen view keeps it.
    EXPECT_LT(grid->visualRect(grid->model()->index(1, 0)).right(), 0);
    // CellRect must answer where the column is seen, in the frozen view, and not where the main
    // view has scrolled it to.
    const QRect after = grid->CellRect(0, 2);
    EXPECT_EQ(after, before);
    const QImage img = grabGrid();
    EXPECT_EQ(img.pixelColor(after.center()), QColor(255, 0, 0));
    // Right of it: a scrolled, non-frozen column.
    EXPECT_EQ(img.pixelColor(after.right() + 20, after.center().y()), QColor(0, 0, 255));
    // The hit test answers the frozen column there.
    EXPECT_EQ(grid->MouseCoord(after.center().x(), after.center().y()).X, 1);

    grid->SetFrozenCols(0);
    EXPECT_FALSE(grid->frozenView()->isVisible());
}

TEST_F(GridFixture, HitTestTitleRowIndicatorAndCells)
{
    addColumn(QStringLiteral("ID"), 60);
    addColumn(QStringLiteral("NAME"), 90);
    src.SetDataSet(&ds);
    show();
    // Taken after show(), since header geometry and cell rectangles are settled only by the
    // layout.
    const QRect title = grid->horizontalHeader()->geometry();
    const QRect indicator = grid->verticalHeader()->geometry();
    const QRect cell = grid->CellRect(1, 3);

    struct Case {
        QPoint at;
        TGridCoord expected;
    };
    // Expected values are raw coordinates: column 0 is the indicator, row 0 the titles, and {-1,
    // -1} means nothing was hit. ID is 60 wide, so 70 pixels into the header lies in NAME, which
    // is raw column 2. The case below the records relies on eight rows leaving space at the bottom
    // of the grid.
    const Case cases[] = {
        {QPoint(title.left() + 70, title.center().y()), {2, 0}},   // title of NAME
        {QPoint(title.left() + 5, title.center().y()), {1, 0}},    // title of ID
        {QPoint(indicator.center().x(), cell.center().y()), {0, 3}},  // indicator of record 3
        {cell.center(), {2, 3}},                                    // NAME of record 3
        {QPoint(cell.center().x(), grid->height() - 25), {-1, -1}},  // below the last record
        {QPoint(grid->width() - 40, cell.center().y()), {-1, -1}},    // right of the last column
    };
    for (const Case &c : cases) {
        const TGridCoord got = grid->MouseCoord(c.at.x(), c.at.y());
        EXPECT_EQ(got.X, c.expected.X) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(got.Y, c.expected.Y) << c.at.x() << "," << c.at.y();
    }

    // Without indicator and titles the first column and first record are 0.
    grid->SetOptions(grid->Options() & ~(dgIndicator | dgTitles));
    QApplication::processEvents();
    // CellRect still counts records from 1 here. Only the coordinates from MouseCoord shift when
    // the indicator and the titles are gone.
    const QRect first = grid->CellRect(0, 1);
    const TGridCoord got = grid->MouseCoord(first.center().x(), first.center().y());
    EXPECT_EQ(got.X, 0);
    EXPECT_EQ(got.Y, 0);
    EXPECT_EQ(grid->ColumnAtGridCol(0), grid->Columns()->Items(0));
}

TEST_F(GridFixture, TitleClicksRaiseEventsAndMarkersArePainted)
{
    addColumn(QStringLiteral("ID"), 60);
    TColumnEh *name = addColumn(QStringLiteral("NAME"), 120);
    name->Title()->SetCaption(QStringLiteral("名称"));
    name->Title()->SetAlignment(Qt::AlignHCenter);
    src.SetDataSet(&ds);
    show();
    QList<TColumnEh *> titleClicks;
    QList<int> buttonCols;
    grid->OnTitleClick = [&](TColumnEh *c) { titleClicks << c; };
    // col is the index in the collection, without the indicator: NAME arrives as 1.
    grid->OnTitleBtnClick = [&](QObject *sender, int col, TColumnEh *c) {
        EXPECT_EQ(sender, grid.get());
        EXPECT_EQ(c, grid->Columns()->Items(col));
        buttonCols << col;
        // A handler that cycles the marker, as a sorting list does.
        c->Title()->SetSortMarker(c->Title()->SortMarker() == smUpEh ? smDownEh : smUpEh);
        // Sorting here changes the model while the header is still handling the mouse click, so
        // the grid has to stand a reset at that point.
        ds.SetSort(c->FieldName() + (c->Title()->SortMarker() == smUpEh ? QStringLiteral(" ASC") : QStringLiteral(" DESC")));
    };
    QHeaderView *header = grid->horizontalHeader();
    // The middle of the section, 60 of its 120 pixels, keeps clear of the borders, where a press
    // would start resizing instead of clicking.
    const QPoint onName(header->sectionViewportPosition(1) + 60, header->height() / 2);

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onName);
    EXPECT_EQ(titleClicks.size(), 1);
    EXPECT_TRUE(buttonCols.isEmpty());  // titles are not buttons yet

    const QImage plain = header->grab().toImage();
    grid->SetTitleButtons(true);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onName);
    // The marker starts as none, so the handler's first call turns it to smUpEh and the second to
    // smDownEh.
    ASSERT_EQ(buttonCols, QList<int>{1});
    EXPECT_EQ(name->Title()->SortMarker(), smUpEh);
    const QImage up = header->grab().toImage();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onName);
    EXPECT_EQ(name->Title()->SortMarker(), smDownEh);
    // The data set was sorted from inside the click; the grid shows it.
    EXPECT_EQ(grid->model()->data(grid->model()->index(0, 1)).toString(), QStringLiteral("Name 8"));
    const QImage down = header->grab().toImage();

    // The marker sits at the right end of the section and differs by kind.
    const int right = header->sectionViewportPosition(1) + header->sectionSize(1);
    // A strip 14 pixels wide that stops 2 pixels short of the section's end. The centred caption
    // stays out of it, so a difference between two pictures comes from the marker.
    auto markerArea = [&](const QImage &img) { return img.copy(right - 16, 0, 14, header->height()); };
    EXPECT_NE(markerArea(plain), markerArea(up));
    EXPECT_NE(markerArea(up), markerArea(down));
    name->Title()->SetSortMarker(smNoneEh);
    // The plain picture was taken before title buttons were switched on, so this also says that a
    // button without a marker looks the same in that strip.
    EXPECT_EQ(markerArea(header->grab().toImage()), markerArea(plain));
    EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("名称"));
}

TEST_F(GridFixture, CellParamsAndDrawEventsSeeThePaintedRecord)
{
    addColumn(QStringLiteral("ID"), 60);
    addColumn(QStringLiteral("NAME"), 100);
    src.SetDataSet(&ds);
    ds.SetRecNo(4);
    show();
    // The spy starts after the move to record 4, so whatever it counts comes from painting.
    QSignalSpy moved(&ds, &TADODataSet::currentChanged);
    QList<int> paramsRecNos;
    bool recordMatched = true;
    // While a cell is painted, the data set stands on that cell's record, so a handler can read
    // the fields directly. Agreement between RecNo, PaintingRecNo and the ID text is gathered in
    // one flag, as the handler runs for many cells.
    grid->OnGetCellParams = [&](QObject *, TColumnEh *, QFont &font, QColor &fontColor, QColor &bg, TGridDrawState) {
        const int recNo = ds.RecNo();
        paramsRecNos << recNo;
        recordMatched &= recNo == grid->PaintingRecNo() &&
                         ds.FieldByName(QStringLiteral("ID"))->AsString() == QStringLiteral("K%1").arg(recNo);
        bg = recNo % 2 == 0 ? QColor(0, 160, 0) : QColor(255, 255, 255);
        fontColor = Qt::black;
        font.setBold(recNo == 1);
    };
    // The draw handler paints a mark in the NAME cells of record 5.
    grid->OnDrawColumnCell = [&](QObject *, const QRect &rect, int dataCol, TColumnEh *column, TGridDrawState) {
        EXPECT_EQ(column, grid->Columns()->Items(dataCol));
        if (dataCol == 1 && ds.RecNo() == 5) {
            grid->Canvas()->SetBrushColor(QColor(200, 0, 200));
            grid->Canvas()->FillRect(rect.adjusted(2, 2, -2, -2));
        }
    };
    const QImage img = grabGrid();
    EXPECT_TRUE(recordMatched);
    EXPECT_TRUE(paramsRecNos.contains(1));
    EXPECT_TRUE(paramsRecNos.contains(8));
    // Painting put the cursor back and said nothing.
    EXPECT_EQ(ds.RecNo(), 4);
    EXPECT_EQ(moved.count(), 0);
    // Outside painting there is no painted record, which -1 stands for.
    EXPECT_EQ(grid->PaintingRecNo(), -1);

    const QRect r2 = grid->CellRect(0, 2), r3 = grid->CellRect(0, 3), r5 = grid->CellRect(1, 5);
    // Points close to the cell's corner show background, not text. Record 2 is even and green,
    // record 3 odd and white.
    EXPECT_EQ(img.pixelColor(r2.left() + 3, r2.top() + 2), QColor(0, 160, 0));
    EXPECT_EQ(img.pixelColor(r3.left() + 3, r3.top() + 2), QColor(255, 255, 255));
    EXPECT_EQ(img.pixelColor(r5.center()), QColor(200, 0, 200));
}

TEST_F(GridFixture, CurrentRecordFollowsClicksAndTheDataSet)
{
    addColumn(QStringLiteral("ID"), 60);
    addColumn(QStringLiteral("NAME"), 100);
    src.SetDataSet(&ds);
    show();
    int recNoAtMouseDown = -1;
    TGridCoord coordAtMouseDown;
    // The grid moves the current record before it raises the event, so a handler already works on
    // the clicked record. That order is checked through recNoAtMouseDown.
    grid->OnMouseDown = [&](QObject *, Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
        EXPECT_EQ(button, Qt::LeftButton);
        recNoAtMouseDown = ds.RecNo();
        coordAtMouseDown = grid->MouseCoord(x, y);
    };
    // cellCentre answers in grid coordinates, but the click is sent to the viewport, which starts
    // right of the indicator and below the titles. Without mapFrom another cell would be hit.
    const QPoint cell = grid->viewport()->mapFrom(grid.get(), cellCentre(1, 3));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(recNoAtMouseDown, 3);
    EXPECT_EQ(coordAtMouseDown.X, 2);
    EXPECT_EQ(coordAtMouseDown.Y, 3);
    // SelectedIndex counts collection columns from 0, so NAME is 1 here while MouseCoord gave 2
    // with the indicator included.
    EXPECT_EQ(grid->SelectedIndex(), 1);
    EXPECT_EQ(grid->SelectedField()->FieldName(), QStringLiteral("NAME"));

    ds.SetRecNo(6);
    EXPECT_EQ(grid->currentIndex().row(), 5);
    ds.Last();
    EXPECT_EQ(grid->currentIndex().row(), 7);

    // Keys move the record too.
    QTest::keyClick(grid.get(), Qt::Key_Up);
    EXPECT_EQ(ds.RecNo(), 7);

    // A deleted record: the grid shows one row less and follows the data set.
    ASSERT_TRUE(ds.Delete());
    EXPECT_EQ(grid->model()->rowCount(), 7);
    // Compared with the data set's own position, as it is the data set that decides which record
    // is current after a deletion.
    EXPECT_EQ(grid->currentIndex().row(), ds.RecNo() - 1);
}

TEST_F(GridFixture, DoubleClickKeyDownAndPopupMenu)
{
    addColumn(QStringLiteral("ID"), 60);
    src.SetDataSet(&ds);
    show();
    int dbl = 0;
    TGridCoord at;
    // The event carries no position, so the handler asks MousePos, whose grid coordinates
    // MouseCoord takes as they are. Double clicks on a title raise the same event and give row 0.
    grid->OnDblClick = [&](QObject *) {
        ++dbl;
        at = grid->MouseCoord(grid->MousePos().x(), grid->MousePos().y());
    };
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->viewport()->mapFrom(grid.get(), cellCentre(0, 2)));
    EXPECT_EQ(dbl, 1);
    EXPECT_EQ(at.Y, 2);
    QHeaderView *header = grid->horizontalHeader();
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, QPoint(20, header->height() / 2));
    EXPECT_EQ(dbl, 2);
    EXPECT_EQ(at.Y, 0);

    QList<int> keys;
    // key is passed by reference and is read again after the handler: 0 stops the grid from acting
    // on it. Ctrl+Down is recorded and then swallowed, so the record stays at 2, while plain Down
    // moves on to 3.
    grid->OnKeyDown = [&](QObject *, int &key, Qt::KeyboardModifiers mods) {
        if (key != Qt::Key_Control)  // modifier keys arrive on their own too
            keys << key;
        if (key == Qt::Key_Down && (mods & Qt::ControlModifier))
            key = 0;  // swallowed
    };
    ds.SetRecNo(2);
    QTest::keyClick(grid.get(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(ds.RecNo(), 2);
    QTest::keyClick(grid.get(), Qt::Key_Down);
    EXPECT_EQ(ds.RecNo(), 3);
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    // Qt's item views copy the current cell on this shortcut by themselves, so the grid has to
    // hold that back. The handler still sees the key.
    QTest::keyClick(grid.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));  // the grid copies nothing itself
    EXPECT_EQ(keys, (QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_C}));

    TPopupMenu menu;
    int popups = 0;
    menu.SetOnPopup([&](QObject *) { ++popups; });
    grid->SetPopupMenu(&menu);
    EXPECT_EQ(popupMenuOf(grid.get()), &menu);
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(10, 10), grid->mapToGlobal(QPoint(10, 10)));
    // The event is delivered before sendEvent returns, and the menu opens without waiting for a
    // choice, so the count can be checked at once and the menu closed by the test.
    QApplication::sendEvent(grid->viewport(), &ev);
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(menu.PopupComponent(), grid.get());
    menu.close();
}

TEST_F(GridFixture, ClosedOrMissingDataSetShowsNoRows)
{
    // The column is the test's own, so it outlives every change of the data set below and only the
    // rows come and go.
    addColumn(QStringLiteral("ID"), 60);
    EXPECT_EQ(grid->model()->rowCount(), 0);
    src.SetDataSet(&ds);
    EXPECT_EQ(grid->model()->rowCount(), 8);
    ds.Close();
    EXPECT_EQ(grid->model()->rowCount(), 0);
    EXPECT_EQ(grid->Columns()->Items(0)->DisplayText(1), QString());
    ds.Open();
    EXPECT_EQ(grid->model()->rowCount(), 8);
    src.SetDataSet(nullptr);
    EXPECT_EQ(grid->model()->rowCount(), 0);
    // Painting must also work with a column present and no data set behind it.
    show();
    EXPECT_FALSE(grabGrid().isNull());
}

TEST_F(GridFixture, AutoFitSharesTheClientWidthAmongFittingColumns)
{
    TColumnEh *id = addColumn(QStringLiteral("ID"), 50);
    TColumnEh *name = addColumn(QStringLiteral("NAME"), 100);
    TColumnEh *kind = addColumn(QStringLiteral("KIND"), 100);
    // ID is left out of the sharing and KIND stops at 120. With a client width of 370, for
    // example, NAME would get 370 - 50 - 120 = 200.
    id->SetAutoFitColWidth(false);
    kind->SetMaxWidth(120);
    src.SetDataSet(&ds);
    grid->SetAutoFitColWidths(true);
    show();
    const int client = grid->viewport()->width();
    // ID keeps its width; NAME takes what KIND's limit leaves over.
    EXPECT_EQ(grid->columnWidth(0), 50);
    EXPECT_EQ(grid->columnWidth(2), 120);
    // The sum must match to the pixel: one too many would bring up a horizontal scroll bar, one
    // too few would leave a gap.
    EXPECT_EQ(grid->columnWidth(0) + grid->columnWidth(1) + grid->columnWidth(2), client);
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
    // The design widths stay; switching fitting off brings them back.
    EXPECT_EQ(name->Width(), 100);
    grid->SetAutoFitColWidths(false);
    EXPECT_EQ(grid->columnWidth(1), 100);
}

TEST_F(GridFixture, WithoutDefaultDrawingOnlyTheHandlerPaints)
{
    addColumn(QStringLiteral("NAME"), 120);
    src.SetDataSet(&ds);
    // With the lines off, no line colour can turn up among the pixels compared below.
    grid->SetOptions(grid->Options() & ~(dgColLines | dgRowLines));
    show();
    grid->SetDefaultDrawing(false);
    grid->OnDrawColumnCell = [&](QObject *, const QRect &rect, int, TColumnEh *, TGridDrawState) {
        grid->Canvas()->SetBrushColor(QColor(10, 20, 30));
        grid->Canvas()->FillRect(rect);
    };
    const QImage img = grabGrid();
    const QRect r = grid->CellRect(0, 3);
    // Every pixel of the cell is the handler's: no default text drawn.
    bool uniform = true;
    // Both bounds are inclusive, because QRect's right() and bottom() name the last pixel inside
    // the rectangle.
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            uniform &= img.pixelColor(x, y) == QColor(10, 20, 30);
    EXPECT_TRUE(uniform);
}

TEST_F(GridFixture, SortAndHiddenFieldsReachTheGrid)
{
    RecordsetPtr rs = makeRows(5);
    rs->addField(QStringLiteral("SECRET"), FieldType::WString, 10, 0, 0, FieldAttr::Hidden);
    ds.setRecordset(rs);
    src.SetDataSet(&ds);
    // Default columns leave out the hidden field.
    ASSERT_EQ(grid->Columns()->Count(), 4);
    EXPECT_EQ(grid->Columns()->FindColumnByName(QStringLiteral("SECRET")), nullptr);

    ds.SetRecNo(2);  // K2
    // The order becomes K5, K4, K3, K2, K1. The position changes from 2 to 4 because the record is
    // kept, not the row number.
    ds.SetSort(QStringLiteral("ID DESC"));
    QAbstractItemModel *m = grid->model();
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), QStringLiteral("K5"));
    // The same record stays current, now in row 4.
    EXPECT_EQ(ds.RecNo(), 4);
    EXPECT_EQ(grid->currentIndex().row(), 3);
    EXPECT_EQ(grid->SelectedField()->AsString(), QStringLiteral("K2"));
}

TEST_F(GridFixture, ResetsKeepTheFocusedColumn)
{
    src.SetDataSet(&ds);
    show();
    // Default columns (rebuilt from the fields on a new recordset) and
    // customised ones.
    for (bool customised : {false, true}) {
        SCOPED_TRACE(customised);
        if (customised) {
            grid->Columns()->Clear();
            addColumn(QStringLiteral("ID"));
            addColumn(QStringLiteral("NAME"));
            addColumn(QStringLiteral("KIND"));
        }
        ds.SetRecNo(3);
        // Index 2 is KIND in both passes: the fields begin with ID, NAME, KIND and the customised
        // columns are added in that order.
        grid->SetSelectedIndex(2);
        ASSERT_EQ(grid->SelectedIndex(), 2);
        // Each step makes the grid reset its model in another way, and Qt's views drop their
        // current index on a reset. The grid has to restore the focus itself, and with default
        // columns it cannot rely on the old column object for that.
        struct Step {
            const char *what;
            std::function<void()> run;
        } steps[] = {
            {"sort", [&] { ds.SetSort(QStringLiteral("NAME DESC")); }},
            {"new recordset", [&] { ds.setRecordset(makeRows(8)); }},
            {"close and open", [&] {
                 ds.Close();
                 ds.Open();
             }},
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.what);
            s.run();
            QApplication::processEvents();
            EXPECT_EQ(grid->SelectedIndex(), 2);
            EXPECT_EQ(grid->SelectedField()->FieldName(), QStringLiteral("KIND"));
        }
    }
    // A column put in front: the focus stays on its column, now one further.
    TColumnEh *front = addColumn(QStringLiteral("FLAG"));
    front->SetIndex(0);
    QApplication::processEvents();
    EXPECT_EQ(grid->SelectedIndex(), 3);
    EXPECT_EQ(grid->SelectedField()->FieldName(), QStringLiteral("KIND"));
    // The focused column removed: the nearest visible one at its place.
    grid->Columns()->Delete(3);
    ds.SetSort(QString());
    QApplication::processEvents();
    // Deleting KIND leaves FLAG, ID, NAME. Index 3 no longer exists, so the focus falls to the
    // last column, 2.
    EXPECT_EQ(grid->SelectedIndex(), 2);
}

TEST_F(GridFixture, HidingTheFocusedColumnMovesTheFocusToTheNearestVisible)
{
    for (const char *f : {"ID", "NAME", "KIND", "FLAG"})
        addColumn(QString::fromLatin1(f), 60);
    src.SetDataSet(&ds);
    show();
    ds.SetRecNo(4);
    // Columns are hidden one by one in the listed order, and the focus may move at each step. For
    // {2, {2, 3, 1}, 0}, hiding 2 is a tie that goes to 3, hiding 3 leaves 1 as the nearest, and
    // hiding 1 leaves 0. For {1, {2, 1}, 0}, hiding 2 moves nothing; hiding 1 then finds 0 one
    // step away and 3 two steps away.
    struct Case {
        int focused;
        QList<int> hidden;
        int expected;
    } cases[] = {
        {1, {1}, 2},        // the next one on a tie
        {3, {3}, 2},        // the last: the one before
        {1, {2, 1}, 0},     // nearer on the left
        {2, {2, 3, 1}, 0},  // only the first is left
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.focused);
        // Columns hidden by the previous case must be visible again before the focus is set, as a
        // hidden column does not take it.
        for (int i = 0; i < 4; ++i)
            grid->Columns()->Items(i)->SetVisible(true);
        grid->SetSelectedIndex(c.focused);
        ASSERT_EQ(grid->SelectedIndex(), c.focused);
        for (int h : c.hidden)
            grid->Columns()->Items(h)->SetVisible(false);
        EXPECT_EQ(grid->SelectedIndex(), c.expected);
        // Moving the focus sideways must not move the current record.
        EXPECT_EQ(ds.RecNo(), 4);
    }
    // A hidden column cannot take the focus.
    grid->SetSelectedIndex(3);
    // After the last case only column 0 is visible, so the request for column 3 is ignored and the
    // focus stays.
    EXPECT_EQ(grid->SelectedIndex(), 0);
}

TEST(GridCellGeometry, CheckBoxIsCentredOrTakesTheSmallerExtentOfTheCell)
{
    // The box measures 13 by 13 at most. The expected offsets are half the cell less half the box,
    // each half rounded down on its own: for a width of 30 that is 15 - 6 = 9, whereas (30 - 13) /
    // 2 would give 8. For the cell 8 wide the box shrinks to 8, and 4 - 4 = 0 puts it at the
    // cell's left edge.
    const struct {
        QRect cell;
        QRect box;
    } cases[] = {
        {QRect(0, 0, 30, 20), QRect(9, 4, 13, 13)},     // centred both ways
        {QRect(0, 0, 13, 13), QRect(0, 0, 13, 13)},     // exactly the box
        {QRect(10, 5, 8, 20), QRect(10, 9, 8, 13)},     // too narrow: the cell's width
        {QRect(0, 0, 40, 10), QRect(14, 0, 13, 10)},    // too low: the cell's height
        {QRect(100, 50, 31, 21), QRect(109, 54, 13, 13)},  // odd sizes round down
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4").arg(c.cell.x()).arg(c.cell.y()).arg(c.cell.width()).arg(c.cell.height()).toStdString());
        EXPECT_EQ(checkBoxRect(c.cell), c.box);
        EXPECT_TRUE(c.cell.contains(checkBoxRect(c.cell)));
    }
}

TEST(GridCellGeometry, HorizontalPartKeepsOneHorizontalAlignment)
{
    // The result is a single flag: vertical flags are dropped, right wins over centre when both
    // are set, and left is the answer for justified text or when no horizontal flag is given.
    // Qt::AlignCenter combines both centre flags, so only its horizontal half remains.
    const struct {
        Qt::Alignment in;
        Qt::Alignment out;
    } cases[] = {
        {Qt::AlignLeft, Qt::AlignLeft},
        {Qt::AlignRight | Qt::AlignVCenter, Qt::AlignRight},
        {Qt::AlignHCenter | Qt::AlignTop, Qt::AlignHCenter},
        {Qt::AlignCenter, Qt::AlignHCenter},
        {Qt::AlignJustify, Qt::AlignLeft},
        {Qt::AlignBottom, Qt::AlignLeft},
        {Qt::AlignRight | Qt::AlignHCenter, Qt::AlignRight},
    };
    for (const auto &c : cases)
        EXPECT_EQ(horizontalPart(c.in), c.out) << int(c.in);
}
