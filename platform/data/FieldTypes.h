#pragma once
// FieldTypes: the ground floor of the data layer: the field types of ADO that
// the system exchanges, their names and kinds, the field attribute bits, the
// description of one field (FieldInfo) and the shared pointer that holds a
// recordset. Everything in platform/data that needs to know what a field is
// includes this, not Recordset.h, so that no header of the layer includes
// one above it.
//
// Not here: values (platform/core/Variant.h), the recordset itself
// (Recordset.h), the store's back door (RecordsetInternal.h).

#include "ktdata_export.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace kt {

// The field types of ADO that the system exchanges. The comment names the
// rowset XML type (dt:type / rs:dbtype) each one is read from and written as.
enum class FieldType : quint8 {
    Empty,              // no declared type; values kept as given (any Variant)
    Boolean,            // boolean
    TinyInt,            // i1
    SmallInt,           // i2
    Integer,            // int, i4
    BigInt,             // i8
    UnsignedTinyInt,    // ui1
    UnsignedSmallInt,   // ui2
    UnsignedInt,        // ui4
    UnsignedBigInt,     // ui8
    Single,             // r4
    Double,             // float, r8
    Currency,           // number + rs:dbtype currency
    Decimal,            // number + rs:dbtype decimal
    Numeric,            // number + rs:dbtype numeric (or number alone)
    String,             // string + rs:dbtype str (8-bit text column)
    WString,            // string (wide text column)
    Date,               // date
    Time,               // time
    DateTime,           // dateTime (rs:dbtype variantdate, or none)
    Guid,               // uuid, kept as its text
    Binary,             // bin.hex, kept as the hex text
    TimeStamp,          // dateTime + rs:dbtype timestamp (written with nine fraction digits)
    FileTime,           // dateTime + rs:dbtype filetime (likewise)
};

KTDATA_EXPORT const char *fieldTypeName(FieldType t);
KTDATA_EXPORT bool isIntegerType(FieldType t);   // TinyInt .. UnsignedBigInt
KTDATA_EXPORT bool isNumericType(FieldType t);   // integers, Single, Double, Currency, Decimal, Numeric
KTDATA_EXPORT bool isBcdType(FieldType t);       // Decimal, Numeric
KTDATA_EXPORT bool isTextType(FieldType t);      // String, WString, Guid, Binary
KTDATA_EXPORT bool isDateType(FieldType t);      // Date, Time, DateTime

// Field attribute bits (the values of ADO's FieldAttributeEnum), plus Hidden,
// which ADO keeps as a column property (rs:hidden in the XML) and the data
// set reports as its hidden-column attribute.
namespace FieldAttr {
enum : unsigned {
    MayDefer = 0x2,
    Updatable = 0x4,
    UnknownUpdatable = 0x8,
    Fixed = 0x10,
    IsNullable = 0x20,
    MayBeNull = 0x40,
    Long = 0x80,
    RowID = 0x100,
    RowVersion = 0x200,
    KeyColumn = 0x8000,
    Hidden = 0x100000,
};
}

struct FieldInfo {
    QString name;
    FieldType type = FieldType::Empty;
    int definedSize = 0;    // characters for text, bytes for the others; 0 = not given
    int precision = 0;
    int numericScale = 0;
    unsigned attributes = 0;  // FieldAttr bits
    bool hidden() const { return attributes & FieldAttr::Hidden; }
};

class Recordset;
using RecordsetPtr = std::shared_ptr<Recordset>;

}  // namespace kt
