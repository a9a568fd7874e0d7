#pragma once
// The recordset's filter and sort language (ADO syntax), internal to
// libktdata: parsed once against the field list, evaluated per row on the
// row store. Recordset::setFilter and setSort are its only callers in the
// product; tests call it directly.
//
// Filter: "Field op value" with op one of = <> < > <= >= LIKE, or
// "Field IS [NOT] NULL"; comparisons joined by AND (binding tighter) and OR,
// grouped by parentheses (at most 200 deep, so that hostile text cannot
// exhaust the stack). Field names are matched case-insensitively and may be
// [bracketed]. Values: numbers, 'text' or "text" (the quote doubled inside),
// #date# (yyyy-mm-dd [hh:mm[:ss]] or m/d/yyyy [hh:mm[:ss]]), TRUE, FALSE and
// NULL (= NULL and <> NULL only). A value that can never fit its field (text
// for a number field) is refused at parse time rather than matching nothing.
//
// Evaluation: text compares case-insensitively, as ADO does; LIKE takes * or
// % as wildcards anywhere, case-insensitive; a NULL cell satisfies only
// IS NULL. Plain decimal literals compare exactly with integer, currency and
// decimal cells (no rounding through a double); other numbers compare as
// doubles. Costs: parsing O(length); one row O(size of the expression), a
// LIKE O(cell * pattern) at worst.
//
// Sort: "A [ASC|DESC], B ..." (ASC is the default); the keys only; the view
// orders the rows.
//
// Not supported: functions, arithmetic, IN, BETWEEN, NOT before a
// comparison, wildcards other than * and %, comparisons of two fields.

#include "ktdata_export.h"
#include "platform/data/FieldTypes.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace kt {

struct RowStore;
struct FilterNode;

// A parsed filter expression, bound to field indexes of the list it was
// parsed against.
class KTDATA_EXPORT RecordFilter {
public:
    explicit RecordFilter(std::unique_ptr<FilterNode> root);
    ~RecordFilter();
    RecordFilter(const RecordFilter &) = delete;
    RecordFilter &operator=(const RecordFilter &) = delete;

    // Whether the row (a row id of the store) passes. The store must have
    // the fields the filter was parsed against.
    bool matches(const RowStore &store, quint32 row) const;

private:
    std::unique_ptr<FilterNode> m_root;
};

// Parses a filter against the fields. Answers nullptr and the reason (with
// the character position where there is one) in *error when the text is
// not a valid filter; a blank text is not a filter either (the caller
// treats it as "no filter").
KTDATA_EXPORT std::unique_ptr<RecordFilter> parseFilter(const QString &text, const QList<FieldInfo> &fields,
                                                        QString *error);

struct SortKey {
    int field;
    bool desc;
};

// Parses a sort into its keys; a blank text gives no keys (the order of
// appending). False and the reason in *error on an unknown field or an
// empty key between commas.
KTDATA_EXPORT bool parseSort(const QString &text, const QList<FieldInfo> &fields, std::vector<SortKey> *keys,
                             QString *error);

}  // namespace kt
