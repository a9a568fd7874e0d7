#include "listframe/FrameSelection.h"

#include "libraries/ktLib/Ktobjutils.h"
#include "libraries/ktLib/Ktstrutils.h"
#include "libraries/ktbeLib/Psadodb.h"
#include "listframe/DelimitedText.h"
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kt {

namespace {

QString fieldNotFound(const QString &name)
{
    return QStringLiteral("Field '%1' not found").arg(name);
}

// The one way a NodeID is made from a record's key values, wherever they
// are read from: keyValue(i) answers the i-th of keyCount key fields'
// value, or nothing for a missing field. One key field: its value; more:
// the list of their values in the key's order; Null when a field is
// missing.
template <typename KeyValue>
Variant composeNodeID(qsizetype keyCount, KeyValue keyValue)
{
    if (keyCount == 1) {
        std::optional<Variant> v = keyValue(0);
        return v ? std::move(*v) : Variant::null();
    }
    QList<Variant> values;
    values.reserve(keyCount);
    for (qsizetype i = 0; i < keyCount; ++i) {
        std::optional<Variant> v = keyValue(i);
        if (!v)
            return Variant::null();
        values.append(std::move(*v));
    }
    return Variant(values);
}

// The name of the i-th key field as the current and painted records' keys
// are read: a single key named as it was given (as Locate names it).
const QString &keyFieldName(const QString &lookField, const QStringList &lookFields, qsizetype i)
{
    return lookFields.size() == 1 ? lookField : lookFields.at(i);
}

// Reads the NodeID of a record by its number without moving any cursor,
// the key fields looked up once: from the data set's fields (with their
// conversions) or, with rawFromRecordset, as the recordset holds them (the
// two ways the current record's keys are read). A missing key field raises.
class NodeIDReader {
public:
    NodeIDReader(const TADODataSet &ds, const Recordset &rs, const QStringList &keys, bool rawFromRecordset)
        : m_ds(ds), m_rs(rs), m_raw(rawFromRecordset)
    {
        for (const QString &name : keys) {
            const int i = rs.fieldIndex(name);
            if (i < 0)
                throw EListFrameError(fieldNotFound(name));
            m_fields.append(i);
        }
    }
    Variant at(int recNo) const
    {
        return composeNodeID(m_fields.size(),
                             [&](qsizetype k) -> std::optional<Variant> { return value(recNo, m_fields.at(k)); });
    }

private:
    Variant value(int recNo, int field) const
    {
        return m_raw ? m_rs.valueAt(recNo, field) : m_ds.ValueAt(recNo, field);
    }
    const TADODataSet &m_ds;
    const Recordset &m_rs;
    bool m_raw;
    QList<int> m_fields;
};

// Walks the data set's records with its cursor, display updates suspended,
// and returns to where it was, also when a step fails.
class CursorWalk {
public:
    explicit CursorWalk(TADODataSet *ds) : m_ds(ds), m_bookmark(ds->GetBookmark()) { ds->DisableControls(); }
    ~CursorWalk()
    {
        if (m_bookmark >= 0)
            m_ds->GotoBookmark(m_bookmark);
        m_ds->EnableControls();
    }
    CursorWalk(const CursorWalk &) = delete;
    CursorWalk &operator=(const CursorWalk &) = delete;

private:
    TADODataSet *m_ds;
    qint64 m_bookmark;
};

// The recordset's field indexes of the key fields; a missing one raises.
QList<int> keyFieldIndexes(const Recordset &rs, const QStringList &keys)
{
    QList<int> fields;
    for (const QString &name : keys) {
        const int i = rs.fieldIndex(name);
        if (i < 0)
            throw EListFrameError(fieldNotFound(name));
        fields.append(i);
    }
    return fields;
}

// From this many records on, a bulk read is split into slices read on
// threads of their own.
constexpr int kSliceRecords = 65536;

// Writes the NodeIDs of the records at positions first..last of rs straight
// from the store's key columns, as composeNodeID makes them (one key: its
// value, a NULL one names no record; more: the array of their values),
// without a Variant per record; a long range is read in slices on several
// threads, each into its own writer, in order. Answers false, writing
// nothing, when a key field is held other than as integers or texts: those
// are read as Variants, with the data set's conversions. With a veto, each
// NodeID is decoded from what was written and asked about, on this thread.
bool writeKeysDirect(const Recordset &rs, const QList<int> &fields, int first, int last,
                     const FrameSelection::Allowed &allowed, std::vector<TVariantList::Writer> *parts)
{
    for (const int f : fields) {
        if (rs.cellForm(f) == Recordset::CellForm::Other)
            return false;
    }
    if (last < first)
        return true;
    rs.recordCount();  // the view catches up here, before any thread reads it
    const int total = last - first + 1;
    // The veto is asked on this thread, record by record in order.
    const int threads =
        allowed ? 1 : std::clamp(std::min(total / kSliceRecords, int(std::thread::hardware_concurrency())), 1, 8);
    parts->resize(size_t(threads));
    auto readSlice = [&](int slice) {
        const int lo = first + int(qint64(total) * slice / threads);
        const int hi = first + int(qint64(total) * (slice + 1) / threads) - 1;
        TVariantList::Writer &w = (*parts)[size_t(slice)];
        w.reserve(hi - lo + 1, qsizetype(hi - lo + 1) * (fields.size() * 12 + 2));
        constexpr int kBlock = 1024;
        std::vector<Recordset::Cell> cells(size_t(kBlock) * size_t(fields.size()));
        const bool single = fields.size() == 1;
        // The NodeID the veto is asked about shares the decoded values'
        // room; it is gone before they are reused, so they are decoded in
        // place (unless the veto keeps the NodeID).
        TVariantList::Values values;
        auto askAbout = [&](const TVariantList::Writer &w) {
            w.pendingValues(&values);
            const Variant id = values.shape < 0 ? values.list.at(0) : Variant(values.list);
            return allowed(id);
        };
        std::vector<char> integer;
        for (const int f : fields)
            integer.push_back(rs.cellForm(f) == Recordset::CellForm::Integer);
        for (int at = lo; at <= hi; at += kBlock) {
            const int count = std::min(kBlock, hi - at + 1);
            for (qsizetype k = 0; k < fields.size(); ++k)
                rs.cellsAt(fields.at(k), at, count, cells.data() + size_t(k) * kBlock);
            for (int i = 0; i < count; ++i) {
                if (single && cells[size_t(i)].null)
                    continue;
                if (!single)
                    w.beginArray(int(fields.size()));
                for (qsizetype k = 0; k < fields.size(); ++k) {
                    const Recordset::Cell &c = cells[size_t(k) * kBlock + size_t(i)];
                    if (c.null)
                        w.addNull();
                    else if (integer[size_t(k)])
                        w.addInteger(c.integer);
                    else if (c.latin1)
                        w.addLatin1(static_cast<const char *>(c.text), c.length);
                    else
                        w.addText(QStringView(static_cast<const char16_t *>(c.text), c.length));
                }
                if (allowed && !askAbout(w))
                    w.dropEntry();
                else
                    w.endEntry();
            }
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(size_t(threads - 1));
    for (int slice = 1; slice < threads; ++slice)
        workers.emplace_back(readSlice, slice);
    readSlice(0);
    for (std::thread &t : workers)
        t.join();
    return true;
}

// Gathers allowed NodeIDs into one writer, so that the list's index is
// built once for all of them.
class Batch {
public:
    explicit Batch(const FrameSelection::Allowed &allowed) : m_allowed(allowed) {}
    void reserve(int n) { m_parts.front().reserve(n, qsizetype(n) * 24); }
    void offer(const Variant &id)
    {
        if (id.isEmptyOrNull() || (m_allowed && !m_allowed(id)))
            return;
        m_parts.front().addVariant(id);
        m_parts.front().endEntry();
    }
    void addTo(TVariantList &list) { list.AddAll(std::move(m_parts)); }

private:
    const FrameSelection::Allowed &m_allowed;
    std::vector<TVariantList::Writer> m_parts{1};
};

}  // namespace

EListFrameError::EListFrameError(const QString &message) : std::runtime_error(message.toStdString()) {}

FrameSelection::FrameSelection() = default;
FrameSelection::~FrameSelection() = default;

// ---------------------------------------------------------------------------
// Key fields

void FrameSelection::setLookField(const QString &value)
{
    if (value == m_lookField)
        return;
    m_lookField = trimBlanks(value);
    if (m_lookField.isEmpty())
        return;  // the key field list keeps its names until the next reload
    m_lookField.replace(QLatin1Char(','), QLatin1Char(';'));
    m_lookField.replace(QLatin1Char('|'), QLatin1Char(';'));
    // One leading and one trailing separator each go, independently: a
    // trailing one alone ("VC_JGID,L_ZTBH,") would otherwise leave an empty
    // key name that no data set has.
    if (m_lookField.startsWith(QLatin1Char(';')))
        m_lookField.remove(0, 1);
    if (m_lookField.endsWith(QLatin1Char(';')))
        m_lookField.chop(1);
    m_lookFields = splitDelimitedText(m_lookField, QLatin1Char(';'));
}

void FrameSelection::decideKeySource(TADODataSet *ds)
{
    m_keysFromRecordset = false;
    const RecordsetPtr rs = ds->Recordset();
    if (!rs)
        return;
    auto scaleAbove4 = [&](const QString &name) {
        const int i = rs->fieldIndex(name);
        return i >= 0 && rs->field(i).numericScale > 4;
    };
    if (!m_lookField.isEmpty()) {
        for (const QString &name : m_lookFields) {
            const TFieldDef *def = ds->FieldDefByName(name);
            if (!def)
                throw EListFrameError(fieldNotFound(name));
            const bool fromRecordset = isBcdType(def->DataType) ? scaleAbove4(name) : def->hiddenCol();
            if (fromRecordset) {
                m_keysFromRecordset = true;
                return;
            }
        }
        return;
    }
    if (!ds->FieldDefs().isEmpty()) {
        const TFieldDef &first = ds->FieldDefs().first();
        m_keysFromRecordset = isBcdType(first.DataType) && scaleAbove4(first.Name);
    }
}

Variant FrameSelection::buildNodeID(TADODataSet *ds, Recordset *rs) const
{
    // A missing key field raises here, so no value is ever missing.
    return composeNodeID(m_lookFields.size(), [&](qsizetype k) -> std::optional<Variant> {
        const QString &name = keyFieldName(m_lookField, m_lookFields, k);
        if (!ds && rs) {
            const int i = rs->fieldIndex(name);
            if (i < 0)
                throw EListFrameError(fieldNotFound(name));
            return TpsADOData::GetFieldValue(*rs, i);
        }
        if (!ds)
            return Variant::null();
        TField *f = ds->FieldByName(name);
        if (!f)
            throw EListFrameError(fieldNotFound(name));
        return f->Value();
    });
}

Variant FrameSelection::currentNodeID(TADODataSet *ds) const
{
    if (!ds || !ds->Active() || ds->IsEmpty() || m_lookField.isEmpty())
        return Variant::null();
    if (m_keysFromRecordset && ds->Recordset()) {
        // A read-only clone on the data set's current row: the data set's
        // own cursor stays where it is. The clone is put on the row by its
        // bookmark, which names the same row that the data set's filter,
        // sort and record number name, without sorting the clone again.
        const RecordsetPtr rs = ds->Recordset();
        const RecordsetPtr clone = rs->clone(Recordset::LockType::ReadOnly);
        if (!clone->setBookmark(rs->bookmarkAt(ds->RecNo())))
            return Variant::null();
        return buildNodeID(nullptr, clone.get());
    }
    return buildNodeID(ds, nullptr);
}

Variant FrameSelection::nodeIDAt(TADODataSet *ds, int recNo) const
{
    if (!ds || !ds->Active() || recNo < 1 || recNo > ds->RecordCount() || m_lookField.isEmpty() ||
        m_lookFields.isEmpty())
        return Variant::null();
    const RecordsetPtr rs = ds->Recordset();
    return composeNodeID(m_lookFields.size(), [&](qsizetype k) -> std::optional<Variant> {
        const QString &name = keyFieldName(m_lookField, m_lookFields, k);
        if (m_keysFromRecordset && rs) {
            const int i = rs->fieldIndex(name);
            if (i < 0)
                return std::nullopt;
            return rs->valueAt(recNo, i);
        }
        TField *f = ds->FieldByName(name);
        if (!f)
            return std::nullopt;
        return ds->ValueAt(recNo, f->Index());
    });
}

// ---------------------------------------------------------------------------
// The selection

void FrameSelection::setOn(bool on)
{
    m_anchor = -1;
    if (on == isOn())
        return;
    if (on)
        m_list = std::make_unique<TVariantList>();
    else
        m_list.reset();
}

int FrameSelection::count() const { return m_list ? m_list->Count() : 0; }

bool FrameSelection::contains(const Variant &NodeID) const
{
    return m_list && m_list->Count() > 0 && m_list->IndexOf(NodeID) >= 0;
}

void FrameSelection::toggle(const Variant &NodeID)
{
    if (!m_list)
        return;
    const int i = m_list->IndexOf(NodeID);
    if (i >= 0)
        m_list->Delete(i);
    else
        m_list->Add(NodeID);
}

void FrameSelection::selectOnly(const Variant &NodeID)
{
    if (!m_list)
        return;
    m_list->Clear();
    m_list->Add(NodeID);
}

void FrameSelection::clear()
{
    if (m_list)
        m_list->Clear();
}

void FrameSelection::selectRange(TADODataSet *ds, int lo, int hi, bool byRecordset, const Allowed &allowed)
{
    if (!m_list || !ds || !ds->Active() || ds->IsEmpty() || m_lookFields.isEmpty())
        return;
    lo = qMax(lo, 1);
    hi = qMin(hi, ds->RecordCount());
    const RecordsetPtr rs = ds->Recordset();
    // The allowed keys are gathered first and added in one go, so that the
    // selection's index is built once rather than probed per record.
    Batch batch(allowed);
    if (byRecordset && rs) {
        // The records lo..hi of the data set's own order (its filter and
        // sort) are read by number: what a clone with the same filter and
        // sort would show, without sorting a copy of the order again.
        // Keys held as integers and texts come straight from the store.
        std::vector<TVariantList::Writer> parts;
        if (writeKeysDirect(*rs, keyFieldIndexes(*rs, m_lookFields), lo, hi, allowed, &parts)) {
            m_list->AddAll(std::move(parts));
            return;
        }
        const NodeIDReader reader(*ds, *rs, m_lookFields, m_keysFromRecordset);
        batch.reserve(hi - lo + 1);
        for (int recNo = lo; recNo <= hi; ++recNo)
            batch.offer(reader.at(recNo));
        batch.addTo(*m_list);
        return;
    }
    {
        CursorWalk walk(ds);
        for (ds->SetRecNo(lo); !ds->Eof() && ds->RecNo() <= hi; ds->Next())
            batch.offer(m_keysFromRecordset && rs ? buildNodeID(nullptr, rs.get()) : buildNodeID(ds, nullptr));
    }
    batch.addTo(*m_list);
}

void FrameSelection::selectAll(TADODataSet *ds, bool byRecordset, const Allowed &allowed)
{
    if (!m_list || !ds || !ds->Active() || ds->IsEmpty() || m_lookFields.isEmpty())
        return;
    const RecordsetPtr rs = ds->Recordset();
    Batch batch(allowed);
    if (byRecordset && rs) {
        // A clone with the recordset's filter and without its sort: the
        // records in the order they were loaded. Keys held as integers and
        // texts come straight from the clone's store; others are read by a
        // data set of its own over the clone, with the same conversions as
        // the grid's.
        const RecordsetPtr clone = rs->clone(Recordset::LockType::ReadOnly);
        if (!rs->filter().isEmpty())
            clone->setFilter(rs->filter());
        const int n = clone->recordCount();
        std::vector<TVariantList::Writer> parts;
        if (writeKeysDirect(*clone, keyFieldIndexes(*clone, m_lookFields), 1, n, allowed, &parts)) {
            m_list->AddAll(std::move(parts));
            return;
        }
        TADODataSet view;
        view.SetEnableBCD(ds->EnableBCD());
        view.setRecordset(clone);
        const NodeIDReader reader(view, *clone, m_lookFields, m_keysFromRecordset);
        batch.reserve(n);
        for (int recNo = 1; recNo <= n; ++recNo)
            batch.offer(reader.at(recNo));
        batch.addTo(*m_list);
        return;
    }
    {
        CursorWalk walk(ds);
        for (ds->First(); !ds->Eof(); ds->Next())
            batch.offer(m_keysFromRecordset && rs ? buildNodeID(nullptr, rs.get()) : buildNodeID(ds, nullptr));
    }
    batch.addTo(*m_list);
}

void FrameSelection::revalidate(TADODataSet *ds, const Allowed &allowed)
{
    if (!m_list)
        return;
    if (!ds || !ds->Active() || m_lookField.isEmpty()) {
        m_list->Clear();
        return;
    }
    // Each entry is looked up as the data set's Locate(LookField, NodeID,
    // case-insensitive) looks it up: one probe of the recordset's hash
    // index, the entry's values decoded into one reused key list, so that
    // no NodeID is made per entry unless a veto asks about it. The walk goes
    // from the last entry to the first, and the cursor is then put where a
    // walk of locates leaves it, on the record of the first entry found,
    // with the display updates suspended (the grid follows it once). The
    // survivors keep their encoding; Retain drops the others in one pass
    // and rebuilds the index once, so the walk stays linear.
    const int n = m_list->Count();
    std::vector<char> keep(size_t(n), 0);
    const RecordsetPtr rs = ds->Recordset();
    QList<int> fields;
    bool known = rs && ds->RecordCount() > 0 && !m_lookFields.isEmpty();
    for (const QString &name : m_lookFields) {
        const int f = known ? rs->fieldIndex(name) : -1;
        known = known && f >= 0;
        fields.append(f);
    }
    int firstFound = -1;
    if (known) {
        TVariantList::Values values;
        QList<Variant> single(1);
        for (int i = n - 1; i >= 0; --i) {
            m_list->GetValues(i, &values);
            const int shape = values.shape;
            const QList<Variant> *keys = &values.list;
            if (fields.size() == 1) {
                if (shape > 1 || shape == 0) {
                    single[0] = m_list->Get(i);  // an array as one key value
                    keys = &single;
                }
            } else if (shape != fields.size()) {
                continue;
            }
            if (rs->find(fields, *keys, true, false) <= 0)
                continue;
            firstFound = i;
            if (!allowed) {
                keep[size_t(i)] = 1;
                continue;
            }
            // The NodeID shares the values' room; it is gone before they are
            // reused, so they are not copied (unless the veto keeps it).
            const Variant id = shape < 0 ? values.list.at(0) : Variant(values.list);
            keep[size_t(i)] = allowed(id);
        }
    }
    if (firstFound >= 0) {
        ds->DisableControls();
        struct Resume {
            TADODataSet *ds;
            ~Resume() { ds->EnableControls(); }
        } resume{ds};
        ds->Locate(m_lookField, m_list->Get(firstFound), LocateOptions{true, false});
    }
    m_list->Retain(keep);  // nothing to drop: the list and its index stay as they are
}

bool FrameSelection::grantedKeys(TADODataSet *ds, const Granted &granted, int limit, QList<Variant> *out) const
{
    out->clear();
    const RecordsetPtr rs = ds ? ds->Recordset() : nullptr;
    if (!m_list || !rs)
        return false;
    QList<int> keyFields;
    for (const QString &k : m_lookFields) {
        const int i = rs->fieldIndex(k);
        if (i < 0)
            return false;
        keyFields.append(i);
    }
    if (keyFields.isEmpty())
        return false;
    // Each selected record is found by its key in the data set's own view
    // without moving its cursor (the view's hash index answers each key in
    // O(1)), so the grid's current record stays.
    for (int i = 0; i < m_list->Count(); ++i) {
        const Variant id = m_list->Get(i);
        const QList<Variant> key = keyFields.size() == 1 ? QList<Variant>{id} : id.elements();
        if (key.size() != keyFields.size())
            continue;
        const int pos = rs->find(keyFields, key);
        if (pos <= 0)
            continue;
        if (granted && !granted(*rs, pos))
            continue;
        out->append(id);
        if (limit > 0 && out->size() >= limit)
            break;
    }
    return true;
}

}  // namespace kt
