#pragma once
// The text rules shared by the list framework's small languages: key field
// lists ("VC_JGID;L_ZTBH"), column specifications ("Width=30;Title=选择")
// and comma-separated value lists ("0,1,2" / "无,上海,深圳").
//
// Splitting follows the delimited-text rules of the class library: besides
// the delimiter, any blank or control character (code <= 32) ends a piece
// and is skipped before and after a delimiter; a piece that begins with a
// double quote runs to the matching closing quote (a doubled quote inside
// stands for one) and is taken without the quotes; two delimiters in a row,
// or a delimiter at the very end, give an empty piece; an empty or blank
// text gives no pieces. One pass, O(length).

#include "ktlistframe_export.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace kt {

KTLISTFRAME_EXPORT QStringList splitDelimitedText(QStringView text, QChar delimiter, QChar quote = QLatin1Char('"'));

// Leading and trailing blanks and control characters removed.
KTLISTFRAME_EXPORT QString trimBlanks(QStringView text);
// The same without a copy: the part of text between its blanks.
KTLISTFRAME_EXPORT QStringView trimBlanksView(QStringView text);

// Letters a to z become A to Z; every other character stays as it is.
KTLISTFRAME_EXPORT QString upperAscii(QStringView text);

// A decimal integer with an optional sign that fits 32 bits, nothing else.
KTLISTFRAME_EXPORT bool readInteger(QStringView text, int *value);

// "TRUE" / "FALSE" (any case), or a decimal number: 0 is false, any other
// number true. Anything else does not read.
KTLISTFRAME_EXPORT bool readBoolean(QStringView text, bool *value);

}  // namespace kt
