/*
 * Names the field types and sorts them into integer, numeric, BCD, text and date kinds. The
 * numeric test builds on the integer and BCD ones, so a type added to either is numeric too. Empty
 * and Boolean belong to no kind, so coerceLocateKey tests Boolean by itself.
 */
#include "platform/data/FieldTypes.h"

namespace kt {

const char *fieldTypeName(FieldType t)
{
    switch (t) {
    case FieldType::Empty: return "Empty";
    case FieldType::Boolean: return "Boolean";
    case FieldType::TinyInt: return "TinyInt";
    case FieldType::SmallInt: return "SmallInt";
    case FieldType::Integer: return "Integer";
    case FieldType::BigInt: return "BigInt";
    case FieldType::UnsignedTinyInt: return "UnsignedTinyInt";
    case FieldType::UnsignedSmallInt: return "UnsignedSmallInt";
    case FieldType::UnsignedInt: return "UnsignedInt";
    case FieldType::UnsignedBigInt: return "UnsignedBigInt";
    case FieldType::Single: return "Single";
    case FieldType::Double: return "Double";
    case FieldType::Currency: return "Currency";
    case FieldType::Decimal: return "Decimal";
    case FieldType::Numeric: return "Numeric";
    case FieldType::String: return "String";
    case FieldType::WString: return "WString";
    case FieldType::Date: return "Date";
    case FieldType::Time: return "Time";
    case FieldType::DateTime: return "DateTime";
    case FieldType::Guid: return "Guid";
    case FieldType::Binary: return "Binary";
    case FieldType::TimeStamp: return "TimeStamp";
    case FieldType::FileTime: return "FileTime";
    }
    return "?";
}

bool isIntegerType(FieldType t)
{
    // Relies on the declaration order of FieldType: a type inserted between these two bounds
    // becomes an integer type.
    return t >= FieldType::TinyInt && t <= FieldType::UnsignedBigInt;
}

bool isNumericType(FieldType t)
{
    return isIntegerType(t) || t == FieldType::Single || t == FieldType::Double || t == FieldType::Currency
        || isBcdType(t);
}

bool isBcdType(FieldType t)
{
    return t == FieldType::Decimal || t == FieldType::Numeric;
}

bool isTextType(FieldType t)
{
    // Guid and Binary values are kept as text, so coerceLocateKey turns a number key for them into
    // text.
    return t == FieldType::String || t == FieldType::WString || t == FieldType::Guid || t == FieldType::Binary;
}

bool isDateType(FieldType t)
{
    // A text key for any of these must parse as a date, or coerceLocateKey answers false.
    return t == FieldType::Date || t == FieldType::Time || t == FieldType::DateTime || t == FieldType::TimeStamp
        || t == FieldType::FileTime;
}

}  // namespace kt
