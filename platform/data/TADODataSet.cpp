/*
 * Gives a recordset data-set behaviour: a current record with begin and end flags, field objects,
 * and change signals that can be held back. The position itself lives in the recordset's own
 * cursor; only the two flags are kept here, so reads of the current record first call syncCursor()
 * to pull a stray cursor back onto a row. Field reads run from a TField by index through
 * fieldValue() and convert(), which applies the EnableBCD setting. Operations that change
 * position, rows or fields finish updating their state and then call notify(), which emits at once
 * or remembers the strongest change until controls are enabled again.
 */
#include "platform/data/TADODataSet.h"

#include <QDebug>

namespace kt {

// ---------------------------------------------------------------------------
// TField

QString TField::FieldName() const
{
    return m_dataSet->FieldDefs().at(m_index).Name;
}

FieldType TField::DataType() const
{
    // Taken from the definitions, not the recordset, so a Decimal field reports Double while
    // EnableBCD is off, matching what Value() delivers.
    return m_dataSet->FieldDefs().at(m_index).DataType;
}

int TField::Size() const
{
    return m_dataSet->FieldDefs().at(m_index).Size;
}

int TField::NumericScale() const
{
    return m_dataSet->FieldDefs().at(m_index).NumericScale;
}

Variant TField::Value() const
{
    return m_dataSet->fieldValue(m_index);
}

QString TField::AsString() const
{
    return Value().toString();
}

qint64 TField::AsInteger() const
{
    return Value().toInt();
}

double TField::AsFloat() const
{
    return Value().toDouble();
}

bool TField::IsNull() const
{
    // Also true when the data set is closed or has no rows, because fieldValue() then answers an
    // Empty value.
    return Value().isEmptyOrNull();
}

// ---------------------------------------------------------------------------
// TADODataSet

TADODataSet::TADODataSet(QObject *parent) : QObject(parent) {}

TADODataSet::~TADODataSet()
{
    // TField is not a QObject, so no parent frees these; the data set must.
    qDeleteAll(m_fields);
}

void TADODataSet::setRecordset(const RecordsetPtr &rs)
{
    m_rs = rs;
    m_active = bool(rs);
    // Must precede the notification, since listeners may read the field list as soon as they are
    // told of the new layout.
    rebuildFields();
    if (m_active) {
        m_rs->moveFirst();
        m_bof = true;
        m_eof = m_rs->recordCount() == 0;
    } else {
        m_bof = m_eof = true;
    }
    notify(LayoutChange);
}

// Closing keeps the recordset and the fields, so reopening needs no rebuild and signals
// DataChange, not LayoutChange. Reopening starts at the first record, not where the cursor stood
// before.
void TADODataSet::SetActive(bool active)
{
    if (active == m_active)
        return;
    if (active && !m_rs) {
        qWarning("TADODataSet: cannot open without a recordset");
        return;
    }
    m_active = active;
    if (m_active) {
        m_rs->moveFirst();
        m_bof = true;
        m_eof = m_rs->recordCount() == 0;
    } else {
        m_bof = m_eof = true;
    }
    notify(DataChange);
}

// Field pointers handed out earlier die here, before LayoutChange is emitted; while controls are
// disabled that signal comes later still. m_fields and m_fieldDefs are filled in step, so one
// index serves both lists and the recordset's columns.
void TADODataSet::rebuildFields()
{
    qDeleteAll(m_fields);
    m_fields.clear();
    m_fieldDefs.clear();
    // The cached Locate indexes refer to the old columns and must go along with them.
    m_locateKeyText.clear();
    m_locateFields.clear();
    m_locateStoreFields = -1;
    if (!m_rs)
        return;
    for (int i = 0; i < m_rs->fieldCount(); ++i) {
        const FieldInfo &f = m_rs->field(i);
        TFieldDef d;
        d.Name = f.name;
        d.DataType = (!m_enableBCD && isBcdType(f.type)) ? FieldType::Double : f.type;
        d.Size = f.definedSize;
        d.Precision = f.precision;
        d.NumericScale = f.numericScale;
        if (f.attributes & FieldAttr::Hidden)
            d.Attributes |= faHiddenCol;
        // Required only if neither nullable flag is set; either one alone makes the field
        // optional.
        if (!(f.attributes & (FieldAttr::IsNullable | FieldAttr::MayBeNull)))
            d.Attributes |= faRequired;
        if (f.attributes & FieldAttr::Fixed)
            d.Attributes |= faFixed;
        m_fieldDefs.append(d);
        m_fields.append(new TField(this, i));
    }
}

int TADODataSet::RecordCount() const
{
    return (m_active && m_rs) ? m_rs->recordCount() : 0;
}

// Const because plain reads call it, which is why the two flags are mutable. A cursor found before
// the rows goes to the first record and sets Bof; one found past them goes to the last and sets
// Eof. A cursor already on a row leaves both flags as they are.
void TADODataSet::syncCursor() const
{
    // The recordset's cursor may have been moved off the rows (a delete
    // through a clone of the last row, or code moving the recordset
    // directly); a data set always stands on a record.
    if (!m_active || !m_rs)
        return;
    const int n = m_rs->recordCount();
    if (n == 0) {
        m_bof = m_eof = true;
        return;
    }
    const int pos = m_rs->absolutePosition();
    if (pos == Recordset::PosBOF) {
        m_rs->moveFirst();
        m_bof = true;
    } else if (pos == Recordset::PosEOF) {
        m_rs->moveLast();
        m_eof = true;
    }
}

int TADODataSet::RecNo() const
{
    if (!m_active || !m_rs)
        return 0;
    syncCursor();
    const int pos = m_rs->absolutePosition();
    return pos > 0 ? pos : 0;
}

void TADODataSet::SetRecNo(int recNo)
{
    const int n = RecordCount();
    if (n == 0)
        return;
    // With 5 records, 99 becomes 5 and 0 becomes 1. Unlike Last() or First(), reaching an end this
    // way leaves both flags false.
    recNo = qBound(1, recNo, n);
    const int before = RecNo();
    m_rs->setAbsolutePosition(recNo);
    m_bof = m_eof = false;
    if (before != recNo)
        notify(CursorChange);
}

void TADODataSet::First() { moveToEnd(false); }

void TADODataSet::Last() { moveToEnd(true); }

void TADODataSet::moveToEnd(bool last)
{
    const int n = RecordCount();
    if (n == 0) {
        m_bof = m_eof = true;
        return;
    }
    // Read before the move so that a call which ends on the same record emits no signal.
    const int before = RecNo();
    if (last)
        m_rs->moveLast();
    else
        m_rs->moveFirst();
    m_bof = !last;
    m_eof = last;
    if (before != (last ? n : 1))
        notify(CursorChange);
}

void TADODataSet::Next()
{
    const int n = RecordCount();
    if (n == 0) {
        m_bof = m_eof = true;
        return;
    }
    const int pos = RecNo();
    // Standing on the last record does not yet mean Eof. With 3 records, the move from 2 to 3
    // leaves Eof false and one more Next() sets it, so a loop until Eof visits record 3 too. That
    // last call moves nothing and emits nothing.
    if (pos >= n) {
        m_eof = true;
        m_bof = false;
        return;
    }
    m_rs->moveNext();
    m_bof = m_eof = false;
    notify(CursorChange);
}

void TADODataSet::Prior()
{
    const int n = RecordCount();
    if (n == 0) {
        m_bof = m_eof = true;
        return;
    }
    const int pos = RecNo();
    if (pos <= 1) {
        m_bof = true;
        m_eof = false;
        return;
    }
    m_rs->movePrevious();
    m_bof = m_eof = false;
    notify(CursorChange);
}

bool TADODataSet::Bof() const
{
    if (RecordCount() == 0)
        return true;
    syncCursor();
    return m_bof;
}

bool TADODataSet::Eof() const
{
    if (RecordCount() == 0)
        return true;
    syncCursor();
    return m_eof;
}

bool TADODataSet::Locate(const QString &keyFields, const Variant &values, LocateOptions options)
{
    if (RecordCount() == 0)
        return false;
    // The key field list is parsed once per text; lists locate the same
    // keys again and again.
    if (m_locateKeyText.isEmpty() || keyFields != m_locateKeyText || m_locateStoreFields != m_rs->fieldCount()) {
        m_locateFields.clear();
        m_locateKeyText.clear();
        QString name;
        // Resolves one collected name to its column index. Blank pieces are skipped, so
        // "ID;;Name;" gives two fields; an unknown name fails the whole call and leaves no partial
        // list cached.
        auto flush = [&]() -> bool {
            name = name.trimmed();
            if (name.isEmpty())
                return true;
            const int i = m_rs->fieldIndex(name);
            if (i < 0) {
                qWarning().noquote() << "TADODataSet::Locate: no field" << name;
                return false;
            }
            m_locateFields.append(i);
            name.clear();
            return true;
        };
        for (const QChar c : keyFields) {
            if (c == QLatin1Char(';') || c == QLatin1Char(',') || c == QLatin1Char('|')) {
                if (!flush()) {
                    m_locateFields.clear();
                    return false;
                }
            } else {
                name += c;
            }
        }
        if (!flush()) {
            m_locateFields.clear();
            return false;
        }
        m_locateKeyText = keyFields;
        m_locateStoreFields = m_rs->fieldCount();
    }
    const QList<int> &fields = m_locateFields;
    if (fields.isEmpty())
        return false;
    QList<Variant> keys;
    if (fields.size() == 1) {
        // A one-element array is unwrapped, so a single key may be passed bare or in an array.
        keys.append(values.isArray() && values.count() == 1 ? values.at(0) : values);
    } else {
        // Several fields need exactly one value each: two fields with a three-element array answer
        // false.
        if (!values.isArray() || values.count() != fields.size())
            return false;
        keys = values.elements();
    }
    const int pos = m_rs->find(fields, keys, options.caseInsensitive, options.partialKey);
    // A miss returns before the flags are touched, so Bof and Eof survive a failed search.
    if (pos <= 0)
        return false;
    const int before = RecNo();
    m_rs->setAbsolutePosition(pos);
    m_bof = m_eof = false;
    if (before != pos)
        notify(CursorChange);
    return true;
}

// The first match wins when several fields share a name.
TField *TADODataSet::FieldByName(const QString &name) const
{
    for (TField *f : m_fields)
        if (m_fieldDefs.at(f->Index()).Name.compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

// The pointer leads into m_fieldDefs and is valid only until the fields are rebuilt.
const TFieldDef *TADODataSet::FieldDefByName(const QString &name) const
{
    for (const TFieldDef &d : m_fieldDefs)
        if (d.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

void TADODataSet::SetEnableBCD(bool on)
{
    if (on == m_enableBCD)
        return;
    m_enableBCD = on;
    rebuildFields();
    notify(LayoutChange);
}

qint64 TADODataSet::GetBookmark() const
{
    if (RecordCount() == 0)
        return -1;
    syncCursor();
    return m_rs->bookmark();
}

bool TADODataSet::GotoBookmark(qint64 bookmark)
{
    if (RecordCount() == 0)
        return false;
    const qint64 before = GetBookmark();
    if (!m_rs->setBookmark(bookmark))
        return false;
    m_bof = m_eof = false;
    if (before != bookmark)
        notify(CursorChange);
    return true;
}

bool TADODataSet::BookmarkValid(qint64 bookmark) const
{
    // Negative values are refused up front, as GetBookmark() answers -1 for no record.
    if (RecordCount() == 0 || bookmark < 0)
        return false;
    // Probe on a clone so that the cursor stays.
    return m_rs->clone()->setBookmark(bookmark);
}

bool TADODataSet::Delete()
{
    if (RecordCount() == 0)
        return false;
    // Puts a stray cursor back on a row first, so the record deleted is the one RecNo() would
    // report.
    syncCursor();
    if (!m_rs->deleteCurrent())
        return false;
    // Both flags are cleared while rows remain. If the cursor was left past the last row, the next
    // access moves it back and sets Eof.
    m_bof = m_eof = m_rs->recordCount() == 0;
    notify(DataChange);
    return true;
}

int TADODataSet::DeleteBookmarks(const std::vector<qint64> &bookmarks)
{
    if (RecordCount() == 0)
        return 0;
    syncCursor();
    const int n = m_rs->deleteBookmarks(bookmarks);
    if (n == 0)
        return 0;
    m_bof = m_eof = m_rs->recordCount() == 0;
    notify(DataChange);
    return n;
}

QString TADODataSet::Sort() const
{
    return m_rs ? m_rs->sort() : QString();
}

void TADODataSet::SetSort(const QString &sort)
{
    if (!m_rs)
        return;
    QString err;
    if (!m_rs->setSort(sort, &err)) {
        qWarning().noquote() << "TADODataSet: sort" << sort << "refused:" << err;
        return;
    }
    syncCursor();
    notify(DataChange);
}

void TADODataSet::DisableControls()
{
    ++m_disableCount;
}

void TADODataSet::EnableControls()
{
    // A surplus call is ignored, so the count never drops below zero.
    if (m_disableCount == 0)
        return;
    if (--m_disableCount > 0)
        return;
    const Change c = m_pending;
    // Cleared before emitting, so that a slot which disables and enables controls itself does not
    // send the same change again.
    m_pending = NoChange;
    emitChange(c);
}

void TADODataSet::RecordsChanged()
{
    if (m_active)
        notify(DataChange);
}

void TADODataSet::notify(Change c)
{
    if (m_disableCount > 0) {
        // Relies on the order of the Change values: a cursor move (1), a delete (2) and another
        // move (1) leave DataChange pending, and one signal goes out.
        if (c > m_pending)
            m_pending = c;
        return;
    }
    emitChange(c);
}

void TADODataSet::emitChange(Change c)
{
    switch (c) {
    case NoChange:
        break;
    case CursorChange:
        emit currentChanged();
        break;
    case DataChange:
        emit dataChanged();
        break;
    case LayoutChange:
        emit layoutChanged();
        break;
    }
}

// The field index must be in range; the callers check it. Values of another kind, such as NULL,
// pass through unchanged.
Variant TADODataSet::convert(int field, const Variant &v) const
{
    if (!m_enableBCD && v.kind() == Variant::Kind::Decimal && isBcdType(m_rs->field(field).type))
        return Variant(v.toDouble());
    return v;
}

Variant TADODataSet::fieldValue(int index) const
{
    if (RecordCount() == 0 || index < 0 || index >= m_rs->fieldCount())
        return {};
    syncCursor();
    return convert(index, m_rs->value(index));
}

Variant TADODataSet::ValueAt(int recNo, int field) const
{
    // RecordCount() is 0 when closed, so the row test fails first and a null recordset is never
    // reached.
    if (recNo < 1 || recNo > RecordCount() || field < 0 || field >= m_rs->fieldCount())
        return {};
    return convert(field, m_rs->valueAt(recNo, field));
}

QString TADODataSet::TextAt(int recNo, int field) const
{
    if (recNo < 1 || recNo > RecordCount() || field < 0 || field >= m_rs->fieldCount())
        return {};
    // Goes through the converted Double so that the text agrees with ValueAt().
    if (!m_enableBCD && isBcdType(m_rs->field(field).type))
        return ValueAt(recNo, field).toString();
    return m_rs->textAt(recNo, field);
}

}  // namespace kt
