// Dragging a column by its title: with column resizing on (as in the class
// library's grid, where resizable columns can also be moved) the column
// moves in the collection, the cells follow it, the header's own order stays
// that of the collection, and the grid reports the user's edit; without
// column resizing titles do not move. Resizing a border is reported too;
// changes made by code are not.
#include "platform/grid/DBGridEh.h"
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

#include <QApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kt;

namespace {

struct ColumnDrag : ::testing::Test {
    TADODataSet ds;
    TDataSource src;
    TDBGridEh grid;

    void SetUp() override
    {
        RecordsetPtr rs = Recordset::create();
        rs->addField(QStringLiteral("A"), FieldType::WString, 10);
        rs->addField(QStringLiteral("B"), FieldType::WString, 10);
        rs->addField(QStringLiteral("C"), FieldType::WString, 10);
        for (int i = 1; i <= 3; ++i)
            rs->appendRow({QStringLiteral("a%1").arg(i), QStringLiteral("b%1").arg(i), QStringLiteral("c%1").arg(i)});
        ds.setRecordset(rs);
        src.SetDataSet(&ds);
        for (const char *f : {"A", "B", "C"}) {
            TColumnEh *c = grid.Columns()->Add();
            c->SetFieldName(QString::fromLatin1(f));
            c->SetWidth(70);
        }
        grid.SetDataSource(&src);
        grid.SetOptions(dgTitles | dgIndicator | dgColumnResize);
        grid.resize(400, 200);
        grid.show();
        QApplication::processEvents();
    }
    QString order() const
    {
        QString s;
        for (int i = 0; i < grid.Columns()->Count(); ++i)
            s += grid.Columns()->Items(i)->FieldName();
        return s;
    }
};

TEST_F(ColumnDrag, ATitleDraggedToAnotherPlaceMovesItsColumn)
{
    QSignalSpy edited(&grid, &TDBGridEh::columnLayoutEdited);
    QHeaderView *h = grid.horizontalHeader();
    ASSERT_TRUE(h->sectionsMovable());
    h->moveSection(2, 0);  // C to the front
    EXPECT_EQ(order(), QStringLiteral("CAB"));
    EXPECT_EQ(grid.Columns()->FindColumnByName(QStringLiteral("C"))->Index(), 0);
    // The header's order is the collection's again; the cells follow.
    for (int i = 0; i < h->count(); ++i)
        EXPECT_EQ(h->logicalIndex(i), i);
    EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("C"));
    EXPECT_EQ(grid.model()->data(grid.model()->index(0, 0)).toString(), QStringLiteral("c1"));
    EXPECT_EQ(edited.count(), 1);
    // A border dragged: the column's width, reported.
    h->resizeSection(1, 111);
    EXPECT_EQ(grid.Columns()->FindColumnByName(QStringLiteral("A"))->Width(), 111);
    EXPECT_EQ(edited.count(), 2);
    // Changes by code are the code's own business.
    grid.Columns()->Move(0, 2);
    grid.Columns()->Items(0)->SetWidth(50);
    EXPECT_EQ(order(), QStringLiteral("ABC"));
    EXPECT_EQ(edited.count(), 2);
}

TEST_F(ColumnDrag, WithoutColumnResizingTitlesStayWhereTheyAre)
{
    grid.SetOptions(dgTitles | dgIndicator);
    EXPECT_FALSE(grid.horizontalHeader()->sectionsMovable());
}

}  // namespace
