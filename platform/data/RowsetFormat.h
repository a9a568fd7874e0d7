#pragma once
// Pieces of ADO's persisted XML shared by the rowset reader and both writers
// (internal to libktdata): namespaces, the type table for writing, XML
// names of fields and the text of dates.

#include "platform/data/FieldTypes.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <string>
#include <vector>

namespace kt::rowset::detail {

inline constexpr const char *kNsS = "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882";
inline constexpr const char *kNsDt = "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882";
inline constexpr const char *kNsRs = "urn:schemas-microsoft-com:rowset";
inline constexpr const char *kNsZ = "#RowsetSchema";
inline constexpr qint64 kJulianOf18991230 = 2415019;

struct TypeOut {
    const char *dt;
    const char *dbtype;
    int size;
    bool fixed;
};

TypeOut typeOut(FieldType t);

// A name ADO would write as is; others get a generated XML name and rs:name.
bool plainName(const QString &n);

// The XML attribute names of the fields: the name itself where it is a
// plain name not taken by an earlier field, otherwise c1, c2, ... avoiding
// the plain names; rs:name carries the name wherever the two differ.
std::vector<std::string> xmlNames(const QList<FieldInfo> &fields);

// Whether a field's dt:maxLength is the longest value written (text
// without a declared size).
bool sizeFromValues(const FieldInfo &f);

// A DateTime's double from the day (since 1899-12-30) and the time of day
// in nanoseconds: the time is the fraction, counted forward within the day
// also before 1899-12-30 (day -1 at 06:00 is -1.25); a time just short of
// midnight stays in its day, which the nearest double would not always do.
double oleDays(qint64 day, qint64 nanosOfDay);

// The value text of a date, time or date-time field, with the fraction
// digits that read back as the same value; writes at most 39 bytes and a
// terminating NUL, answers the length.
// extraNanos: what the value holds beyond its double (RowStore keeps it
// for values read with more digits than the double resolves).
size_t formatDateTime(double days, FieldType t, char *out, size_t cap, qint32 extraNanos = 0);

// The day and time of day in nanoseconds formatDateTime writes for days
// (before extraNanos).
void splitDays(double days, qint64 *date, qint64 *nanos);

// The value text of a currency (count of 1/10000: "-12.5") and of a double
// (shortest text that reads back; INF, -INF, NaN); at most 31 bytes, no NUL.
size_t formatCurrencyUnits(qint64 units, char *out);
size_t formatDouble(double v, char *out);

// One schema attribute of s:AttributeType or s:datatype, in the order both
// writers emit them.
struct SchemaAttr {
    const char *name;
    std::string value;
};
struct FieldSchema {
    std::vector<SchemaAttr> attributeType;  // name, rs:name, rs:number, ...
    std::vector<SchemaAttr> datatype;       // dt:type, rs:dbtype, dt:maxLength, ...
};
// The schema attributes of field i; maxLength is used where sizeFromValues.
// asText declares a uuid or bin.hex field as a text field: one that holds
// a value that is not a GUID (or not hexadecimal digits), which such a
// field must never carry.
FieldSchema fieldSchema(const FieldInfo &f, int index, const std::string &xmlName, qsizetype maxLength,
                        bool asText = false);

// A GUID as ADO writes it, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; without
// the braces it is not one (ADO refuses it in a uuid field).
template <typename Unit>
bool isGuidText(const Unit *s, size_t n)
{
    if (n != 38 || s[0] != '{' || s[37] != '}')
        return false;
    ++s;
    n = 36;
    for (size_t k = 0; k < n; ++k) {
        const auto c = s[k];
        if (k == 8 || k == 13 || k == 18 || k == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}
// bin.hex as ADO writes it: pairs of hexadecimal digits.
template <typename Unit>
bool isHexText(const Unit *s, size_t n)
{
    if (n % 2 != 0)
        return false;
    for (size_t k = 0; k < n; ++k) {
        const auto c = s[k];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}
// Whether a value fits the typed text form of its field (a uuid field's
// GUID, a bin.hex field's digits); a field that gets one that does not is
// written as a text field, which the reader takes back as it was.
template <typename Unit>
bool fitsTextForm(FieldType t, const Unit *s, size_t n)
{
    if (t == FieldType::Guid)
        return isGuidText(s, n);
    if (t == FieldType::Binary)
        return isHexText(s, n);
    return true;
}
bool anyUpdatable(const QList<FieldInfo> &fields);

}  // namespace kt::rowset::detail
