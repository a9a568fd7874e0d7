#pragma once
// Utf8: the one strict UTF-8 decoder of libktdata (internal), shared by the
// row store (checking and widening text into its arenas) and the streaming
// rowset writer (escaping), so that what one accepts the other does too.
//
// Strict means: no overlong forms, no surrogates (U+D800..U+DFFF), nothing
// beyond U+10FFFF, no stray continuation bytes, no sequence cut short by the
// end of the input. Noncharacters (U+FFFE, U+FFFF ...) are valid UTF-8 and
// left to the callers. Cost: O(1) per sequence, no table, no allocation.
//
// Not here: ASCII runs (the callers scan those themselves, it is their fast
// path), replacement of bad input (the writer's own choice), UTF-16.

#include <cstddef>

namespace kt::utf8 {

// The multi-byte sequence whose lead byte is s[0] (at least 0x80), with
// `left` bytes readable from s on: answers its length (2 to 4) and puts its
// code point in *cp, or answers 0 when it is not a valid sequence.
inline int decodeSequence(const unsigned char *s, std::size_t left, char32_t *cp)
{
    const unsigned c = s[0];
    int more = 0;
    char32_t v = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        v = c & 0x07;
    } else {
        return 0;
    }
    if (std::size_t(more) >= left)
        return 0;
    for (int k = 1; k <= more; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (s[k] & 0x3F);
    }
    if ((more == 2 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) || (more == 3 && (v < 0x10000 || v > 0x10FFFF)))
        return 0;
    *cp = v;
    return more + 1;
}

}  // namespace kt::utf8
