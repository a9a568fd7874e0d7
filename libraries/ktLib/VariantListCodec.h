#pragma once
// How TVariantList encodes its entries in its byte pool: the tags, the
// count format, the hashes (equal for entries that compare equal: Integer 1
// and Double 1.0, a text in Latin-1 and in UTF-16) and the decoding. Shared
// by the list's source files only; not installed, not exported.

#include "libraries/ktLib/Ktobjutils.h"

#include <cmath>
#include <cstring>

namespace kt::variantlist_codec {

using Kind = Variant::Kind;

// A text's tag carries this bit when its characters are stored as Latin-1.
constexpr quint8 kLatin1 = 0x10;
constexpr quint8 kKindMask = 0x0f;

// The position bits come from the low end; a final mix spreads hashes whose
// low bits alone would cluster.
inline size_t home(size_t h, size_t mask)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h & mask;
}

inline quint64 mix(quint64 x)
{
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    return x;
}

inline quint64 load64(const char *p)
{
    quint64 v;
    std::memcpy(&v, p, 8);
    return v;
}

inline quint64 readCount(const char *&p)
{
    quint64 n = 0;
    int shift = 0;
    for (;;) {
        const quint8 b = quint8(*p++);
        n |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80))
            return n;
        shift += 7;
    }
}

// A short-text hash: eight bytes at a time through a multiply mix.
inline quint64 hashBytes(const char *p, size_t n, quint64 seed)
{
    quint64 h = seed ^ (quint64(n) * 0x9e3779b97f4a7c15ULL);
    while (n >= 8) {
        h = mix(h ^ load64(p)) + 0x632be59bd9b4e019ULL;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        quint64 tail = 0;
        std::memcpy(&tail, p, n);
        h = mix(h ^ tail ^ 0xa5);
    }
    return h;
}

// Numbers of every numeric kind hash by value, as Variant's qHash does:
// integral values as integers, others through their double.
inline quint64 hashNumber(double d)
{
    if (d == std::floor(d) && std::fabs(d) < 9e18)
        return mix(quint64(qint64(d)) ^ 0x5bd1e995ULL);
    if (d == 0)
        d = 0;  // -0.0 is 0.0
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    return mix(bits ^ 0x27d4eb2dULL);
}

inline Variant decodeValue(const char *&p);

inline QString decodeText(quint8 tag, const char *&p)
{
    const qsizetype n = qsizetype(readCount(p));
    QString s;
    if (tag & kLatin1) {
        s = QString::fromLatin1(p, n);
        p += n;
    } else {
        s.resize(n);
        std::memcpy(s.data(), p, size_t(n) * 2);
        p += n * 2;
    }
    return s;
}

inline Variant decodeValue(const char *&p)
{
    const quint8 tag = quint8(*p++);
    switch (Kind(tag & kKindMask)) {
    case Kind::Empty:
        return Variant();
    case Kind::Null:
        return Variant::null();
    case Kind::Boolean:
        return Variant(*p++ != 0);
    case Kind::Integer: {
        const qint64 v = qint64(load64(p));
        p += 8;
        return Variant(v);
    }
    case Kind::Double: {
        double d;
        std::memcpy(&d, p, 8);
        p += 8;
        return Variant(d);
    }
    case Kind::Currency: {
        const qint64 v = qint64(load64(p));
        p += 8;
        return Variant::fromCurrencyUnits(v);
    }
    case Kind::DateTime: {
        double d;
        std::memcpy(&d, p, 8);
        p += 8;
        return Variant::fromDateTime(d);
    }
    case Kind::Decimal:
        return Variant::fromDecimalText(decodeText(tag, p));
    case Kind::String:
        return Variant(decodeText(tag, p));
    case Kind::Array: {
        const qsizetype n = qsizetype(readCount(p));
        QList<Variant> elements;
        elements.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            elements.append(decodeValue(p));
        return Variant(elements);
    }
    }
    return Variant();
}

inline Variant decode(const char *bytes)
{
    const char *p = bytes;
    return decodeValue(p);
}

inline quint64 hashValue(const char *&p)
{
    const quint8 tag = quint8(*p++);
    switch (Kind(tag & kKindMask)) {
    case Kind::Empty:
        return 0x0e0e0e0e0e0eULL;
    case Kind::Null:
        return 0x0f0f0f0f0f0fULL;
    case Kind::Boolean:
        return *p++ ? 0xb1b1b1b1ULL : 0xb0b0b0b0ULL;
    case Kind::Integer: {
        const qint64 v = qint64(load64(p));
        p += 8;
        return hashNumber(double(v));
    }
    case Kind::Double: {
        double d;
        std::memcpy(&d, p, 8);
        p += 8;
        return hashNumber(d);
    }
    case Kind::Currency:
    case Kind::Decimal: {
        const char *start = p - 1;
        const Variant v = decodeValue(start);
        p = start;
        return hashNumber(v.toDouble());
    }
    case Kind::DateTime: {
        double d;
        std::memcpy(&d, p, 8);
        p += 8;
        if (d == 0)
            d = 0;
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        return mix(bits ^ 0xda7eda7eULL);
    }
    case Kind::String: {
        const size_t n = size_t(readCount(p));
        const size_t bytes = (tag & kLatin1) ? n : n * 2;
        const quint64 h = hashBytes(p, bytes, tag);
        p += bytes;
        return h;
    }
    case Kind::Array: {
        const quint64 n = readCount(p);
        quint64 h = 0xa77aa77aULL ^ n;
        for (quint64 i = 0; i < n; ++i)
            h = mix(h ^ hashValue(p)) * 31 + 7;
        return h;
    }
    }
    return 0;
}

inline quint32 hashOf(const char *bytes)
{
    const char *p = bytes;
    const quint64 h = hashValue(p);
    return quint32(h ^ (h >> 32));
}

}  // namespace kt::variantlist_codec
