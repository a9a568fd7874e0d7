/*
 * Splits delimited text and recognises plain decimal numbers, working on the arguments alone.
 */
#include "libraries/ktLib/Ktstrutils.h"

namespace kt {

QStringList StrToArray(const QString &text, const QString &delimiter)
{
    // Tested first because split would answer one empty piece here.
    if (text.isEmpty())
        return {};
    if (delimiter.isEmpty())
        return {text};
    return text.split(delimiter, Qt::KeepEmptyParts);
}

bool isNumeric(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    // Text such as "-." passes every check in the loop, so this flag decides the answer.
    bool digits = false;
    bool point = false;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9') {
            digits = true;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

}  // namespace kt
