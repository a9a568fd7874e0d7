#include "listframe/DelimitedText.h"

#include <climits>

namespace kt {

namespace {
inline bool isBlank(QChar c) { return c.unicode() <= 32; }
}

QStringList splitDelimitedText(QStringView text, QChar delimiter, QChar quote)
{
    QStringList out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && isBlank(text[i]))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString piece;
        if (text[i] == quote) {
            ++i;
            while (i < n) {
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        piece += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                piece += text[i++];
            }
        } else {
            const qsizetype start = i;
            // An unquoted piece can be empty only at a delimiter, which is consumed below, so the
            // outer loop always advances.
            while (i < n && !isBlank(text[i]) && text[i] != delimiter)
                ++i;
            piece = text.mid(start, i - start).toString();
        }
        out << piece;
        skipBlanks();
        // The delimiter is optional: after a blank or a closing quote the next piece simply
        // starts, so "a b" gives a and b.
        if (i < n && text[i] == delimiter) {
            ++i;
            // Tested before blanks are skipped: "a;" gives a and an empty piece, while "a; " gives
            // just a.
            if (i == n)
                out << QString();
            skipBlanks();
        }
    }
    return out;
}

QStringView trimBlanksView(QStringView text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

QString trimBlanks(QStringView text)
{
    return trimBlanksView(text).toString();
}

QString upperAscii(QStringView text)
{
    QString s = text.toString();
    for (QChar &c : s) {
        const char16_t u = c.unicode();
        if (u >= 'a' && u <= 'z')
            c = QChar(char16_t(u - 32));
    }
    return s;
}

bool readInteger(QStringView text, int *value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return false;
    qint64 v = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < '0' || u > '9')
            return false;
        v = v * 10 + (u - '0');
        // Checked at each digit so that v cannot overflow however long the text is. 2147483648
        // passes here because it is valid with a minus sign; the range test below decides.
        if (v > qint64(1) << 31)
            return false;
    }
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    *value = int(v);
    return true;
}

bool readBoolean(QStringView text, bool *value)
{
    if (text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) {
        *value = true;
        return true;
    }
    if (text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) {
        *value = false;
        return true;
    }
    // Plain decimal numbers only: no exponent, no thousands separator.
    qsizetype i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    // Digits are inspected, not converted, so long numbers cannot overflow: "0.00" is false, ".5"
    // and "5." are true, and "." alone does not read.
    bool digits = false, point = false, nonZero = false;
    for (; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u >= '0' && u <= '9') {
            digits = true;
            nonZero = nonZero || u != '0';
        } else if (u == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!digits)
        return false;
    *value = nonZero;
    return true;
}

}  // namespace kt
