#pragma once
// TADODataSet: the data set over one Recordset, as lists, dialogs and the
// grid use it: a cursor with record numbers and Bof/Eof flags, fields by
// name, field definitions, locate by key fields, bookmarks, delete, the
// sort text, and display-update suspension.
//
// Cursor semantics are those of a data set, not of a recordset: while the
// data set holds records the cursor is always on one of them. Next on the
// last record sets Eof and stays there; Prior on the first sets Bof and
// stays there; First sets Bof, Last sets Eof; any other move clears both.
// The recordset's own cursor is kept on the current record, so
// Recordset()->absolutePosition() equals RecNo().
//
// Notification: dataChanged (rows or values changed: sort, delete, open,
// close), layoutChanged (a new recordset or the fields changed, which
// includes the rows), currentChanged (the cursor moved). Between DisableControls and the matching last EnableControls
// nothing is emitted; the last EnableControls then emits exactly one signal
// if anything happened: layoutChanged if the fields changed, else
// dataChanged if rows changed, else currentChanged if only the cursor moved.
// Changes made through another clone of the recordset are seen on the next
// access but not signalled.
//
// Locate: exact and case-insensitive keys are O(1) amortised through the
// recordset's hash index; partial keys scan.
//
// Not supported: editing, inserting and posting records (the system writes
// through the server and reloads), calculated and lookup fields, master /
// detail links, filtering through the data set (set it on Recordset()).

#include "ktdata_export.h"
#include "platform/core/Variant.h"
#include "platform/data/Recordset.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace kt {

class TADODataSet;

// Data-set field attributes.
enum TFieldAttribute : unsigned {
    faHiddenCol = 0x1,
    faReadonly = 0x2,
    faRequired = 0x4,
    faFixed = 0x8,
};

struct TFieldDef {
    QString Name;
    FieldType DataType = FieldType::Empty;  // Decimal/Numeric arrive as Double with EnableBCD off
    int Size = 0;
    int Precision = 0;
    int NumericScale = 0;
    unsigned Attributes = 0;  // TFieldAttribute bits
    bool hiddenCol() const { return Attributes & faHiddenCol; }
};

// One field of the data set's current record. Owned by the data set and
// valid until its fields change (layoutChanged).
class KTDATA_EXPORT TField {
public:
    TField(TADODataSet *dataSet, int index) : m_dataSet(dataSet), m_index(index) {}

    QString FieldName() const;
    FieldType DataType() const;
    int Index() const { return m_index; }
    int Size() const;
    int NumericScale() const;
    // Current record's value: Null for a NULL, Empty when the data set is
    // closed or empty. Decimal values are Doubles with EnableBCD off.
    Variant Value() const;
    QString AsString() const;  // Value as text; NULL gives ""
    qint64 AsInteger() const;
    double AsFloat() const;
    bool IsNull() const;
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    TADODataSet *DataSet() const { return m_dataSet; }

private:
    TADODataSet *m_dataSet;
    int m_index;
    bool m_visible = true;
};

struct LocateOptions {
    bool caseInsensitive = false;
    bool partialKey = false;
};

class KTDATA_EXPORT TADODataSet : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Sort READ Sort WRITE SetSort)
    Q_PROPERTY(bool EnableBCD READ EnableBCD WRITE SetEnableBCD)
public:
    explicit TADODataSet(QObject *parent = nullptr);
    ~TADODataSet() override;

    // Binds the recordset (shared, not copied) and opens the data set on
    // its first record; null closes it.
    void setRecordset(const RecordsetPtr &rs);
    void SetRecordset(const RecordsetPtr &rs) { setRecordset(rs); }
    RecordsetPtr Recordset() const { return m_rs; }

    bool Active() const { return m_active; }
    void SetActive(bool active);  // opening needs a recordset
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool IsEmpty() const { return RecordCount() == 0; }
    int RecordCount() const;  // 0 when closed
    // 1-based current record number; 0 when closed or empty. Setting it
    // moves there (clamped into 1..RecordCount()).
    int RecNo() const;
    void SetRecNo(int recNo);

    void First();
    void Last();
    void Next();
    void Prior();
    bool Bof() const;
    bool Eof() const;

    // keyFields: names separated by ";" (also "," or "|"). values: one
    // value for one field, or an array with one element per field. On
    // success the found record becomes current and true is answered; else
    // the cursor stays.
    bool Locate(const QString &keyFields, const Variant &values, LocateOptions options = {});

    // Fields by name (case-insensitive), null when absent.
    TField *FieldByName(const QString &name) const;
    TField *FindField(const QString &name) const { return FieldByName(name); }
    const QList<TField *> &Fields() const { return m_fields; }
    int FieldCount() const { return int(m_fields.size()); }
    const QList<TFieldDef> &FieldDefs() const { return m_fieldDefs; }
    const TFieldDef *FieldDefByName(const QString &name) const;

    // Off: Decimal and Numeric fields are Double fields with Double values.
    // Default on.
    bool EnableBCD() const { return m_enableBCD; }
    void SetEnableBCD(bool on);

    // Bookmark of the current record (-1 when there is none); GotoBookmark
    // answers false when the record no longer exists.
    qint64 GetBookmark() const;
    bool GotoBookmark(qint64 bookmark);
    bool BookmarkValid(qint64 bookmark) const;

    // Deletes the current record; the next record (or the new last one)
    // becomes current. False when empty, closed or the recordset is
    // read-only.
    bool Delete();
    // Deletes the records given by their bookmarks in one step (one
    // notification); the cursor ends where deleting them one by one would
    // leave it. Answers the number deleted: 0 when closed, empty or the
    // recordset is read-only.
    int DeleteBookmarks(const std::vector<qint64> &bookmarks);

    // The recordset's sort text (ADO syntax, "A ASC, B DESC"); the current
    // record stays current. An invalid text is ignored with a warning.
    QString Sort() const;
    void SetSort(const QString &sort);

    // The recordset's rows were changed through another view of its store
    // (values set, rows appended or deleted): the controls show them anew
    // (one notification, or one on resume while suspended).
    void RecordsChanged();

    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // Any record by its 1-based number without moving the cursor (for the
    // grid); Empty out of range. Same conversions as TField::Value.
    Variant ValueAt(int recNo, int field) const;
    QString TextAt(int recNo, int field) const;

    // Internal: value of a field of the current record.
    Variant fieldValue(int index) const;

signals:
    void dataChanged();
    void layoutChanged();
    void currentChanged();

private:
    enum Change { NoChange = 0, CursorChange = 1, DataChange = 2, LayoutChange = 3 };
    void notify(Change c);
    void emitChange(Change c);
    void rebuildFields();
    Variant convert(int field, const Variant &v) const;
    void syncCursor() const;
    void moveToEnd(bool last);  // First and Last

    RecordsetPtr m_rs;
    bool m_active = false;
    bool m_enableBCD = true;
    mutable bool m_bof = true;
    mutable bool m_eof = true;
    int m_disableCount = 0;
    Change m_pending = NoChange;
    QList<TField *> m_fields;
    QList<TFieldDef> m_fieldDefs;
    QString m_locateKeyText;
    QList<int> m_locateFields;
    int m_locateStoreFields = -1;
};

}  // namespace kt
