/*
 * Builds an XML rowset document in one growing byte buffer, row by row, as values arrive. The
 * schema stands before the rows but can depend on their values (longest text, uuid form), so a gap
 * of estimated size is kept in front and filled when the document is handed out. A row is opened,
 * gets one add call per field in field order, and is closed; finish() then returns the document,
 * and take() can give out pieces earlier where the schema depends on no value. A call out of order
 * or a text XML cannot hold clears the ok flag for good.
 */
#include "platform/data/RowsetWriter.h"

#include "platform/data/RowsetFormat.h"
#include "platform/data/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace kt::rowset {

using namespace detail;

namespace {

// What the escaping routine does with each ASCII character; everything at
// or above 0x80 is written as UTF-8.
enum Esc : quint8 { Raw, Amp, Lt, Apos, CharRef };

// Filled at compile time and indexed by the character itself, so a caller must have checked c <
// 0x80 first.
struct EscapeTable {
    Esc e[128];
    constexpr EscapeTable() : e()
    {
        // TAB, LF and CR as references, so that no reader normalises them
        // to spaces; the other control characters (U+0000 too) raw, as ADO
        // writes them and reads them back.
        for (int c = 0; c < 128; ++c)
            e[c] = Raw;
        e[0x09] = e[0x0A] = e[0x0D] = CharRef;
        e[int('&')] = Amp;
        e[int('<')] = Lt;
        e[int('\'')] = Apos;
    }
};
constexpr EscapeTable kEscape;

// Writes one ASCII character and returns the new end. Its longest output, "&apos;", is where the 6
// bytes per input unit of the callers' reservations come from; there is no bounds check here.
inline char *putAscii(char *out, unsigned c)
{
    switch (kEscape.e[c]) {
    case Raw:
        *out++ = char(c);
        return out;
    case Amp:
        std::memcpy(out, "&amp;", 5);
        return out + 5;
    case Lt:
        std::memcpy(out, "&lt;", 4);
        return out + 4;
    case Apos:
        std::memcpy(out, "&apos;", 6);
        return out + 6;
    case CharRef:
        out[0] = '&';
        out[1] = '#';
        // Two decimal digits are enough for the three characters marked CharRef: TAB gives
        // "&#09;", LF "&#10;", CR "&#13;". A character of 100 or more would come out wrong here.
        out[2] = char('0' + c / 10);
        out[3] = char('0' + c % 10);
        out[4] = ';';
        return out + 5;
    }
    return out;
}

// U+FFFD in its three UTF-8 bytes, written for a byte that starts no valid sequence.
inline char *putReplacement(char *out)
{
    std::memcpy(out, "\xEF\xBF\xBD", 3);
    return out + 3;
}

// The one escaping routine of attribute values, for UTF-16 input. Needs
// room for 6 bytes per unit. *nonCharacter is set when the text holds
// U+FFFE or U+FFFF, which no XML document may hold, raw or as a reference.
char *escapeUtf16(const char16_t *s, size_t n, char *out, bool *nonCharacter)
{
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            out = putAscii(out, c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c > 0xDFFF) {
            // Surrogates are excluded by this branch, so two values pass the test. The flag is
            // only set here; the bytes are still written, and checkText() later turns the flag
            // into a refusal.
            if (c >= 0xFFFE)
                *nonCharacter = true;
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
            // The low half is used up too; without this step the loop would meet it again as a
            // lone surrogate and add a '?'.
            ++i;
            *out++ = char(0xF0 | (cp >> 18));
            *out++ = char(0x80 | ((cp >> 12) & 0x3F));
            *out++ = char(0x80 | ((cp >> 6) & 0x3F));
            *out++ = char(0x80 | (cp & 0x3F));
        } else {
            *out++ = '?';  // lone surrogate, as QString::toUtf8() writes it
        }
    }
    return out;
}

// The same routine for UTF-8 input (same rules, same table); counts the
// UTF-16 units of the text on the way. Needs room for 6 bytes per byte.
char *escapeUtf8(const char *in, size_t n, char *out, qsizetype *units, bool *nonCharacter)
{
    const auto *s = reinterpret_cast<const unsigned char *>(in);
    qsizetype u = 0;
    for (size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c < 0x80) {
            out = putAscii(out, c);
            ++i;
            ++u;
            continue;
        }
        char32_t cp;
        const int len = utf8::decodeSequence(s + i, n - i, &cp);
        // One bad byte costs one replacement and one unit, and the scan goes on at the very next
        // byte, so a good character after it is kept.
        if (len == 0) {
            out = putReplacement(out);
            ++i;
            ++u;
            continue;
        }
        // U+FFFE is EF BF BE and U+FFFF is EF BF BF. Testing len first keeps the reads of s[i + 1]
        // and s[i + 2] inside the input.
        if (len == 3 && c == 0xEF && s[i + 1] == 0xBF && s[i + 2] >= 0xBE)
            *nonCharacter = true;
        std::memcpy(out, s + i, size_t(len));
        out += len;
        i += size_t(len);
        // A four-byte sequence is a surrogate pair in UTF-16. Counting it as 2 keeps the lengths
        // equal to those addText() takes from a QStringView.
        u += len == 4 ? 2 : 1;
    }
    *units = u;
    return out;
}

// The same routine for Latin-1 input: a character beyond ASCII is two
// bytes of UTF-8, and none is a non-character. Needs room for 6 bytes per
// character.
char *escapeLatin1(const char *in, size_t n, char *out)
{
    // Read as unsigned, so that bytes above 0x7F do not turn negative: 0xE9 becomes C3 A9.
    const auto *s = reinterpret_cast<const unsigned char *>(in);
    for (size_t i = 0; i < n; ++i) {
        const unsigned c = s[i];
        if (c < 0x80) {
            out = putAscii(out, c);
        } else {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Escapes v onto the end of out, for the schema and the attribute prefixes. v must not be out
// itself, which is resized before v is read.
void appendEscaped(std::string &out, const std::string &v)
{
    const size_t at = out.size();
    // Grown to the worst case first, then cut back to the real end. The pointer is taken after
    // this resize, which may move the string.
    out.resize(at + 6 * v.size());
    qsizetype units = 0;
    bool nonCharacter = false;  // a field name holding one is written as it is
    char *end = escapeUtf8(v.data(), v.size(), out.data() + at, &units, &nonCharacter);
    out.resize(size_t(end - out.data()));
}

}  // namespace

// The vectors run parallel, indexed by field. In buf, the bytes from 0 to gap are kept for the
// schema, the rows follow up to len, and the rest up to cap is free.
struct RowsetWriter::Private {
    QList<FieldInfo> fields;
    std::vector<std::string> names;
    std::vector<std::string> prefix;  // " NAME='"
    std::vector<FieldType> types;
    std::vector<quint8> track;        // dt:maxLength from the values
    // In UTF-16 units. Starts at 1 and grows only for tracked fields, so a column of nulls or
    // empty texts reports 1.
    std::vector<qsizetype> longest;
    std::vector<quint8> notGuid;      // a uuid or bin.hex field that got a value not of its form
    QByteArray buf;
    // Cached buf.data(); has to be renewed whenever buf is resized, as room() does.
    char *data = nullptr;
    qsizetype len = 0;
    qsizetype cap = 0;
    qsizetype gap = 0;                // room kept for the schema
    // Inside a row, the index of the field the next add call fills.
    int col = -1;                     // -1: outside a row
    qsizetype rows = 0;
    bool ok = true;
    bool finished = false;
    bool headTaken = false;           // take() gave the schema out already; the buffer holds rows only
    bool nonCharacter = false;        // set by the escaping of the value being written
    QString refusal;                  // the first value no XML document can hold

    // After a text was escaped: a value with U+FFFE or U+FFFF is refused,
    // as the document could not be read back.
    void checkText(int f)
    {
        if (!nonCharacter)
            return;
        // Cleared at once, or the next value would be blamed for this one.
        nonCharacter = false;
        if (refusal.isEmpty())
            refusal = QStringLiteral("row %1, field \"%2\": the text holds U+FFFE or U+FFFF, which XML cannot hold")
                          .arg(rows + 1)
                          .arg(fields[f].name);
        // The message is kept for the first refused value only; rows counts closed rows, hence
        // rows + 1 for the open one.
        ok = false;
    }

    // Makes sure n bytes are free after len and returns where they start, without moving len. The
    // buffer may move, so pointers into it taken before the call are stale.
    char *room(qsizetype n)
    {
        if (len + n > cap) {
            // Grows by at least half plus 4096, so that many small values do not each reallocate:
            // a full buffer of 1000 bytes goes to 5596 or more.
            qsizetype want = std::max(len + n, cap + cap / 2 + 4096);
            buf.resize(want);
            data = buf.data();
            cap = want;
        }
        return data + len;
    }
    void put(const char *s, size_t n)
    {
        std::memcpy(room(qsizetype(n)), s, n);
        len += qsizetype(n);
    }
    // Starts the next value of the row; nullptr when out of order.
    bool next(int *field)
    {
        // Catches both a value outside a row (col is -1) and one beyond the last field. Nothing is
        // written then, and callers return at once.
        if (col < 0 || col >= int(names.size())) {
            ok = false;
            return false;
        }
        *field = col++;
        return true;
    }
    // Reserves prefix, value and closing quote in one go, so the caller can write up to valueRoom
    // bytes unchecked. len moves past the prefix only; the value counts once closeValue() runs.
    void openValue(int f, qsizetype valueRoom)
    {
        const std::string &p = prefix[size_t(f)];
        char *o = room(qsizetype(p.size()) + valueRoom + 1);
        std::memcpy(o, p.data(), p.size());
        len += qsizetype(p.size());
    }
    // Takes len from the real end of the value, so the unused part of a worst-case reservation is
    // free again for what follows.
    void closeValue(char *end)
    {
        *end++ = '\'';
        len = end - data;
    }
    // For text made here from numbers, booleans and dates, which is ASCII without characters to
    // escape. Its bytes are copied as they are, and n is also its length in UTF-16 units.
    void plain(int f, const char *v, size_t n)
    {
        if (track[size_t(f)] && qsizetype(n) > longest[size_t(f)])
            longest[size_t(f)] = qsizetype(n);
        if (!fitsTextForm(types[size_t(f)], v, n))
            notGuid[size_t(f)] = 1;
        openValue(f, qsizetype(n));
        char *o = data + len;
        std::memcpy(o, v, n);
        closeValue(o + n);
    }

    // Builds everything up to the first row. With placeholder set it measures the gap, taking the
    // largest int as each length; otherwise it uses what the values have shown. Callers still
    // compare the real size with the gap.
    std::string header(bool anyRows, bool placeholder) const
    {
        std::string h;
        h.reserve(512 + fields.size() * 256);
        h += "<xml xmlns:s='";
        h += kNsS;
        h += "' xmlns:dt='";
        h += kNsDt;
        h += "' xmlns:rs='";
        h += kNsRs;
        h += "' xmlns:z='";
        h += kNsZ;
        h += "'>\n\t<s:Schema id='RowsetSchema'>\n\t\t<s:ElementType name='row' content='eltOnly'";
        if (anyUpdatable(fields))
            h += " rs:updatable='true'";
        h += ">\n";
        for (int i = 0; i < int(fields.size()); ++i) {
            const qsizetype ml = placeholder ? std::numeric_limits<int>::max() : longest[size_t(i)];
            // The room kept for the schema assumes the longer form of a uuid field.
            const bool asText = (fields[i].type == FieldType::Guid && placeholder) || notGuid[size_t(i)];
            const FieldSchema fs = fieldSchema(fields[i], i, names[size_t(i)], ml, asText);
            h += "\t\t\t<s:AttributeType";
            for (const SchemaAttr &a : fs.attributeType) {
                h += ' ';
                h += a.name;
                h += "='";
                appendEscaped(h, a.value);
                h += '\'';
            }
            h += ">\n\t\t\t\t<s:datatype";
            for (const SchemaAttr &a : fs.datatype) {
                h += ' ';
                h += a.name;
                h += "='";
                appendEscaped(h, a.value);
                h += '\'';
            }
            h += " />\n\t\t\t</s:AttributeType>\n";
        }
        h += "\t\t\t<s:extends type='rs:rowbase' />\n\t\t</s:ElementType>\n\t</s:Schema>\n";
        // Without rows the element is closed on the spot, so only "</xml>" is left to add; with
        // rows, finish() has to close it as well.
        h += anyRows ? "\t<rs:data>\n" : "\t<rs:data />\n";
        return h;
    }
};

RowsetWriter::RowsetWriter(const QList<FieldInfo> &fields, qsizetype expectedRows) : d(std::make_unique<Private>())
{
    d->fields = fields;
    d->names = xmlNames(fields);
    // A guess for the first allocation only: 16 bytes for the row's own tags, then each prefix
    // plus 16. One field with the prefix " ID='" gives 16 + 5 + 16 = 37 per row; longer values
    // make room() grow the buffer.
    qsizetype perRow = 16;
    for (int i = 0; i < int(fields.size()); ++i) {
        std::string p = " ";
        appendEscaped(p, d->names[size_t(i)]);
        p += "='";
        perRow += qsizetype(p.size()) + 16;
        d->prefix.push_back(std::move(p));
        d->types.push_back(fields[i].type);
        // Uuid and binary fields are tracked in any case, since a value not of their form changes
        // their schema; this also makes schemaBeforeRows() false for them.
        d->track.push_back(sizeFromValues(fields[i]) || fields[i].type == FieldType::Guid || fields[i].type == FieldType::Binary ? 1 : 0);
    }
    // Both vectors must be filled before header() is called below, as it reads them for every
    // field.
    d->longest.assign(size_t(fields.size()), 1);
    d->notGuid.assign(size_t(fields.size()), 0);
    d->gap = qsizetype(d->header(true, true).size());
    d->len = d->gap;
    d->room(std::max<qsizetype>(expectedRows, 0) * perRow + 64);
}

// Defined here, where Private is complete, as the deletion through the smart pointer requires.
RowsetWriter::~RowsetWriter() = default;

int RowsetWriter::fieldCount() const
{
    return int(d->names.size());
}

// Closed rows, including those take() has already given out; an open row is not counted.
qsizetype RowsetWriter::rowCount() const
{
    return d->rows;
}

bool RowsetWriter::ok() const
{
    return d->ok;
}

// Stays empty when ok() is false merely because of a call out of order.
QString RowsetWriter::error() const
{
    return d->refusal;
}

void RowsetWriter::beginRow()
{
    if (d->col >= 0 || d->finished) {
        d->ok = false;
        return;
    }
    d->put("\t\t<z:row", 8);
    d->col = 0;
}

// A row may be closed before all its fields were given; those left out have no attribute, just as
// after addNull().
void RowsetWriter::endRow()
{
    if (d->col < 0) {
        d->ok = false;
        return;
    }
    d->put(" />\n", 4);
    d->col = -1;
    ++d->rows;
}

// A null is an absent attribute, so only the column advances. An empty text differs: it is written
// as NAME=''.
void RowsetWriter::addNull()
{
    int f = 0;
    d->next(&f);
}

void RowsetWriter::addText(QStringView text)
{
    int f = 0;
    if (!d->next(&f))
        return;
    const size_t n = size_t(text.size());
    if (d->track[size_t(f)] && text.size() > d->longest[size_t(f)])
        d->longest[size_t(f)] = text.size();
    if (!fitsTextForm(d->types[size_t(f)], text.utf16(), n))
        d->notGuid[size_t(f)] = 1;
    d->openValue(f, qsizetype(6 * n));
    // data + len is read after openValue(), which may have moved the buffer and has put len behind
    // the prefix.
    d->closeValue(escapeUtf16(text.utf16(), n, d->data + d->len, &d->nonCharacter));
    d->checkText(f);
}

void RowsetWriter::addTextUtf8(const char *utf8, size_t size)
{
    int f = 0;
    if (!d->next(&f))
        return;
    if (!fitsTextForm(d->types[size_t(f)], utf8, size))
        d->notGuid[size_t(f)] = 1;
    d->openValue(f, qsizetype(6 * size));
    qsizetype units = 0;
    d->closeValue(escapeUtf8(utf8, size, d->data + d->len, &units, &d->nonCharacter));
    d->checkText(f);
    // Done after the escaping, which is what counts the units: a two-byte "é" counts as 1, not 2.
    if (d->track[size_t(f)] && units > d->longest[size_t(f)])
        d->longest[size_t(f)] = units;
}

// One byte is one UTF-16 unit, so the length is known beforehand, and checkText() is not needed
// because no Latin-1 character can set the flag.
void RowsetWriter::addTextLatin1(const char *latin1, size_t size)
{
    int f = 0;
    if (!d->next(&f))
        return;
    if (d->track[size_t(f)] && qsizetype(size) > d->longest[size_t(f)])
        d->longest[size_t(f)] = qsizetype(size);
    if (!fitsTextForm(d->types[size_t(f)], reinterpret_cast<const unsigned char *>(latin1), size))
        d->notGuid[size_t(f)] = 1;
    d->openValue(f, qsizetype(6 * size));
    d->closeValue(escapeLatin1(latin1, size, d->data + d->len));
}

void RowsetWriter::addBoolean(bool v)
{
    int f = 0;
    if (d->next(&f))
        v ? d->plain(f, "True", 4) : d->plain(f, "False", 5);
}

void RowsetWriter::addInteger(qint64 v)
{
    int f = 0;
    if (!d->next(&f))
        return;
    // The longest 64-bit values, signed or unsigned, take 20 characters, so std::to_chars cannot
    // run out of room and its error code needs no look.
    char num[24];
    const auto r = std::to_chars(num, num + sizeof num, v);
    d->plain(f, num, size_t(r.ptr - num));
}

void RowsetWriter::addUnsigned(quint64 v)
{
    int f = 0;
    if (!d->next(&f))
        return;
    char num[24];
    const auto r = std::to_chars(num, num + sizeof num, v);
    d->plain(f, num, size_t(r.ptr - num));
}

void RowsetWriter::addDouble(double v)
{
    int f = 0;
    if (!d->next(&f))
        return;
    char num[32];
    d->plain(f, num, formatDouble(v, num));
}

void RowsetWriter::addCurrency(qint64 units)
{
    int f = 0;
    if (!d->next(&f))
        return;
    char num[32];
    d->plain(f, num, formatCurrencyUnits(units, num));
}

// The text comes from the caller, so it is escaped and checked like any other instead of going
// through plain(); unlike addText(), it leaves notGuid alone.
void RowsetWriter::addDecimalText(QStringView text)
{
    int f = 0;
    if (!d->next(&f))
        return;
    if (d->track[size_t(f)] && text.size() > d->longest[size_t(f)])
        d->longest[size_t(f)] = text.size();
    d->openValue(f, 6 * text.size());
    d->closeValue(escapeUtf16(text.utf16(), size_t(text.size()), d->data + d->len, &d->nonCharacter));
    d->checkText(f);
}

void RowsetWriter::addDateTime(double days)
{
    addDateTime(days, 0);
}

void RowsetWriter::addDateTime(double days, qint32 extraNanos)
{
    int f = 0;
    if (!d->next(&f))
        return;
    const FieldType t = d->types[size_t(f)];
    char num[48];
    // The field's type picks the form of the text; a field of type Empty is written as a DateTime.
    d->plain(f, num, formatDateTime(days, t == FieldType::Empty ? FieldType::DateTime : t, num, sizeof num, extraNanos));
}

// The kind of the value, not the type of the field, picks the add method. Exactly one is called,
// and it does the order check and advances the column.
void RowsetWriter::addValue(const Variant &v)
{
    switch (v.kind()) {
    case Variant::Kind::Empty:
    case Variant::Kind::Null:
        addNull();
        return;
    case Variant::Kind::DateTime:
        addDateTime(v.dateTimeDays());
        return;
    default:
        break;
    }
    switch (v.kind()) {
    case Variant::Kind::Boolean: addBoolean(v.toBool()); return;
    case Variant::Kind::Integer: addInteger(v.toInt()); return;
    case Variant::Kind::Double: addDouble(v.toDouble()); return;
    case Variant::Kind::Currency: addCurrency(v.currencyUnits()); return;
    default: addText(v.toString()); return;
    }
}

// Hands out the document, or its remainder after take(), and lets go of the buffer. A second call
// returns nothing and clears ok.
QByteArray RowsetWriter::finish()
{
    if (d->finished || d->col >= 0) {
        d->ok = false;
        if (d->finished)
            return {};
    }
    d->finished = true;
    // The refused text is already in the buffer, so the whole document is dropped rather than
    // returned unreadable.
    if (!d->refusal.isEmpty()) {
        d->buf = QByteArray();
        d->data = nullptr;
        d->cap = d->len = 0;
        return {};
    }
    if (d->headTaken) {
        d->put("\t</rs:data>\n</xml>\n", 19);
        QByteArray out(d->data, d->len);
        d->buf = QByteArray();
        d->data = nullptr;
        d->cap = d->len = 0;
        return out;
    }
    // The buffer's gap is of no use here: the schema is built afresh with the self-closed data
    // element.
    if (d->rows == 0) {
        QByteArray out = QByteArray::fromStdString(d->header(false, false));
        out += "</xml>\n";
        d->buf = QByteArray();
        return out;
    }
    d->put("\t</rs:data>\n</xml>\n", 19);
    // Built only now, when longest and notGuid are final for all rows.
    const std::string h = d->header(true, false);
    QByteArray out = std::move(d->buf);
    out.resize(d->len);
    // With a gap of 2000 and a schema of 1900 bytes, the schema is copied to offset 100 and the
    // first 100 bytes are dropped.
    if (qsizetype(h.size()) <= d->gap) {
        // The schema goes right before the rows; what is left of the room
        // in front is dropped without moving the rows.
        const qsizetype at = d->gap - qsizetype(h.size());
        std::memcpy(out.data() + at, h.data(), h.size());
        out.remove(0, at);
    } else {
        // The schema outgrew its room, so the rows have to move back to fit it in.
        out.replace(0, d->gap, QByteArray::fromStdString(h));
    }
    d->data = nullptr;
    d->cap = d->len = 0;
    return out;
}

// True when no field is tracked, so that no later value can change the schema and it may be given
// out early.
bool RowsetWriter::schemaBeforeRows() const
{
    for (const quint8 t : d->track)
        if (t)
            return false;
    return true;
}

// Returns what was written since the last call and empties the buffer; the pieces joined in order,
// with that of finish() last, make the document. Between rows only, and not before the first row
// is closed, because this schema opens a data element that finish() must close.
QByteArray RowsetWriter::take()
{
    if (d->finished || d->col >= 0 || d->rows == 0 || !d->refusal.isEmpty() || !schemaBeforeRows())
        return {};
    QByteArray out;
    if (!d->headTaken) {
        // The schema goes into the room kept in front, as finish() puts it.
        const std::string h = d->header(true, false);
        qsizetype at = 0;
        if (qsizetype(h.size()) <= d->gap) {
            at = d->gap - qsizetype(h.size());
            std::memcpy(d->data + at, h.data(), h.size());
            out = QByteArray(d->data + at, d->len - at);
        } else {
            out = QByteArray::fromStdString(h);
            out.append(d->data + d->gap, d->len - d->gap);
        }
        d->headTaken = true;
        // From here on the rows start at offset 0 of the buffer.
        d->gap = 0;
    } else {
        out = QByteArray(d->data, d->len);
    }
    // Only the length is reset; the allocation serves the next rows. This needs out to be a copy
    // of the bytes, as it is in each branch above.
    d->len = 0;
    return out;
}

}  // namespace kt::rowset
