#include "platform/data/Recordset.h"

#include "platform/data/LocateIndex.h"
#include "platform/data/RecordsetFilter.h"
#include "platform/data/RecordsetInternal.h"
#include "platform/data/RecordsetSort.h"
#include "platform/data/TextCollation.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace kt {

namespace {

// Not in the view: the same mark as the locate index reads in the row id ->
// slot map.
constexpr quint32 kNone = kNoRow;

}  // namespace

// ---------------------------------------------------------------------------
// The view

struct RecordsetView {
    // BOF and EOF_ are real cursor states apart from any row. slot has a meaning only in state
    // Row.
    enum class Cur : quint8 { BOF, Row, EOF_ };

    // The view's order. While `identity` holds, slot s is row id s for
    // every s < idCount and both arrays are empty: a recordset without
    // filter, sort or deleted rows (a fresh load) costs no memory per row
    // and its first bind builds nothing. The first need for real arrays (a
    // sort, a filter, a delete among the rows, a locate index, a compaction)
    // materializes them once; they are kept from then on.
    std::vector<quint32> order;  // row ids, view order
    std::vector<quint32> inv;    // row id -> slot, kNone when not in the view
    bool identity = false;
    quint32 idCount = 0;
    std::vector<qint32> bit;     // Fenwick tree of live slots; empty while dead == 0
    // Slots in order whose row has been deleted. They stay in place until compact() or rebuild(),
    // so slot numbers do not shift with each deletion.
    quint32 dead = 0;
    // Entries of the store's deleteLog before this index are already reflected in bit and dead.
    size_t logApplied = 0;
    // Row ids below this were considered when order was filled. With a filter or sort it advances
    // only in rebuild(), so rows appended later stay out until then.
    quint32 coveredRows = 0;
    // Raised by rebuild() and handed to the locate indexes, which count as stale once it differs
    // from the value they were built with.
    quint64 orderGen = 1;
    Cur cur = Cur::BOF;
    quint32 slot = 0;
    bool readOnly = false;
    QString filterText, sortText;
    std::unique_ptr<RecordFilter> filter;
    std::vector<SortKey> sortKeys;
    LocateIndexCache indexes;

    quint32 slotCount() const { return identity ? idCount : quint32(order.size()); }
    quint32 live() const { return slotCount() - dead; }
    quint32 rowAt(quint32 s) const { return identity ? s : order[s]; }
    quint32 slotOfRow(quint32 r) const
    {
        if (identity)
            return r < idCount ? r : kNone;
        return r < inv.size() ? inv[r] : kNone;
    }
    void materialize()
    {
        if (!identity)
            return;
        order.resize(idCount);
        inv.resize(idCount);
        for (quint32 s = 0; s < idCount; ++s)
            order[s] = inv[s] = s;
        identity = false;
        idCount = 0;
    }

    void buildBit(const RowStore &st)
    {
        const size_t n = slotCount();
        bit.assign(n + 1, 0);
        for (size_t i = 1; i <= n; ++i) {
            bit[i] += st.deleted[rowAt(quint32(i - 1))] ? 0 : 1;
            const size_t j = i + (i & (~i + 1));
            if (j <= n)
                bit[j] += bit[i];
        }
    }
    qint32 prefix(size_t i) const  // live slots among the first i
    {
        qint32 s = 0;
        for (; i > 0; i -= i & (~i + 1))
            s += bit[i];
        return s;
    }
    void bitAdd(size_t slot0, qint32 d)
    {
        for (size_t i = slot0 + 1; i < bit.size(); i += i & (~i + 1))
            bit[i] += d;
    }
    void bitAppend(qint32 v)  // appends one slot with value v
    {
        const size_t i = bit.size();  // 1-based index of the new slot
        const size_t low = i & (~i + 1);
        bit.push_back(v + prefix(i - 1) - prefix(i - low));
    }
    size_t select(quint32 k) const  // 0-based slot of the k-th live slot (1-based k)
    {
        size_t pos = 0;
        size_t step = 1;
        while (step * 2 < bit.size())
            step *= 2;
        qint32 rem = qint32(k);
        for (; step > 0; step /= 2) {
            if (pos + step < bit.size() && bit[pos + step] < rem) {
                pos += step;
                rem -= bit[pos];
            }
        }
        return pos;  // pos+1 is the 1-based index; as 0-based slot: pos
    }
    quint32 positionOf(quint32 s) const { return dead == 0 ? s + 1 : quint32(prefix(s + 1)); }
    quint32 slotOf(quint32 position) const { return dead == 0 ? position - 1 : quint32(select(position)); }
    bool slotLive(const RowStore &st, quint32 s) const { return !st.deleted[rowAt(s)]; }

    void rebuild(const RowStore &st)
    {
        // An empty store has no deleted bytes to search (and memchr takes
        // no null pointer, even for no bytes).
        if (!filter && sortKeys.empty()
            && (st.rowCount == 0 || !std::memchr(st.deleted.data(), 1, st.rowCount))) {
            std::vector<quint32>().swap(order);
            std::vector<quint32>().swap(inv);
            identity = true;
            idCount = st.rowCount;
            coverStore(st);
            return;
        }
        identity = false;
        idCount = 0;
        std::vector<quint32> rows;
        rows.reserve(st.rowCount);
        for (quint32 r = 0; r < st.rowCount; ++r)
            if (!st.deleted[r] && (!filter || filter->matches(st, r)))
                rows.push_back(r);
        if (!sortKeys.empty())
            sortRows(st, rows);
        adoptOrder(st, std::move(rows));
    }

    // The order is now `rows` (live rows in view order), made for the store
    // as it is: the row id -> slot map follows it, and what the old order
    // had pending (dead slots, deletes to apply) or derived (locate
    // indexes) is gone.
    void adoptOrder(const RowStore &st, std::vector<quint32> rows)
    {
        order = std::move(rows);
        inv.assign(st.rowCount, kNone);
        for (quint32 s = 0; s < order.size(); ++s)
            inv[order[s]] = s;
        coverStore(st);
    }

    // A new order covers every row and delete of the store: nothing dead,
    // nothing to catch up on, the locate indexes of the old order dropped.
    void coverStore(const RowStore &st)
    {
        bit.clear();
        dead = 0;
        logApplied = st.deleteLog.size();
        coveredRows = st.rowCount;
        ++orderGen;
        indexes.clear();
    }

    // After a new order the current record stays current where it is still
    // in the view, and the cursor goes past the end where it is not.
    void keepCurrent(quint32 curRow)
    {
        if (curRow == kNone)
            return;
        if (inv[curRow] != kNone)
            slot = inv[curRow];
        else
            cur = Cur::EOF_;
    }

    void sortRows(const RowStore &st, std::vector<quint32> &rows) const { sortRowsByKeys(st, sortKeys, rows); }
    int compareRows(const RowStore &st, quint32 a, quint32 b) const { return compareRowsByKeys(st, sortKeys, a, b); }

    // The given rows (appended or changed since the order was made) take
    // their place by the filter and the sort; the others keep theirs. The
    // order stays as a rebuild would make it: sorted, equal keys by row id
    // (a stable sort of the rows in id order), or in id order without a
    // sort. O(n) for the copy of the order and the row id -> slot map, plus
    // O(k log n) comparisons for k rows; a sort by text beyond ASCII is made
    // again (O(n log n) and the collation keys).
    void place(const RowStore &st, std::vector<quint32> rows)
    {
        if (!filter && sortKeys.empty())
            return;  // appended rows are in already; nothing moves
        sync(st);
        if (dead)
            compact(st);
        const quint32 curRow = cur == Cur::Row ? order[slot] : kNone;
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](quint32 r) { return r >= st.rowCount; }), rows.end());
        if (rows.empty())
            return;
        std::vector<quint8> moving(st.rowCount, 0);
        for (quint32 r : rows)
            moving[r] = 1;
        std::vector<quint32> rest;
        rest.reserve(order.size());
        for (quint32 r : order)
            if (!moving[r])
                rest.push_back(r);
        std::vector<quint32> incoming;
        for (quint32 r : rows)
            if (!st.deleted[r] && (!filter || filter->matches(st, r)))
                incoming.push_back(r);
        // Text beyond ASCII sorts by collation keys, which a sort computes
        // for all its rows at once: such a view is sorted again.
        for (const SortKey &k : sortKeys) {
            const Column &c = st.cols[size_t(k.field)];
            if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String &&
                !(isPlainAscii(c, incoming) && isPlainAscii(c, rest))) {
                rebuild(st);
                keepCurrent(curRow);
                return;
            }
        }
        auto before = [&](quint32 a, quint32 b) {
            const int c = sortKeys.empty() ? 0 : compareRows(st, a, b);
            return c != 0 ? c < 0 : a < b;
        };
        std::sort(incoming.begin(), incoming.end(), before);
        std::vector<quint32> merged;
        merged.reserve(rest.size() + incoming.size());
        auto from = rest.begin();
        for (quint32 r : incoming) {
            const auto at = std::upper_bound(from, rest.end(), r, before);
            merged.insert(merged.end(), from, at);
            merged.push_back(r);
            from = at;
        }
        merged.insert(merged.end(), from, rest.end());
        adoptOrder(st, std::move(merged));
        keepCurrent(curRow);
    }

    // Every access starts here; while the store has nothing new for the
    // view (the common case) this is two comparisons.
    void sync(const RowStore &st)
    {
        if (coveredRows < st.rowCount || logApplied < st.deleteLog.size())
            catchUp(st);
    }

    void catchUp(const RowStore &st)
    {
        // Rows appended since the view was built show up in a view without
        // filter and sort.
        if (identity && coveredRows < st.rowCount) {
            // The new rows extend the identity unless one of them is
            // deleted already (a byte search, not a loop per row).
            const bool anyDeleted =
                std::memchr(st.deleted.data() + coveredRows, 1, size_t(st.rowCount - coveredRows)) != nullptr;
            if (anyDeleted) {
                materialize();
            } else if (bit.empty() && dead == 0) {
                idCount = st.rowCount;
                coveredRows = st.rowCount;
            } else {
                for (; coveredRows < st.rowCount; ++coveredRows) {
                    ++idCount;
                    bitAppend(1);
                }
            }
        }
        if (!filter && sortKeys.empty() && coveredRows < st.rowCount) {
            inv.resize(st.rowCount, kNone);
            for (quint32 r = coveredRows; r < st.rowCount; ++r) {
                if (st.deleted[r])
                    continue;
                inv[r] = quint32(order.size());
                order.push_back(r);
                if (!bit.empty() || dead)
                    bitAppend(1);
            }
            coveredRows = st.rowCount;
        }
        const size_t pending = st.deleteLog.size() - logApplied;
        if (pending > 1024 && pending * 8 > slotCount()) {
            // Many deletes at once (a filter's batch): one pass that drops
            // the deleted rows costs less than a tree update for each.
            applyDeleteBatch(st);
            return;
        }
        if (logApplied < st.deleteLog.size()) {
            for (; logApplied < st.deleteLog.size(); ++logApplied) {
                const quint32 r = st.deleteLog[logApplied];
                const quint32 at = slotOfRow(r);
                if (at == kNone)
                    continue;
                if (bit.empty())
                    buildBitBeforeFirstDelete(st);
                bitAdd(at, -1);
                ++dead;
            }
            // Where the cursor goes: its row when that lives, else the row
            // that followed it, else the new last row.
            quint32 keepRow = kNone, targetPos = 0;
            if (cur == Cur::Row) {
                const quint32 row = rowAt(slot);
                if (!st.deleted[row]) {
                    keepRow = row;
                } else {
                    const quint32 before = quint32(prefix(slot + 1));
                    targetPos = before < live() ? before + 1 : live();
                }
            }
            if (dead > 1024 && dead * 2 > slotCount())
                compact(st);
            if (cur == Cur::Row) {
                if (keepRow != kNone)
                    slot = slotOfRow(keepRow);
                else if (targetPos == 0)
                    cur = Cur::EOF_;
                else
                    slot = slotOf(targetPos);
            }
        }
    }

    // Applies every pending delete by compacting the order: the cursor
    // goes where the one-by-one path sends it (its row when that lives,
    // else the next live row after it, else the new last row).
    void applyDeleteBatch(const RowStore &st)
    {
        quint32 keepRow = kNone;
        bool toEof = false;
        if (cur == Cur::Row) {
            const quint32 n = slotCount();
            for (quint32 s = slot; s < n && keepRow == kNone; ++s)
                if (!st.deleted[rowAt(s)])
                    keepRow = rowAt(s);
            for (quint32 s = slot; keepRow == kNone && s-- > 0;)
                if (!st.deleted[rowAt(s)])
                    keepRow = rowAt(s);
            toEof = keepRow == kNone;
        }
        logApplied = st.deleteLog.size();
        compact(st);
        if (cur == Cur::Row) {
            if (toEof)
                cur = Cur::EOF_;
            else
                slot = slotOfRow(keepRow);
        }
    }

    // The tree is built lazily: it must count the row r, deleted a moment
    // ago, as still live so that the following decrement is right.
    void buildBitBeforeFirstDelete(const RowStore &st)
    {
        buildBit(st);
        // buildBit counted every row deleted in the store as dead; those
        // still pending in the log (r and later ones) are decremented by
        // the caller, so add them back.
        for (size_t i = logApplied; i < st.deleteLog.size(); ++i) {
            const quint32 at = slotOfRow(st.deleteLog[i]);
            if (at != kNone)
                bitAdd(at, +1);
        }
    }

    void compact(const RowStore &st)
    {
        materialize();
        std::vector<quint32> kept;
        kept.reserve(live());
        for (quint32 r : order)
            if (!st.deleted[r])
                kept.push_back(r);
        std::fill(inv.begin(), inv.end(), kNone);
        order = std::move(kept);
        for (quint32 s = 0; s < order.size(); ++s)
            inv[order[s]] = s;
        bit.clear();
        dead = 0;
    }

};

std::vector<quint32> RecordsetAccess::rows(const Recordset &rs)
{
    const RecordsetView &v = *rs.m_view;
    const RowStore &st = *rs.m_store;
    const_cast<RecordsetView &>(v).sync(st);
    std::vector<quint32> out;
    out.reserve(v.live());
    for (quint32 s = 0; s < v.slotCount(); ++s)
        if (!st.deleted[v.rowAt(s)])
            out.push_back(v.rowAt(s));
    return out;
}

size_t RecordsetAccess::viewOrderBytes(const Recordset &rs)
{
    const RecordsetView &v = *rs.m_view;
    const_cast<RecordsetView &>(v).sync(*rs.m_store);
    return (v.order.capacity() + v.inv.capacity()) * sizeof(quint32);
}

// ---------------------------------------------------------------------------
// Recordset

Recordset::Recordset() : Recordset(std::make_shared<RowStore>(), LockType::Optimistic) {}

Recordset::Recordset(std::shared_ptr<RowStore> store, LockType lock)
    : m_store(std::move(store)), m_view(std::make_unique<RecordsetView>())
{
    m_view->readOnly = lock == LockType::ReadOnly;
    m_view->rebuild(*m_store);
    m_view->cur = m_view->live() ? RecordsetView::Cur::Row : RecordsetView::Cur::EOF_;
    // Right after a rebuild no slot is dead, so slot 0 is the first live row.
    m_view->slot = 0;
}

Recordset::~Recordset() = default;

// Has to run before live(), order or slot are used. Const methods use it as well: the view is held
// through a pointer, so it can catch up and move its cursor there too.
#define KT_SYNC() m_view->sync(*m_store)

int Recordset::addField(const FieldInfo &info)
{
    return m_store->addField(info);
}

int Recordset::addField(const QString &name, FieldType type, int definedSize, int precision, int numericScale,
                        unsigned attributes)
{
    FieldInfo f;
    f.name = name;
    f.type = type;
    f.definedSize = definedSize;
    f.precision = precision;
    f.numericScale = numericScale;
    f.attributes = attributes;
    return addField(f);
}

void Recordset::reserve(int rows)
{
    if (rows > 0)
        m_store->reserve(quint32(rows));
}

// Answers the row id, not a position. Surplus values are ignored, and columns without a value, or
// with an Empty or Null one, keep the NULL they start with. A view with a filter or sort does not
// show the row until it is rebuilt.
int Recordset::appendRow(const QList<Variant> &values)
{
    RowStore &st = *m_store;
    const quint32 row = st.appendNullRow();
    const int n = std::min(int(values.size()), int(st.cols.size()));
    for (int i = 0; i < n; ++i)
        if (!values[i].isEmptyOrNull())
            st.setVariant(row, i, values[i]);
    // An empty view that was at EOF shows its first row once one exists.
    if (m_view->cur == RecordsetView::Cur::EOF_ && m_view->live() == 0 && !m_view->filter && m_view->sortKeys.empty()) {
        KT_SYNC();
        if (m_view->live()) {
            m_view->cur = RecordsetView::Cur::Row;
            m_view->slot = 0;
        }
    }
    return int(row);
}

bool Recordset::setValue(int field, const Variant &value)
{
    KT_SYNC();
    if (m_view->readOnly || m_view->cur != RecordsetView::Cur::Row || field < 0 || field >= fieldCount())
        return false;
    m_store->setVariant(m_view->rowAt(m_view->slot), field, value);
    return true;
}

const QList<FieldInfo> &Recordset::fields() const { return m_store->fields; }
int Recordset::fieldCount() const { return int(m_store->fields.size()); }

// Ignores case and answers the first match, or -1.
int Recordset::fieldIndex(const QString &name) const
{
    const auto &f = m_store->fields;
    for (int i = 0; i < f.size(); ++i)
        if (f[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const FieldInfo &Recordset::field(int index) const { return m_store->fields.at(index); }

int Recordset::recordCount() const
{
    KT_SYNC();
    return int(m_view->live());
}

int Recordset::absolutePosition() const
{
    KT_SYNC();
    switch (m_view->cur) {
    case RecordsetView::Cur::BOF:
        // An empty view reports PosEOF even when the cursor stands before the first row.
        return m_view->live() ? PosBOF : PosEOF;
    case RecordsetView::Cur::EOF_:
        return PosEOF;
    case RecordsetView::Cur::Row:
        return int(m_view->positionOf(m_view->slot));
    }
    return PosUnknown;
}

// Answers true only when the cursor lands where it was asked to. 0 goes to BOF yet answers false,
// and a number beyond the last row goes to EOF and answers false.
bool Recordset::setAbsolutePosition(int position)
{
    KT_SYNC();
    const quint32 n = m_view->live();
    if (position >= 1 && quint32(position) <= n) {
        m_view->cur = RecordsetView::Cur::Row;
        m_view->slot = m_view->slotOf(quint32(position));
        return true;
    }
    if (position == PosBOF || position == 0) {
        m_view->cur = RecordsetView::Cur::BOF;
        return position == PosBOF;
    }
    m_view->cur = RecordsetView::Cur::EOF_;
    return position == PosEOF;
}

// With no live rows both bof() and eof() are true, whatever the cursor state.
bool Recordset::bof() const
{
    KT_SYNC();
    return m_view->cur == RecordsetView::Cur::BOF || m_view->live() == 0;
}

bool Recordset::eof() const
{
    KT_SYNC();
    return m_view->cur == RecordsetView::Cur::EOF_ || m_view->live() == 0;
}

void Recordset::moveFirst()
{
    KT_SYNC();
    if (m_view->live()) {
        m_view->cur = RecordsetView::Cur::Row;
        m_view->slot = m_view->slotOf(1);
    } else {
        m_view->cur = RecordsetView::Cur::EOF_;
    }
}

void Recordset::moveLast()
{
    KT_SYNC();
    if (m_view->live()) {
        m_view->cur = RecordsetView::Cur::Row;
        m_view->slot = m_view->slotOf(m_view->live());
    } else {
        m_view->cur = RecordsetView::Cur::EOF_;
    }
}

void Recordset::moveNext()
{
    KT_SYNC();
    RecordsetView &v = *m_view;
    switch (v.cur) {
    case RecordsetView::Cur::BOF:
        moveFirst();
        return;
    case RecordsetView::Cur::EOF_:
        return;
    case RecordsetView::Cur::Row: {
        // Steps by position rather than by slot, since the next slot may be dead. With slot 1 of
        // four dead and the cursor on slot 0, position 1 leads to position 2, which is slot 2.
        const quint32 p = v.positionOf(v.slot);
        if (p < v.live())
            v.slot = v.slotOf(p + 1);
        else
            v.cur = RecordsetView::Cur::EOF_;
        return;
    }
    }
}

void Recordset::movePrevious()
{
    KT_SYNC();
    RecordsetView &v = *m_view;
    switch (v.cur) {
    case RecordsetView::Cur::BOF:
        return;
    case RecordsetView::Cur::EOF_:
        // From EOF the step back lands on the last row, so a loop from the end visits it too. In
        // an empty view it goes straight to BOF.
        if (v.live())
            moveLast();
        else
            v.cur = RecordsetView::Cur::BOF;
        return;
    case RecordsetView::Cur::Row: {
        const quint32 p = v.positionOf(v.slot);
        if (p > 1)
            v.slot = v.slotOf(p - 1);
        else
            v.cur = RecordsetView::Cur::BOF;
        return;
    }
    }
}

Variant Recordset::value(int field) const
{
    KT_SYNC();
    if (m_view->cur != RecordsetView::Cur::Row || field < 0 || field >= fieldCount())
        return {};
    return m_store->value(m_view->rowAt(m_view->slot), field);
}

Variant Recordset::value(const QString &fieldName) const
{
    // An unknown name gives index -1, which the overload by index answers with Empty.
    return value(fieldIndex(fieldName));
}

bool Recordset::isNull(int field) const
{
    KT_SYNC();
    if (m_view->cur != RecordsetView::Cur::Row || field < 0 || field >= fieldCount())
        return true;
    return m_store->isNull(m_view->rowAt(m_view->slot), field);
}

Variant Recordset::valueAt(int position, int field) const
{
    KT_SYNC();
    if (position < 1 || quint32(position) > m_view->live() || field < 0 || field >= fieldCount())
        return {};
    return m_store->value(m_view->rowAt(m_view->slotOf(quint32(position))), field);
}

QString Recordset::textAt(int position, int field) const
{
    KT_SYNC();
    if (position < 1 || quint32(position) > m_view->live() || field < 0 || field >= fieldCount())
        return {};
    const quint32 row = m_view->rowAt(m_view->slotOf(quint32(position)));
    const Column &c = m_store->cols[size_t(field)];
    if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String)
        return c.textIsNull(row) ? QString() : c.textString(row);
    const Variant v = m_store->value(row, field);
    const FieldType type = m_store->fields[field].type;
    if (v.kind() == Variant::Kind::DateTime && (type == FieldType::TimeStamp || type == FieldType::FileTime)) {
        // Values show milliseconds; a timestamp shows the microseconds it
        // holds (as far as the double resolves them).
        qint64 date = 0, micros = 0;
        Variant::splitDateTime(v.dateTimeDays(), &date, &micros, 1);
        if (micros % 1000 != 0) {
            const qint64 secs = micros / 1000000;
            QString text = date != 0 ? Variant::formatDateTime(double(date)) + QLatin1Char(' ') : QString();
            return text + QStringLiteral("%1:%2:%3.%4")
                              .arg(secs / 3600, 2, 10, QLatin1Char('0'))
                              .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
                              .arg(secs % 60, 2, 10, QLatin1Char('0'))
                              .arg(micros % 1000000, 6, 10, QLatin1Char('0'));
        }
    }
    QString text = v.toString();
    // A time field shows its time of day, midnight too (a DateTime
    // without a time shows only its date).
    if (type == FieldType::Time && v.kind() == Variant::Kind::DateTime && !text.contains(QLatin1Char(':')))
        text = v.dateTimeDays() == 0 ? QStringLiteral("00:00:00") : text + QStringLiteral(" 00:00:00");
    return text;
}

qint64 Recordset::bookmark() const
{
    KT_SYNC();
    if (m_view->cur != RecordsetView::Cur::Row)
        return -1;
    return m_view->rowAt(m_view->slot);
}

bool Recordset::setBookmark(qint64 bm)
{
    KT_SYNC();
    const RecordsetView &v = *m_view;
    if (bm < 0 || bm > qint64(kNone) || v.slotOfRow(quint32(bm)) == kNone || m_store->deleted[size_t(bm)])
        return false;
    m_view->cur = RecordsetView::Cur::Row;
    m_view->slot = v.slotOfRow(quint32(bm));
    return true;
}

qint64 Recordset::bookmarkAt(int position) const
{
    KT_SYNC();
    if (position < 1 || quint32(position) > m_view->live())
        return -1;
    return m_view->rowAt(m_view->slotOf(quint32(position)));
}

// Parses before it changes anything, so a faulty text leaves the old filter, order and cursor in
// place. Blank text removes the filter. The current sort is kept and applied by the rebuild, and
// the cursor goes to the first row.
bool Recordset::setFilter(const QString &filter, QString *error)
{
    KT_SYNC();
    std::unique_ptr<RecordFilter> node;
    if (!filter.trimmed().isEmpty()) {
        QString err;
        node = parseFilter(filter, m_store->fields, &err);
        if (!node) {
            if (error)
                *error = err;
            return false;
        }
    }
    m_view->filter = std::move(node);
    m_view->filterText = m_view->filter ? filter : QString();
    m_view->rebuild(*m_store);
    moveFirst();
    return true;
}

QString Recordset::filter() const { return m_view->filterText; }

bool Recordset::setSort(const QString &sort, QString *error)
{
    KT_SYNC();
    std::vector<SortKey> keys;
    QString err;
    if (!parseSort(sort, m_store->fields, &keys, &err)) {
        if (error)
            *error = err;
        return false;
    }
    // Both must be read before the rebuild, after which slot no longer belongs to the row the
    // cursor was on.
    const qint64 bm = bookmark();
    const bool atBof = m_view->cur == RecordsetView::Cur::BOF;
    m_view->sortKeys = std::move(keys);
    m_view->sortText = m_view->sortKeys.empty() ? QString() : sort.trimmed();
    m_view->rebuild(*m_store);
    // This can fail although the filter is unchanged: the rebuild tests current values, and the
    // row may have been edited so that it no longer matches.
    if (bm >= 0 && setBookmark(bm))
        return true;
    if (atBof && m_view->live())
        m_view->cur = RecordsetView::Cur::BOF;
    else
        m_view->cur = m_view->live() ? RecordsetView::Cur::EOF_ : RecordsetView::Cur::EOF_;
    return true;
}

QString Recordset::sort() const { return m_view->sortText; }

void Recordset::placeRows(const std::vector<qint64> &bookmarks)
{
    KT_SYNC();
    std::vector<quint32> rows;
    rows.reserve(bookmarks.size());
    for (const qint64 bm : bookmarks)
        if (bm >= 0 && bm < qint64(m_store->rowCount))
            rows.push_back(quint32(bm));
    m_view->place(*m_store, std::move(rows));
}

// The clone shares the rows, so edits and deletions are seen on both sides. Filter, sort and
// cursor are not carried over: it starts unfiltered, in row id order, on its first row.
RecordsetPtr Recordset::clone(LockType lock) const
{
    KT_SYNC();
    return RecordsetPtr(new Recordset(m_store, lock));
}

bool Recordset::readOnly() const { return m_view->readOnly; }

bool Recordset::deleteCurrent()
{
    KT_SYNC();
    if (m_view->readOnly || m_view->cur != RecordsetView::Cur::Row)
        return false;
    m_store->markDeleted(m_view->rowAt(m_view->slot));
    KT_SYNC();
    return true;
}

// Accepts any row id of the store, even of a row that the filter hides from this view.
bool Recordset::deleteBookmark(qint64 bm)
{
    KT_SYNC();
    if (m_view->readOnly || bm < 0 || bm >= qint64(m_store->rowCount))
        return false;
    if (!m_store->markDeleted(quint32(bm)))
        return false;
    KT_SYNC();
    return true;
}

int Recordset::deleteBookmarks(const std::vector<qint64> &bookmarks)
{
    KT_SYNC();
    if (m_view->readOnly)
        return 0;
    int n = 0;
    // The view is synced once after the loop, so the cursor is placed a single time, on the first
    // survivor after its old row or else on the last row.
    for (const qint64 bm : bookmarks) {
        if (bm >= 0 && bm < qint64(m_store->rowCount) && m_store->markDeleted(quint32(bm)))
            ++n;
    }
    KT_SYNC();
    return n;
}

quint64 Recordset::storeGeneration() const { return m_store->generation; }

int Recordset::find(const QList<int> &fields, const QList<Variant> &values, bool caseInsensitive, bool partialKey) const
{
    KT_SYNC();
    const RowStore &st = *m_store;
    RecordsetView &v = *m_view;
    if (fields.isEmpty() || fields.size() != values.size())
        return 0;
    for (int f : fields)
        if (f < 0 || f >= fieldCount())
            return 0;

    // Locates by up to this many fields keep their keys on the stack.
    constexpr int kInlineKeyFields = 4;
    QVarLengthArray<Variant, kInlineKeyFields> keys;
    for (int i = 0; i < fields.size(); ++i) {
        Variant k = values[i];
        if (!coerceLocateKey(st.fields[fields[i]], &k))
            return 0;
        keys.append(k);
    }

    // The locate index and the prefix scan read the order as arrays.
    v.materialize();
    if (partialKey) {
        const quint32 s = scanForKeyPrefix(st, v.order, fields, keys.data(), caseInsensitive);
        return s == kNoRow ? 0 : int(v.positionOf(s));
    }
    const LocateIndex &ix = v.indexes.indexFor(st, v.order, v.inv, v.orderGen, fields, caseInsensitive);
    const quint32 r = ix.lookup(st, fields, keys.data());
    return r == kNoRow ? 0 : int(v.positionOf(v.slotOfRow(r)));
}

Recordset::CellForm Recordset::cellForm(int field) const
{
    if (field < 0 || field >= fieldCount())
        return CellForm::Other;
    const Column &c = m_store->cols[size_t(field)];
    if (c.storage == Column::Storage::Num && c.kind == Variant::Kind::Integer)
        return CellForm::Integer;
    if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String)
        return CellForm::Text;
    return CellForm::Other;
}

void Recordset::cellsAt(int field, int first, int count, Cell *out) const
{
    const RowStore &st = *m_store;
    const RecordsetView &view = *m_view;
    const bool text = cellForm(field) == CellForm::Text;
    for (int i = 0; i < count; ++i) {
        const quint32 row = view.rowAt(view.slotOf(quint32(first + i)));
        Cell &cell = out[i];
        cell.null = st.isNull(row, field);
        if (cell.null)
            continue;
        if (text) {
            const Column &c = st.cols[size_t(field)];
            cell.length = qint32(c.textLength(row));
            cell.latin1 = !c.wide;
            if (c.wide)
                cell.text = c.utf16.data() + c.off[row];
            else
                cell.text = c.latin1.data() + c.off[row];
        } else {
            cell.integer = qint64(st.cols[size_t(field)].num[row]);
        }
    }
}

}  // namespace kt
