#pragma once
// KtbeUtils: helpers of the business client library.
//
// XmlToRecordSet turns a business method's result XML (ADO persisted rowset
// XML, 8-bit: UTF-8, or UTF-16 with a byte-order mark) into a Recordset
// through the shared rowset codec. A result that holds no rowset (for
// instance "<Result/>" or the empty text) gives a null recordset and no
// error; a malformed one gives a null recordset and the codec's error text
// (what went wrong and where).
//
// GetVarValue turns one element of the callers' "array of constants" (a
// text, an integer, a float, a Boolean, a Variant or a QVariant) into a
// Variant.

#include "ktbeLib_export.h"
#include "platform/core/Variant.h"
#include "platform/data/Recordset.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

namespace kt {

KTBELIB_EXPORT RecordsetPtr XmlToRecordSet(QByteArrayView xml, QString *error = nullptr);
// A result buffer handed over (a call's result bytes): parsed where it lies,
// without a copy; the buffer is spent and released before this returns.
KTBELIB_EXPORT RecordsetPtr XmlToRecordSet(QByteArray &&xml, QString *error = nullptr);
// The same with the recordset as an out argument; answers whether one came.
KTBELIB_EXPORT bool XmlToRecordSet(QByteArrayView xml, RecordsetPtr &recordset, QString *error = nullptr);
// A result held as text (the result Variant of a business call); sent to the
// codec as UTF-8.
KTBELIB_EXPORT RecordsetPtr XmlToRecordSet(const QString &xml, QString *error = nullptr);
// The same for a text handed over: when the caller held the only reference
// (it took the text out of its Variant), the UTF-16 text is released once
// its UTF-8 copy is made, before the parse, so that the two never stand
// beside the parser's tree.
KTBELIB_EXPORT RecordsetPtr XmlToRecordSet(QString &&xml, QString *error = nullptr);

inline Variant GetVarValue(const Variant &v) { return v; }
inline Variant GetVarValue(int v) { return Variant(v); }
inline Variant GetVarValue(qint64 v) { return Variant(v); }
inline Variant GetVarValue(double v) { return Variant(v); }
inline Variant GetVarValue(bool v) { return Variant(v); }
inline Variant GetVarValue(const QString &v) { return Variant(v); }
inline Variant GetVarValue(const char *utf8) { return Variant(utf8); }
// Invalid and null QVariants give Null; numbers, Booleans, texts, dates
// (as DateTime) and lists (as arrays) convert; anything else by its text.
KTBELIB_EXPORT Variant GetVarValue(const QVariant &v);

}  // namespace kt
