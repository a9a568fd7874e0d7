#include "platform/data/RowsetEncoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>
#include <string>

namespace kt::rowset::detail {

namespace {

bool hasUtf16Bom(QByteArrayView in)
{
    return in.size() >= 2 && ((uchar(in[0]) == 0xFF && uchar(in[1]) == 0xFE) || (uchar(in[0]) == 0xFE && uchar(in[1]) == 0xFF));
}

// The encoding an XML declaration at the very start names, or empty.
QByteArray declaredEncoding(QByteArrayView in)
{
    if (!in.startsWith("<?xml"))
        return {};
    const qsizetype end = in.indexOf("?>");
    const QByteArrayView decl = in.first(end < 0 ? std::min<qsizetype>(in.size(), 200) : end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    qsizetype i = at + 8;
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    if (i >= decl.size() || decl[i] != '=')
        return {};
    ++i;
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    if (i >= decl.size() || (decl[i] != '\'' && decl[i] != '"'))
        return {};
    const char q = decl[i++];
    const qsizetype close = decl.indexOf(q, i);
    return close < 0 ? QByteArray() : decl.sliced(i, close - i).toByteArray();
}

bool isUtf8Name(const QByteArray &e)
{
    const QByteArray l = e.toLower();
    return l.isEmpty() || l == "utf-8" || l == "utf8";
}

// UTF-16 units to UTF-8. A lone surrogate becomes the three bytes its
// code would take, which no valid UTF-8 holds: a value containing one
// is refused as a value with bad UTF-8 is, rather than read with a
// stand-in character.
void utf16ToUtf8(const uchar *p, size_t units, bool le, QByteArray *out)
{
    out->resize(qsizetype(units * 3));
    char *o = out->data();
    auto unit = [&](size_t k) { return le ? char16_t(p[2 * k] | (p[2 * k + 1] << 8)) : char16_t((p[2 * k] << 8) | p[2 * k + 1]); };
    for (size_t k = 0; k < units; ++k) {
        char32_t c = unit(k);
        if (c >= 0xD800 && c <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(unit(++k)) - 0xDC00);
        if (c < 0x80) {
            *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        } else {
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    out->resize(o - out->data());
}

// A character reference to U+0000 (&#0;, &#x00; ...) at b[i]: its
// length, or 0.
size_t nulReference(const char *b, size_t n, size_t i)
{
    if (i + 3 >= n || b[i + 1] != '#')
        return 0;
    size_t j = i + 2;
    if (b[j] == 'x')
        ++j;
    const size_t digits = j;
    while (j < n && b[j] == '0')
        ++j;
    return j > digits && j < n && b[j] == ';' ? j + 1 - i : 0;
}

size_t findNulReference(const char *b, size_t n, size_t from, size_t *len)
{
    for (size_t i = from; i < n;) {
        const char *amp = static_cast<const char *>(std::memchr(b + i, '&', n - i));
        if (!amp)
            break;
        i = size_t(amp - b);
        if ((*len = nulReference(b, n, i)) != 0)
            return i;
        ++i;
    }
    return std::string::npos;
}

}  // namespace

bool hasUtf8Bom(QByteArrayView in)
{
    return in.size() >= 3 && uchar(in[0]) == 0xEF && uchar(in[1]) == 0xBB && uchar(in[2]) == 0xBF;
}

bool isUtf8WithoutDeclaredOther(QByteArrayView in)
{
    if (hasUtf16Bom(in))
        return false;
    const QByteArrayView rest = hasUtf8Bom(in) ? in.sliced(3) : in;
    if (rest.size() >= 2 && (rest[0] == 0 || rest[1] == 0))
        return false;  // UTF-16 without a byte-order mark
    return isUtf8Name(declaredEncoding(rest));
}


// Turns the input into UTF-8: UTF-16 with a byte-order mark (or with
// an XML declaration but no mark), UTF-8 with or without BOM, and any
// encoding an XML declaration names that Qt's converters know (GB2312,
// GBK, GB18030 ...).
bool toUtf8(QByteArrayView in, QByteArray *buf, SourceText *src, QString *error, qint64 *offset)
{
    if (hasUtf16Bom(in) || (in.size() >= 4 && ((in[0] == '<' && in[1] == 0 && in[2] == '?' && in[3] == 0)
                                               || (in[0] == 0 && in[1] == '<' && in[2] == 0 && in[3] == '?')))) {
        src->utf16 = true;
        const bool bom = hasUtf16Bom(in);
        if (in.size() % 2 != 0) {
            *error = QStringLiteral("UTF-16 text with an odd number of bytes");
            *offset = in.size() - 1;
            return false;
        }
        const bool le = bom ? uchar(in[0]) == 0xFF : in[1] == 0;
        src->skip = bom ? 2 : 0;
        utf16ToUtf8(reinterpret_cast<const uchar *>(in.data()) + src->skip, size_t(in.size() - src->skip) / 2, le, buf);
        return true;
    }
    const qsizetype skip = hasUtf8Bom(in) ? 3 : 0;
    src->skip = skip;
    const QByteArrayView rest = in.sliced(skip);
    const QByteArray enc = skip ? QByteArray() : declaredEncoding(rest);
    if (isUtf8Name(enc)) {
        *buf = rest.toByteArray();
        return true;
    }
    QStringDecoder dec(enc.constData());
    if (!dec.isValid()) {
        *error = QStringLiteral("the file is written in the encoding \"%1\", which cannot be read here; "
                                    "rowset files are read in UTF-8, UTF-16 or an encoding such as GB18030")
                         .arg(QString::fromLatin1(enc));
        *offset = 0;
        return false;
    }
    const QString text = dec.decode(rest);
    if (dec.hasError()) {
        *error = QStringLiteral("the file is not valid %1 text, as its XML declaration says it is").arg(QString::fromLatin1(enc));
        *offset = 0;
        return false;
    }
    src->encoding = enc;
    *buf = text.toUtf8();
    return true;
}

// pugixml ends a document at a NUL byte, but ADO writes U+0000 raw
// inside values. Each NUL is replaced, in one pass, by a byte that is
// never part of UTF-8 and does not occur in this document; values
// containing that byte get their NULs back when they are read. A
// reference to U+0000 (which pugixml would decode into a NUL that cuts
// the value) is treated as the raw NUL is: it becomes that byte, and
// the buffer closes up behind it (src->shrinks maps offsets back).
bool hideNuls(QByteArray &buf, SourceText *src, QString *error, qint64 *offset)
{
    char *b = buf.data();
    size_t n = size_t(buf.size());
    size_t refLen = 0;
    const size_t firstRef = findNulReference(b, n, 0, &refLen);
    if (!std::memchr(b, 0, n) && firstRef == std::string::npos)
        return true;
    bool present[256] = {};
    for (size_t k = 0; k < n; ++k)
        present[uchar(b[k])] = true;
    static const uchar candidates[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0xF6, 0xF5, 0xC1, 0xC0};
    for (uchar c : candidates)
        if (!present[c]) {
            src->nulStandIn = int(c);
            break;
        }
    if (src->nulStandIn < 0) {
        *error = QStringLiteral("the text is not valid UTF-8");
        *offset = src->inputOffset(nullptr, 0, 0);
        return false;
    }
    for (char *p = b; (p = static_cast<char *>(std::memchr(p, 0, size_t(b + n - p)))) != nullptr; ++p)
        *p = char(src->nulStandIn);
    if (firstRef != std::string::npos) {
        size_t w = firstRef, r = firstRef, removed = 0;
        for (size_t at = firstRef; at != std::string::npos; at = findNulReference(b, n, r, &refLen)) {
            std::memmove(b + w, b + r, at - r);
            w += at - r;
            b[w++] = char(src->nulStandIn);
            r = at + refLen;
            removed += refLen - 1;
            src->shrinks.push_back({w, removed});
        }
        std::memmove(b + w, b + r, n - r);
        w += n - r;
        buf.resize(qsizetype(w));
    }
    return true;
}

size_t SourceText::removedBefore(size_t off) const
{
    const auto it = std::upper_bound(shrinks.begin(), shrinks.end(), off,
                                     [](size_t o, const std::pair<size_t, size_t> &s) { return o < s.first; });
    return it == shrinks.begin() ? 0 : std::prev(it)->second;
}

qint64 SourceText::inputOffset(const char *buf, size_t bufSize, ptrdiff_t off) const
{
    if (off < 0)
        return -1;
    const qint64 removed = shrinks.empty() ? 0 : qint64(removedBefore(size_t(off)));
    if (!utf16 && encoding.isEmpty())
        return qint64(off) + skip + removed;
    // Back from the UTF-8 copy to the UTF-16 input: two bytes per
    // UTF-16 unit, after the BOM.
    const size_t o = std::min(size_t(off), bufSize);
    if (!encoding.isEmpty()) {
        QStringEncoder enc(encoding.constData());
        return skip + removed + qint64(QByteArray(enc.encode(QString::fromUtf8(buf, qsizetype(o)))).size());
    }
    return skip + 2 * (removed + qint64(QString::fromUtf8(buf, qsizetype(o)).size()));
}

}  // namespace kt::rowset::detail
