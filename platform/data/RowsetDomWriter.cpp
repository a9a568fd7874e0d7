/*
 * Builds the rowset as a pugixml tree: each row becomes a z:row element, with one attribute for
 * every value that is not NULL. The add calls turn a value into characters and pass them to put,
 * which picks the field by the running column number and notes what the schema needs to know about
 * that column. finish runs once, after the last row, since those notes decide the declared types
 * and lengths; a second call would insert a second schema.
 */
#include "platform/data/RowsetDomWriter.h"

#include "platform/data/RowsetFormat.h"

#include <algorithm>
#include <charconv>

namespace kt::rowset::detail {

DomWriter::DomWriter(const QList<FieldInfo> &fields)
    : m_fields(fields), m_names(xmlNames(fields))
{
    m_root = m_doc.append_child("xml");
    m_root.append_attribute("xmlns:s") = kNsS;
    m_root.append_attribute("xmlns:dt") = kNsDt;
    m_root.append_attribute("xmlns:rs") = kNsRs;
    m_root.append_attribute("xmlns:z") = kNsZ;
    m_data = m_root.append_child("rs:data");
    m_longest.assign(size_t(fields.size()), 1);
    m_notGuid.assign(size_t(fields.size()), 0);
}

void DomWriter::addValue(const Variant &v)
{
    // The kind of the value decides the form, not the type of the field; a kind without a case
    // goes out as its string.
    switch (v.kind()) {
    case Variant::Kind::Empty:
    case Variant::Kind::Null: addNull(); return;
    case Variant::Kind::DateTime: addDateTime(v.dateTimeDays()); return;
    case Variant::Kind::Boolean: addBoolean(v.toBool()); return;
    case Variant::Kind::Integer: addInteger(v.toInt()); return;
    case Variant::Kind::Double: addDouble(v.toDouble()); return;
    case Variant::Kind::Currency: addCurrency(v.currencyUnits()); return;
    default: addText(v.toString()); return;
    }
}

QByteArray DomWriter::finish()
{
    // The rows are already in the tree, so the schema is put in front of rs:data rather than
    // appended.
    pugi::xml_node schema = m_root.insert_child_before("s:Schema", m_data);
    schema.append_attribute("id") = "RowsetSchema";
    pugi::xml_node et = schema.append_child("s:ElementType");
    et.append_attribute("name") = "row";
    et.append_attribute("content") = "eltOnly";
    if (anyUpdatable(m_fields))
        et.append_attribute("rs:updatable") = "true";
    for (int i = 0; i < int(m_fields.size()); ++i) {
        const FieldSchema fs = fieldSchema(m_fields[i], i, m_names[size_t(i)], m_longest[size_t(i)], m_notGuid[size_t(i)] != 0);
        pugi::xml_node at = et.append_child("s:AttributeType");
        for (const SchemaAttr &a : fs.attributeType)
            at.append_attribute(a.name) = a.value.c_str();
        pugi::xml_node dt = at.append_child("s:datatype");
        for (const SchemaAttr &a : fs.datatype)
            dt.append_attribute(a.name) = a.value.c_str();
    }
    et.append_child("s:extends").append_attribute("type") = "rs:rowbase";
    ByteWriter w;
    m_doc.save(w, "\t", pugi::format_indent | pugi::format_attribute_single_quote | pugi::format_no_declaration,
               pugi::encoding_utf8);
    return w.out;
}

void DomWriter::put(const char *v, size_t n, qsizetype units)
{
    // Each value, NULL included, must advance the column exactly once, or later values land under
    // the wrong names.
    const int f = m_col++;
    // Lengths count UTF-16 units where the caller gives them, otherwise bytes. A Guid column is
    // measured too, as it needs a length if it ends up declared as a string.
    if (sizeFromValues(m_fields[f]) || m_fields[f].type == FieldType::Guid || m_fields[f].type == FieldType::Binary)
        m_longest[size_t(f)] = std::max(m_longest[size_t(f)], units < 0 ? qsizetype(n) : units);
    // One value that does not fit is enough to have finish declare the whole column as a string.
    if (!fitsTextForm(m_fields[f].type, v, n))
        m_notGuid[size_t(f)] = 1;
    m_row.append_attribute(m_names[size_t(f)].c_str()).set_value(v, n);
}

void DomWriter::addDateTime(double days, qint32 extraNanos)
{
    // The type is read here because put moves m_col on.
    const FieldType t = m_fields[m_col].type;
    char num[48];
    put(num, formatDateTime(days, t == FieldType::Empty ? FieldType::DateTime : t, num, sizeof num, extraNanos));
}

void DomWriter::addInteger(qint64 v)
{
    char num[24];
    put(num, size_t(std::to_chars(num, num + sizeof num, v).ptr - num));
}

void DomWriter::addDouble(double v)
{
    char num[32];
    put(num, formatDouble(v, num));
}

void DomWriter::addCurrency(qint64 units)
{
    char num[32];
    put(num, formatCurrencyUnits(units, num));
}

}  // namespace kt::rowset::detail
