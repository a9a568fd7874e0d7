#pragma once
// FrameSelection: how a list frame names its records and which of them the
// user has selected. It holds the key fields (LookField, split), where key
// values are read from, the selection list of NodeIDs and the anchor of a
// Shift+click range, and it reads NodeIDs from a data set given to each
// call. It owns no data set, paints nothing and shows nothing: the frame
// wires it to its grid and repaints after a change.
//
// A NodeID is the value of the single key field, or an array (from 0) of
// the values of the key fields in LookField's order; Null names no record.
//
// Invariants:
// - the selection list exists exactly while multi-selection is on; it holds
//   each NodeID at most once, in the order of selection (TVariantList,
//   hashed: membership is one probe);
// - the anchor is a record number of the data set (1-based) or -1; it is
//   reset when multi-selection is switched, never revalidated;
// - the key fields are trimmed names without empty entries; an empty
//   LookField keeps the names split from the last non-empty one.
//
// Costs: toggle and membership O(1) amortised; a range and select-all are
// linear in the records offered (key values read by record number, the
// allowed ones added in one batch so the list's index is built once). Keys
// held as integers and texts are read straight from the store into the
// list's encoding, without a NodeID per record, in slices on up to eight
// threads when no veto is asked; with a veto each NodeID is made once and
// asked about, in order, on the caller's thread; other keys are read as
// Variants through the data set. Revalidation is one probe of the
// recordset's locate index per entry (as the data set's Locate makes it,
// the entry's values decoded into one reused key list) and one rebuild
// when something is dropped; the granted keys are one probe of the
// recordset's key index per selected entry. Nothing here moves the data
// set's cursor except the walks without byRecordset and the revalidation
// (which leaves it where a walk of locates would), which put the display
// updates on hold while they run.
//
// Not supported: a selection that survives a change of LookField, ranges
// in an order other than the data set's own.

#include "ktlistframe_export.h"
#include "platform/core/Variant.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace kt {

class TADODataSet;
class Recordset;
class TVariantList;

// The error the list frame raises itself: a key field that the data set
// lacks.
class KTLISTFRAME_EXPORT EListFrameError : public std::runtime_error {
public:
    explicit EListFrameError(const QString &message);
    QString Message() const { return QString::fromUtf8(what()); }
};

class KTLISTFRAME_EXPORT FrameSelection {
public:
    // Whether a record may be selected (the frame's OnCanSelect).
    using Allowed = std::function<bool(const Variant &NodeID)>;
    // Whether the record at position recNo of the recordset grants a right.
    using Granted = std::function<bool(const Recordset &rs, int recNo)>;

    FrameSelection();
    ~FrameSelection();
    FrameSelection(const FrameSelection &) = delete;
    FrameSelection &operator=(const FrameSelection &) = delete;

    // ---- key fields ----
    // Trims the text, takes ',' and '|' as ';', drops one leading and one
    // trailing separator and splits it. An empty text keeps the split names.
    void setLookField(const QString &value);
    const QString &lookField() const { return m_lookField; }
    const QStringList &lookFields() const { return m_lookFields; }
    // Whether key values are read from the recordset behind the data set
    // (hidden key columns, decimals with more than 4 places).
    bool keysFromRecordset() const { return m_keysFromRecordset; }
    // Decides keysFromRecordset for a data set just loaded; raises when a
    // key field is missing.
    void decideKeySource(TADODataSet *ds);

    // NodeID of the current row of a data set, or (when ds is null) of a
    // recordset. Raises when a key field is missing.
    Variant buildNodeID(TADODataSet *ds, Recordset *rs) const;
    // NodeID of the data set's current record (its cursor stays), or Null.
    Variant currentNodeID(TADODataSet *ds) const;
    // NodeID of a record given by its number, read without moving any
    // cursor; Null when a key field is missing.
    Variant nodeIDAt(TADODataSet *ds, int recNo) const;

    // ---- the selection ----
    bool isOn() const { return m_list != nullptr; }
    // On: an empty list; off: the list goes. Either way the anchor resets.
    void setOn(bool on);
    // The list while on, else null.
    TVariantList *list() const { return m_list.get(); }
    int count() const;
    bool contains(const Variant &NodeID) const;
    int anchor() const { return m_anchor; }
    void setAnchor(int recNo) { m_anchor = recNo; }

    // The edits below do nothing while the selection is off.
    void toggle(const Variant &NodeID);
    void selectOnly(const Variant &NodeID);
    void clear();
    // Offers the NodeID of every record numbered lo..hi (1-based, in the
    // data set's order) and adds the allowed ones. With byRecordset the
    // keys are read by record number, nothing moves; otherwise the data
    // set's cursor walks them and returns to its bookmark (also on failure).
    void selectRange(TADODataSet *ds, int lo, int hi, bool byRecordset, const Allowed &allowed);
    // Every allowed record, in the order of the recordset as it was loaded
    // (its filter applied, its sort not): a read-only clone is walked, or,
    // without byRecordset, the data set's cursor.
    void selectAll(TADODataSet *ds, bool byRecordset, const Allowed &allowed);
    // Drops the entries whose record the data set no longer has or that
    // are no longer allowed; a closed data set or no key field clears all.
    void revalidate(TADODataSet *ds, const Allowed &allowed);
    // The selected NodeIDs, in selection order, whose record the data set's
    // recordset holds and grants; at most limit of them (0: all). false
    // when the keys cannot be looked up (no recordset, a key field it
    // lacks, no key field, selection off); out is then empty.
    bool grantedKeys(TADODataSet *ds, const Granted &granted, int limit, QList<Variant> *out) const;

private:
    QString m_lookField;
    QStringList m_lookFields;
    bool m_keysFromRecordset = false;
    std::unique_ptr<TVariantList> m_list;
    int m_anchor = -1;
};

}  // namespace kt
