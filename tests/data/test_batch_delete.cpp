// Deleting many rows by bookmark in one step: the same rows remain, in the
// same order, with the cursor where deleting them one by one leaves it, in
// the view itself, in a sorted view and in clones; read-only views refuse;
// the data set signals once.

#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kt;

namespace {

// T repeats every seven rows, so a sort on T alone has many ties; the sorted case adds N to settle
// them.
RecordsetPtr numbers(int n)
{
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("N"), FieldType::Integer);
    rs->addField(QStringLiteral("T"), FieldType::WString, 10);
    for (int i = 1; i <= n; ++i)
        rs->appendRow({i, QStringLiteral("t%1").arg(i % 7)});
    return rs;
}

// Reads by position, counted from 1, so the result follows the current sort of the view.
QList<qint64> column(const RecordsetPtr &rs)
{
    QList<qint64> out;
    for (int p = 1; p <= rs->recordCount(); ++p)
        out << rs->valueAt(p, 0).toInt();
    return out;
}

}  // namespace

TEST(BatchDelete, SameResultAsDeletingOneByOne)
{
    const int n = 3000;
    struct Case {
        const char *name;
        const char *sort;
        // This is a position in the view after sorting, not a value of N.
        int cursor;                           // position before the delete
        // Choosing rows by value dooms the same ones whatever the sort order.
        std::function<bool(int)> doomed;      // by value N
    } cases[] = {
        {"every third, cursor kept", "", 10, [](int v) { return v % 3 == 0; }},
        {"cursor on a deleted row", "", 9, [](int v) { return v % 3 == 0; }},
        {"a run at the end, cursor inside it", "", n - 1, [](int v) { return v > n - 50; }},
        {"everything", "", 1, [](int) { return true; }},
        {"nothing", "", 5, [](int) { return false; }},
        {"sorted view, cursor on a deleted row", "T DESC, N", 100, [](int v) { return v % 2 == 0; }},
        {"more than half, compacted", "", 2000, [](int v) { return v % 5 != 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordsetPtr batch = numbers(n), single = numbers(n);
        // The clone is taken before the sort is set, so it stays in the order of appending and can
        // be compared with an unsorted set later.
        RecordsetPtr batchClone = batch->clone();
        for (const RecordsetPtr &rs : {batch, single}) {
            if (*c.sort) {
                ASSERT_TRUE(rs->setSort(QString::fromLatin1(c.sort)));
            }
            ASSERT_TRUE(rs->setAbsolutePosition(c.cursor));
        }
        // Bookmarks are gathered before anything is deleted, since positions shift with each
        // delete while bookmarks keep naming the same row. Both sets were filled alike, so
        // bookmarks taken from one also fit the other.
        std::vector<qint64> bookmarks;
        for (int p = 1; p <= batch->recordCount(); ++p)
            if (c.doomed(int(batch->valueAt(p, 0).toInt())))
                bookmarks.push_back(batch->bookmarkAt(p));
        // One by one, keeping the cursor as a data set walk would see it.
        const qint64 cursorRow = single->bookmark();
        bool cursorGone = false;
        for (qint64 bm : bookmarks) {
            cursorGone = cursorGone || bm == cursorRow;
            ASSERT_TRUE(single->deleteBookmark(bm));
        }
        EXPECT_EQ(batch->deleteBookmarks(bookmarks), int(bookmarks.size()));
        EXPECT_EQ(column(batch), column(single));
        // The set emptied row by row supplies the expected cursor. In the first case the cursor is
        // on 10 and rows 3, 6 and 9 before it go, so it ends at position 7.
        EXPECT_EQ(batch->absolutePosition(), single->absolutePosition());
        EXPECT_EQ(batch->bookmark(), single->bookmark());
        // When the cursor's own row survives, it must still be the current one, whatever its new
        // position.
        if (!cursorGone && batch->recordCount() > 0) {
            EXPECT_EQ(batch->bookmark(), cursorRow);
        }
        // A clone made before sees the same rows in the order of appending.
        RecordsetPtr fresh = numbers(n);
        std::vector<qint64> all;
        for (qint64 bm : bookmarks)
            all.push_back(bm);
        // The same bookmarks are applied to an unsorted set, which gives the expected content of
        // the clone.
        fresh->deleteBookmarks(all);
        EXPECT_EQ(column(batchClone), column(fresh));
    }
}

TEST(BatchDelete, SkipsUnknownAndDeletedRowsAndRefusesReadOnlyViews)
{
    RecordsetPtr rs = numbers(10);
    // The repeated 2 counts once, and -1 and 99 name no row, so the answer is 2: rows actually
    // removed, not bookmarks passed.
    EXPECT_EQ(rs->deleteBookmarks({2, 2, -1, 99, 4}), 2);
    EXPECT_EQ(rs->deleteBookmarks({2, 4}), 0);
    EXPECT_EQ(rs->recordCount(), 8);
    RecordsetPtr ro = rs->clone(Recordset::LockType::ReadOnly);
    // These two rows do exist, so the zero comes from the lock type and not from unknown
    // bookmarks.
    EXPECT_EQ(ro->deleteBookmarks({0, 1}), 0);
    EXPECT_EQ(rs->recordCount(), 8);
    EXPECT_EQ(rs->deleteBookmarks({}), 0);
}

TEST(BatchDelete, DataSetSignalsOnceAndStandsOnARecord)
{
    TADODataSet ds;
    ds.setRecordset(numbers(20));
    ds.SetRecNo(20);
    // A plain counter, fed by the lambda connected below, that can be reset between the two halves
    // of the test.
    struct Count {
        int n = 0;
        int count() const { return n; }
        void clear() { n = 0; }
    } data;
    QObject::connect(&ds, &TADODataSet::dataChanged, [&data] { ++data.n; });
    std::vector<qint64> tail;
    // Records 15 to 20 are the last six, and the cursor stands on 20, so no later record is left
    // to move to.
    for (int p = 15; p <= 20; ++p)
        tail.push_back(ds.Recordset()->bookmarkAt(p));
    EXPECT_EQ(ds.DeleteBookmarks(tail), 6);
    EXPECT_EQ(data.count(), 1);
    EXPECT_EQ(ds.RecordCount(), 14);
    EXPECT_EQ(ds.RecNo(), 14) << "the new last record, as after deleting the last one";
    EXPECT_FALSE(ds.Eof());

    // Suspended: one signal at the end, none before.
    data.clear();
    // The delete itself takes effect at once and answers 1; only the signal waits for
    // EnableControls.
    ds.DisableControls();
    EXPECT_EQ(ds.DeleteBookmarks({ds.Recordset()->bookmarkAt(1)}), 1);
    EXPECT_EQ(data.count(), 0);
    ds.EnableControls();
    EXPECT_EQ(data.count(), 1);

    // 20 less 6 less 1 leaves 13 records, which are all removed in one call.
    std::vector<qint64> rest;
    for (int p = 1; p <= ds.RecordCount(); ++p)
        rest.push_back(ds.Recordset()->bookmarkAt(p));
    EXPECT_EQ(ds.DeleteBookmarks(rest), 13);
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Bof() && ds.Eof());
    // The bookmarks are now stale. Using them again must be harmless and remove nothing.
    EXPECT_EQ(ds.DeleteBookmarks(rest), 0);
}
