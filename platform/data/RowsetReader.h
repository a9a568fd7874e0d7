#pragma once
// The rowset reader's state (internal to libktdata): one Reader reads one
// document, as RowsetXml.h describes it. Its work is in two files: the
// document, its encoding, the slices and the schema in RowsetXml.cpp, and
// the rows and their cells in RowsetRows.cpp.
//
// Invariants while rows are read: m_rowScope holds the namespaces in force
// among the rows, m_declaring counts the elements entered that declare
// their own, and m_knownNames is only trusted while that count is 0;
// m_seen[f] == m_stamp marks a field set in the row (or original) being
// read. Costs: a row costs one pass over its attributes and one hash
// lookup for each attribute out of schema order.

#include "platform/data/RowStore.h"
#include "platform/data/RowsetEncoding.h"
#include "platform/data/RowsetMarkup.h"
#include "platform/data/RowsetValues.h"
#include "platform/data/RowsetXml.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kt::rowset::detail {

struct ReadField {
    std::string xmlName;
    FieldType type;
};

class Reader {
public:
    explicit Reader(QByteArrayView input) : m_input(input) {}

    ReadResult run()
    {
        ReadResult res;
        QByteArray buf;
        if (!decode(&buf, &res))
            return res;
        return parse(buf, std::move(res));
    }

    // Reads a UTF-8 buffer (from decode(), or the caller's own) in place.
    ReadResult runInPlace(QByteArray &owned);

    // For the reader of pieces (RowsetStream): reads the document whole and
    // appends its rows to `into`, whose fields its schema must repeat
    // (name, type, size, precision, scale, attributes); errors number the
    // rows on from rowsBefore. The result carries no recordset. *touched
    // says whether any row was added: false on an error means the document
    // was not one `into` can take (malformed, another schema, no rowset).
    ReadResult runInto(Recordset &into, qint64 rowsBefore, bool *touched);
    // After runInto(): the plain rows from begin on, read by the markup
    // scanner straight into `into` (the same recordset), up to the first
    // markup that is not a plain row of the kind runInto() met (*stop then
    // points at it; at end when every row was plain), rows numbered on
    // from rowsBefore. False when a value
    // was refused (runInto's result error is then in scannedError()).
    bool appendPlainRows(const char *begin, const char *end, Recordset &into, qint64 rowsBefore, const char **stop);
    QString scannedError() const { return m_error; }
    // Rows read so far, counted as errors number them.
    qint64 rowNumber() const { return m_rowNumber; }
    // What was read past, for the warnings of several documents read into
    // one recordset.
    struct PastCounts {
        qint64 ignoredAttributes = 0;
        std::string firstIgnored;
        qint64 firstIgnoredRow = 0;
        qint64 skippedChildren = 0;
        QStringList warnings;
    };
    PastCounts pastCounts() const
    {
        return {m_ignoredAttributes, m_firstIgnored, m_firstIgnoredRow, m_skippedChildren, m_warnings};
    }
    // The warnings of read() from those counts.
    static QStringList warningsOf(const PastCounts &c);

private:
    // Turns the input into UTF-8 (see RowsetEncoding).
    bool decode(QByteArray *buf, ReadResult *res) { return toUtf8(m_input, buf, &m_src, &res->error, &res->offset); }

    ReadResult parse(QByteArray &buf, ReadResult res);

    enum class Streamed { Done, Failed, NotApplicable };
    // Children of rs:data per slice: the first, from which the columns are
    // reserved, and the others (about 8 MB of tree for rows of five fields).
    static constexpr quint32 kFirstSlice = 1024, kSlice = 32768;
    // Below this size a document is parsed whole: its tree is small, and
    // one parse is quicker than finding the rows first.
#ifndef KT_ROWSET_SLICED_FROM
#define KT_ROWSET_SLICED_FROM (256 * 1024)
#endif
    static constexpr size_t kSlicedFrom = KT_ROWSET_SLICED_FROM;

    // The rows a slice at a time: the document up to rs:data is parsed on
    // its own (with the open elements closed behind it), then the rows in
    // slices of whole elements, each in place in the buffer and freed
    // before the next, then the rest of the document; so the tree never
    // holds more than one slice. Anything unusual before the rows goes to
    // the whole-document parse instead.
    Streamed readStreaming(RecordsetPtr *out);

    // The rest of the document from rest, parsed in place in one piece
    // behind the start tags of rs:data and its ancestors, which are written
    // into the rows already read just before it; its rows are read as the
    // whole document's would be.
    Streamed readRest(const char *rest, const std::string &reopen, size_t levels, RowStore &st);

    // Undoes readSchema(), for a whole-document parse after all.
    void forgetSchema();

    bool hideNuls(QByteArray &buf, ReadResult *res) { return detail::hideNuls(buf, &m_src, &res->error, &res->offset); }

    qint64 inputOffset(ptrdiff_t off) const { return m_src.inputOffset(m_buf, m_bufSize, off); }
    // Gives the pages of the buffer below upTo, whose rows are read,
    // back to the system, so that the input shrinks as the recordset
    // grows. Only where an offset in the buffer is an offset in the input
    // (UTF-8 as given): error offsets of other encodings are counted from
    // the text before them.
    void releaseRead(const char *upTo);
    qint64 nodeOffset(pugi::xml_node n) const
    {
        const ptrdiff_t o = n.offset_debug();
        if (o >= 0 && m_tailBase >= 0)  // a node of the tail's copy, behind the reopened tags
            return inputOffset(std::max<ptrdiff_t>(m_tailBase + o, 0));
        return o < 0 ? -1 : inputOffset(m_nodeBase + o);
    }
    qint64 offsetOf(const char *p) const
    {
        if (p >= m_buf && p <= m_buf + m_bufSize)
            return inputOffset(p - m_buf);
        return -1;
    }
    bool fail(const QString &e, qint64 offset)
    {
        m_error = e;
        m_errorOffset = offset;
        return false;
    }

    qint64 attributeOffset(pugi::xml_attribute a) const
    {
        if (m_tailBase >= 0)
            return inputOffset(std::max<ptrdiff_t>(m_tailBase + (a.name() - m_tailData), 0));
        return offsetOf(a.name());
    }

    bool undeclared(std::string_view prefix, pugi::xml_node n)
    {
        return fail(QStringLiteral("malformed XML: the namespace prefix \"%1\" of <%2> is not declared")
                        .arg(QString::fromUtf8(prefix.data(), qsizetype(prefix.size())), QString::fromUtf8(n.name())),
                    nodeOffset(n));
    }

    // The names of one element under the namespaces in force (n entered):
    // every prefix declared, no two attributes of one namespace and local
    // name (rs:forcenull and r2:forcenull of one URI are one attribute).
    bool checkNames(pugi::xml_node n, const NsScope &scope);

    // Walks from start (the document, or one element and what it holds) in
    // document order with the namespaces in step, from the scope around
    // start, and checks the names of every element; the rows inside
    // rs:data are checked as they are read. *schema (where given) gets the
    // first s:Schema. Iterative: a deep document must not exhaust the stack.
    bool scanDocument(pugi::xml_node start, NsScope scope, pugi::xml_node *schema);

    // What XML allows beside the root element: comments, processing
    // instructions, white space; pugixml also takes text and more roots.
    bool checkDocumentLevel(pugi::xml_node doc);

    // Elements after the rs:data that was read, beside it: a second one
    // is refused, as its rows would be lost without a word.
    bool checkAfterData(pugi::xml_node from);

    bool readSchema(pugi::xml_node schema, Recordset &rs);

    bool readData(pugi::xml_node schema, Recordset &rs);

    void beginRows()
    {
        m_seen.assign(m_fields.size(), 0);
        for (std::string &c : m_knownNames)
            c.clear();
        m_declaring = 0;
    }

    // The elements among the rows, by namespace and local name.
    enum class RowsName { Row, Insert, Update, Delete, Original, Other, Undeclared };

    // What element n (entered into m_rowScope) is. The qualified names
    // found while no element among the rows declares a namespace are kept,
    // so that the next row of that name costs one comparison.
    RowsName rowsName(pugi::xml_node n);

    // Enters n into the row scope where it declares namespaces; leave()
    // with what it answered.
    bool enterRows(pugi::xml_node n)
    {
        if (!m_rowScope.enter(n))
            return false;
        ++m_declaring;
        return true;
    }
    void leaveRows(bool entered)
    {
        if (entered) {
            m_rowScope.pop();
            --m_declaring;
        }
    }

    // One child of rs:data: a row, or a group of inserted, updated or
    // deleted rows.
    bool readItem(pugi::xml_node n, RowStore &st);

    bool readItemIn(pugi::xml_node n, RowsName what, RowStore &st);

    bool undeclaredAmongRows(pugi::xml_node n)
    {
        return undeclared(splitName(n.name()).prefix, n);
    }

    bool unexpected(pugi::xml_node n)
    {
        return fail(QStringLiteral("unexpected element <%1> among the rows").arg(QString::fromUtf8(n.name())), nodeOffset(n));
    }

    bool readRow(pugi::xml_node row, RowStore &st, pugi::xml_node original);

    // The values of a row. Its unprefixed attributes are fields, whatever
    // namespaces it declares; the attributes in a namespace (rs:forcenull)
    // are looked at after the loop, in the row's own scope where it
    // declares one, so that a row costs one pass over its attributes.
    bool readAttributes(pugi::xml_node row, RowStore &st, quint32 r);

    // A row's attributes in a namespace, and its own name where it declares
    // namespaces (m_rowScope holding them): rs:forcenull under any prefix
    // of the rowset namespace, once only whatever its prefix; the others
    // are ignored as ADO ignores them.
    bool readPrefixed(pugi::xml_node row, const char **forceNull);

    // A row element read by the markup scanner itself, without a parse
    // tree: <z:row a="..." .../> from at to end, while no element among
    // the rows declares a namespace and the row's qualified name is the one
    // the parser found for rows, with nothing but attributes without a
    // prefix (no declaration, no rs:forcenull) whose values hold at most the
    // five named entities. The element is first checked whole, so that one
    // the parser must judge (an odd name, a character reference, '<' in a
    // value, attributes without a blank between them) is left untouched:
    // Unusual, and the caller hands it to the parser. The attributes are
    // then taken as readAttributesIn takes those without a prefix. Values
    // without entities are read where they lie; the others are unescaped
    // into a buffer of their own.
    enum class Plain { Read, Unusual, Failed };
    struct PlainAttribute {
        std::string_view name;
        const char *value;
        size_t size;
        bool escaped;
    };
    bool isPlainRowName(std::string_view qn) const
    {
        const std::string &row = m_knownNames[int(RowsName::Row)];
        return m_declaring == 0 && !row.empty() && qn == row;
    }
    static bool nameStart(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
    }
    static bool nameChar(unsigned char c)
    {
        return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    Plain readPlainRow(const char *at, const char *end, size_t nameSize, RowStore &st);

    QString cellError(Cell cell, const RowStore &st, int f, const char *v, size_t n) const
    {
        return detail::cellError(cell, m_fields[size_t(f)].type,
                                 QStringLiteral("row %1, field \"%2\"").arg(m_rowNumber).arg(st.fields[f].name), v, n,
                                 m_src.encoding.isEmpty() && !m_src.utf16);
    }


    Recordset *m_into = nullptr;  // runInto(): the recordset the rows go to
    bool m_touched = false;

    QByteArrayView m_input;
    SourceText m_src;  // how the buffer parsed stands for the input
    const char *m_buf = nullptr;
    size_t m_bufSize = 0;
    pugi::xml_document m_doc;
    std::string m_rowLocal;  // the local name of the rows (s:ElementType's name)
    NsScope m_rowScope;        // the namespaces in force among the rows
    NsScope m_dataParentScope; // and around rs:data
    int m_declaring = 0;       // elements among the rows entered that declare namespaces
    std::string m_knownNames[5];  // qualified names of the RowsName kinds, while m_declaring is 0
    std::vector<std::pair<const char *, std::string_view>> m_expanded;  // namespaced attributes of one element
    std::vector<pugi::xml_attribute> m_prefixed;  // a row's attributes with a prefix, looked at after its fields
    ptrdiff_t m_tailBase = -1;          // where the tail's copy starts in the buffer, -1 when not reading it
    const char *m_tailData = nullptr;
    std::vector<ReadField> m_fields;
    std::unordered_map<std::string, int> m_fieldByName;
    std::vector<quint32> m_seen;
    quint32 m_stamp = 0;
    qint64 m_rowNumber = 0;
    QString m_error;
    qint64 m_errorOffset = -1;
    std::string m_scratch;
    std::vector<PlainAttribute> m_plain;  // the attributes of the row being read by the scanner
    std::string m_unescaped;
    ptrdiff_t m_nodeBase = 0;  // where the document being read starts in the buffer
    const char *m_released = nullptr;  // the buffer below this (from the rows' start) is given back
    std::set<std::string, std::less<>> m_childRowNames;
    qint64 m_skippedChildren = 0;
    qint64 m_ignoredAttributes = 0;
    std::string m_firstIgnored;
    qint64 m_firstIgnoredRow = 0;
    QStringList m_warnings;
};

}  // namespace kt::rowset::detail
