#pragma once
// The text of a rowset file as the reader parses it (internal to
// libktdata): UTF-8, whatever the file is written in, with U+0000 hidden
// from pugixml, and the way back from an offset in that text to an offset
// in the input, for error messages.
//
// Accepted: UTF-8 with or without BOM or declaration, UTF-16 with a
// byte-order mark or an XML declaration (a lone surrogate becomes bytes no
// valid UTF-8 holds, so that a value holding one is refused later), and
// any encoding an XML declaration names that Qt's converters know. The
// conversion costs one copy of the text; mapping an offset back is linear
// in the text before it, and is done for an error only.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <utility>
#include <vector>

namespace kt::rowset::detail {

// How the UTF-8 buffer stands for the input.
struct SourceText {
    bool utf16 = false;
    qint64 skip = 0;        // bytes of byte-order mark before the text
    QByteArray encoding;    // the declared encoding the input was converted from, empty for UTF-8/16
    int nulStandIn = -1;    // the byte that stands for U+0000 in the buffer, -1 for none
    // Per closed-up reference: the buffer offset after it, and the bytes
    // removed up to it.
    std::vector<std::pair<size_t, size_t>> shrinks;

    // The offset in the input of offset off in the buffer (buf, bufSize
    // bytes), -1 for a negative one.
    qint64 inputOffset(const char *buf, size_t bufSize, ptrdiff_t off) const;
    // Bytes taken out of the buffer before offset off (references to
    // U+0000 closed up to one byte).
    size_t removedBefore(size_t off) const;
};

bool hasUtf8Bom(QByteArrayView in);
// The input is UTF-8 (BOM or not) and no XML declaration names another
// encoding: it can be parsed as it is.
bool isUtf8WithoutDeclaredOther(QByteArrayView in);
// Turns the input into UTF-8 in *buf and says in *src how; false, with the
// error and its offset, for text that cannot be converted.
bool toUtf8(QByteArrayView in, QByteArray *buf, SourceText *src, QString *error, qint64 *offset);
// Hides every U+0000 of buf (raw, or as a character reference) behind a
// byte that does not occur in it, src->nulStandIn; false where no such
// byte is left.
bool hideNuls(QByteArray &buf, SourceText *src, QString *error, qint64 *offset);

}  // namespace kt::rowset::detail
