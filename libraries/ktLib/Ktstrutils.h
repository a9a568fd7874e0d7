#pragma once
// Ktstrutils: text routines of the support library.

#include "ktLib_export.h"

#include <QString>
#include <QStringList>

namespace kt {

// The pieces of text between delimiters, in order. Empty pieces are kept
// ("a||b" gives "a", "", "b"; "a|" gives "a", ""); an empty text gives no
// pieces; an empty delimiter gives the whole text as the one piece.
KTLIB_EXPORT QStringList StrToArray(const QString &text, const QString &delimiter = QStringLiteral("|"));

// Whether the text is a plain decimal number: an optional sign, digits and
// at most one decimal point with at least one digit overall ("12", "-3.5",
// "+.5", "7." are numbers; "", "+", ".", "1e3", " 1", "1,000" are not).
// Only ASCII digits count. For one character: true exactly for 0-9.
KTLIB_EXPORT bool isNumeric(const QString &text);

}  // namespace kt
