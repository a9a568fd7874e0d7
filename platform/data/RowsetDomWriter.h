#pragma once
// The DOM writer (internal to libktdata): the same document as
// RowsetWriter, built through pugixml's DOM and its escaping, kept as the
// reference the streaming writer is checked against. It holds the whole
// tree until finish(), is several times slower than RowsetWriter, and
// writes control characters as pugixml does (as references, and text cut
// at U+0000). It takes the values of one row after another, in field order,
// through the same calls as RowsetWriter.

#include "platform/core/Variant.h"
#include "platform/data/FieldTypes.h"

#include <QByteArray>
#include <QList>
#include <QStringView>

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace kt::rowset::detail {

class DomWriter {
public:
    explicit DomWriter(const QList<FieldInfo> &fields);
    void beginRow()
    {
        m_row = m_data.append_child("z:row");
        m_col = 0;
    }
    void endRow() {}
    void addNull() { ++m_col; }
    void addText(QStringView v)
    {
        const QByteArray u = v.toUtf8();
        put(u.constData(), size_t(u.size()), v.size());
    }
    // The same text in Latin-1, as a row store keeps it (ASCII is UTF-8
    // as it is).
    void addTextLatin1(const char *v, size_t n)
    {
        size_t high = 0;
        for (size_t k = 0; k < n; ++k)
            high += static_cast<unsigned char>(v[k]) >> 7;
        if (high == 0) {
            put(v, n, qsizetype(n));
            return;
        }
        std::string u;
        u.reserve(n + high);
        for (size_t k = 0; k < n; ++k) {
            const unsigned c = static_cast<unsigned char>(v[k]);
            if (c < 0x80) {
                u += char(c);
            } else {
                u += char(0xC0 | (c >> 6));
                u += char(0x80 | (c & 0x3F));
            }
        }
        put(u.data(), u.size(), qsizetype(n));
    }
    void addBoolean(bool v) { put(v ? "True" : "False", v ? 4 : 5); }
    void addInteger(qint64 v);
    void addDouble(double v);
    void addCurrency(qint64 units);
    void addDecimalText(QStringView v) { addText(v); }
    void addDateTime(double days, qint32 extraNanos = 0);
    void addValue(const Variant &v);

    // The document, with the schema sized from the values.
    QByteArray finish();

private:
    struct ByteWriter : pugi::xml_writer {
        QByteArray out;
        void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), qsizetype(size)); }
    };
    void put(const char *v, size_t n, qsizetype units = -1);

    QList<FieldInfo> m_fields;
    std::vector<std::string> m_names;
    std::vector<qsizetype> m_longest;
    std::vector<quint8> m_notGuid;
    pugi::xml_document m_doc;
    pugi::xml_node m_root, m_data, m_row;
    int m_col = 0;
};

}  // namespace kt::rowset::detail
