#pragma once
// Recordset: an in-memory table of typed fields with cursors, in the manner
// of an ADO client-side recordset. It is what the rowset codec reads into,
// what the server fills from a query and what a data set shows.
//
// Storage and views
// -----------------
// The rows live in one shared row store; a Recordset is a *view* on it. A
// clone is another view on the same store, so clones never copy rows.
//
//   store: one column per field, kept compactly: numbers, dates, booleans
//          and currency as 8-byte payloads, text (and decimal text) in one
//          UTF-16 arena per column with a 32-bit offset and length per
//          row, NULL as a bit; a column whose values do not fit its type
//          falls back to Variants so that nothing is lost. Rows are
//          identified by a row id (0-based, assigned in order of appending,
//          never reused). Deleting a row only marks it and appends its id to
//          the store's delete log.
//   view:  the visible row ids in order (after filter and sort), the inverse
//          map row id -> slot, a Fenwick tree counting live slots, and the
//          cursor (a slot). A view catches up with the store's delete log
//          lazily on its next access, O(log n) per deleted row.
//
// Invariants: a row id is never reused; a deleted row is visible in no view;
// positions (1-based) count live rows of the view only; a bookmark is the
// row id and stays valid across sorts, filters and clones of the same store.
//
// Costs (n rows, f fields): appendRow O(f) amortised; value access O(1)
// (O(log n) by position once rows were deleted); moveNext/movePrevious and
// setAbsolutePosition O(log n) (O(1) while nothing is deleted); setSort
// O(n log n), stable; setFilter O(n); clone O(n) for its order vector;
// deleteCurrent O(log n) per view, deleteBookmarks O(k log n) for k rows;
// find() O(1) amortised through a hash index built lazily per key-field
// list (O(n) to build, dropped when the order or the values change; its
// probe and eviction costs are in LocateIndex.h). Memory for 1,000,000 rows
// of five fields (three short texts, two integers): roughly 100 MB
// including one view.
//
// Units: this one holds the views and the cursor; the row store is in
// RowStore, the filter and sort language (parser and evaluation) in
// RecordsetFilter, the locate index in LocateIndex.
//
// Deleting the current row moves the cursor to the next row, or to the new
// last row when the deleted row was the last (as a data set does); a view
// whose current row was deleted by another clone behaves the same on its
// next access.
//
// Not supported: pending changes and batch updates (a delete is final),
// hierarchical (chaptered) rowsets, Find with criteria text, indexes other
// than the internal locate index, asynchronous fetching, thread safety (one
// thread owns a store and all its views).

#include "ktdata_export.h"
#include "platform/core/Variant.h"
#include "platform/data/FieldTypes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <vector>

namespace kt {

struct RowStore;
struct RecordsetView;

class KTDATA_EXPORT Recordset {
public:
    // ADO's special positions, answered by absolutePosition().
    enum : int { PosUnknown = -1, PosBOF = -2, PosEOF = -3 };
    enum class LockType { ReadOnly, Optimistic };

    Recordset();
    ~Recordset();
    Recordset(const Recordset &) = delete;
    Recordset &operator=(const Recordset &) = delete;

    static RecordsetPtr create() { return std::make_shared<Recordset>(); }

    // ---- building (writers, the codec, the server) ----
    // Adds a field and answers its index; existing rows get NULL in it.
    int addField(const FieldInfo &info);
    int addField(const QString &name, FieldType type, int definedSize = 0, int precision = 0,
                 int numericScale = 0, unsigned attributes = FieldAttr::MayBeNull | FieldAttr::IsNullable);
    void reserve(int rows);
    // Appends one row; missing trailing values are NULL, surplus ones are
    // ignored. Values are converted to the field's type where that is exact
    // (text "12" into an Integer field); a value that does not fit switches
    // that column to Variant storage, so nothing is lost. The new row is
    // visible in every view without a filter or sort; views with either
    // show it after their next setFilter/setSort (or placeRows). Answers the
    // row id.
    int appendRow(const QList<Variant> &values);
    // Replaces one value of the current row; false at BOF/EOF, on a
    // read-only view or for a bad field index.
    bool setValue(int field, const Variant &value);

    // ---- fields ----
    const QList<FieldInfo> &fields() const;
    int fieldCount() const;
    // Case-insensitive, as ADO matches field names; -1 when absent.
    int fieldIndex(const QString &name) const;
    const FieldInfo &field(int index) const;

    // ---- rows and cursor ----
    int recordCount() const;  // live rows of this view
    // 1-based position of the current row, or PosBOF / PosEOF (PosUnknown
    // never: an empty view answers PosEOF).
    int absolutePosition() const;
    // 1..recordCount() moves there; PosBOF/PosEOF and out-of-range values
    // move before the first / after the last row. False when out of range.
    bool setAbsolutePosition(int position);
    bool bof() const;
    bool eof() const;
    void moveFirst();
    void moveLast();
    void moveNext();      // from BOF: to the first row; at EOF: stays
    void movePrevious();  // from EOF: to the last row; at BOF: stays

    // Current row's value; Empty at BOF/EOF or for a bad index.
    Variant value(int field) const;
    Variant value(const QString &fieldName) const;
    bool isNull(int field) const;
    // Any row of the view by 1-based position, without moving the cursor.
    Variant valueAt(int position, int field) const;
    QString textAt(int position, int field) const;  // value as text, NULL as ""

    // Bookmark of the current row (its row id), -1 at BOF/EOF. setBookmark
    // answers false (cursor unchanged) when the row was deleted or is not in
    // this view.
    qint64 bookmark() const;
    bool setBookmark(qint64 bookmark);
    qint64 bookmarkAt(int position) const;

    // ---- filter and sort (ADO syntax) ----
    // Filter: "Field op value" with op one of = <> < > <= >= LIKE, joined by
    // AND / OR, parentheses; values: numbers, 'text' ('' for a quote),
    // #date# (yyyy-mm-dd [hh:mm:ss] or m/d/yyyy), NULL (= NULL, <> NULL).
    // LIKE takes * or % as a wildcard at the start and/or end. Field names
    // may be [bracketed]. Text compares case-insensitively, as ADO does. An
    // empty text clears the filter. On an error the filter is unchanged and
    // false is answered with the reason in *error. The cursor goes to the
    // first row.
    bool setFilter(const QString &filter, QString *error = nullptr);
    QString filter() const;
    // Sort: "A ASC, B DESC" (ASC is the default), several keys, stable;
    // NULLs first in ascending order; text case-insensitive: a text column
    // of plain ASCII by code point, any other in the zh_CN collation (pinyin
    // order, by sort keys computed once per sort). An empty text
    // restores the order of appending. The current row stays current.
    bool setSort(const QString &sort, QString *error = nullptr);
    QString sort() const;
    // Rows appended to the store or changed since this view's filter and
    // sort were applied (given by bookmark) take their place in it: a row
    // the filter now takes comes in, one it no longer takes leaves, one
    // whose sort keys changed moves; the other rows keep their order and
    // the current row stays current (a current row that leaves puts the
    // cursor at EOF). Without filter and sort nothing moves (appended rows
    // show anyway). O(n) plus O(k log n) comparisons for k rows, where
    // setFilter and setSort again would cost O(n) and O(n log n); a view
    // sorted by text beyond ASCII (collated) is sorted again.
    void placeRows(const std::vector<qint64> &bookmarks);

    // ---- clones and deletes ----
    // A new view on the same rows, without filter or sort, on its first row.
    RecordsetPtr clone(LockType lock = LockType::ReadOnly) const;
    bool readOnly() const;
    // Deletes the current row from the shared store (seen by every clone).
    // False at BOF/EOF or on a read-only view.
    bool deleteCurrent();
    // Same for a row given by its bookmark.
    bool deleteBookmark(qint64 bookmark);
    // Deletes many rows at once, given by their bookmarks: O(k log n) for
    // k rows, where k calls of deleteBookmark would also pay k cursor
    // moves and k notifications upstream. Bookmarks of deleted or unknown
    // rows are skipped. The cursor ends where deleting the rows one by one
    // would leave it. Answers the number of rows deleted; 0 on a read-only
    // view.
    int deleteBookmarks(const std::vector<qint64> &bookmarks);

    // ---- locate ----
    // 1-based position of the first row (in this view's order) whose key
    // fields equal the values (one value per field), or 0. Numbers compare
    // by value across kinds; text equal, or equal ignoring case, or (with
    // partialKey) starting with the value. Exact and case-insensitive keys
    // use a hash index built on first use for that field list; partial
    // keys scan.
    int find(const QList<int> &fields, const QList<Variant> &values, bool caseInsensitive = false,
             bool partialKey = false) const;

    // Changes whenever rows are appended, deleted or values set, in any view
    // of the store; observers compare it to notice changes made elsewhere.
    quint64 storeGeneration() const;

    // ---- cells read in bulk ----
    // How a reader of many cells (the keys of a whole list) may take one
    // field's cells without a Variant each: as integers, as texts, or, for
    // any other type or storage, only through valueAt.
    enum class CellForm : quint8 { Other, Integer, Text };
    CellForm cellForm(int field) const;
    // One cell of an Integer or Text field. A text points into the store
    // and stays valid until the store changes: length characters, Latin-1
    // bytes when latin1, else UTF-16 units.
    struct Cell {
        qint64 integer = 0;
        const void *text = nullptr;
        qint32 length = 0;
        bool latin1 = false;
        bool null = true;
    };
    // The cells of a field of form Integer or Text at the view's positions
    // first..first + count - 1 (1-based, within 1..recordCount()), in view
    // order, into out[0..count). It only reads: several threads may read
    // one view at once while nothing changes the store or any of its views
    // and this view has caught up (any other call on it since the last
    // change, recordCount() say, does that). O(count), O(count log n) once
    // rows were deleted.
    void cellsAt(int field, int first, int count, Cell *out) const;

private:
    friend struct RecordsetAccess;
    explicit Recordset(std::shared_ptr<RowStore> store, LockType lock);

    std::shared_ptr<RowStore> m_store;
    std::unique_ptr<RecordsetView> m_view;
};

}  // namespace kt
