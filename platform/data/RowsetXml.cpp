#include "platform/data/RowsetXml.h"

#include "platform/data/RowStore.h"
#include "platform/data/RowsetDomWriter.h"
#include "platform/data/RowsetEncoding.h"
#include "platform/data/RowsetFormat.h"
#include "platform/data/RowsetMarkup.h"
#include "platform/data/RowsetValues.h"
#include "platform/data/RowsetWriter.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <algorithm>
#include <set>
#include <unordered_map>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kt::rowset {

using namespace detail;

namespace {


// pugixml flags: escapes are decoded, but neither attribute whitespace
// conversion nor end-of-line normalisation runs, so tabs, line feeds and
// carriage returns written raw inside values stay as they are. DOCTYPE is
// parsed only to be refused. Text outside the root element is kept (as a
// fragment's), so that it can be refused: pugixml would drop it.
constexpr unsigned kParseFlags = pugi::parse_escapes | pugi::parse_doctype | pugi::parse_fragment;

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
    ReadResult runInPlace(QByteArray &owned)
    {
        ReadResult res;
        if (isUtf8WithoutDeclaredOther(QByteArrayView(owned))) {
            qsizetype skip = hasUtf8Bom(QByteArrayView(owned)) ? 3 : 0;
            m_src.skip = skip;
            if (skip)
                owned.remove(0, skip);
            return parse(owned, std::move(res));
        }
        // Another encoding: the UTF-8 text is a new buffer, and the input
        // can go before the parse starts.
        m_input = QByteArrayView(owned);
        QByteArray buf;
        if (!decode(&buf, &res))
            return res;
        m_input = {};
        owned = QByteArray();
        return parse(buf, std::move(res));
    }

private:
    // Turns the input into UTF-8 (see RowsetEncoding).
    bool decode(QByteArray *buf, ReadResult *res) { return toUtf8(m_input, buf, &m_src, &res->error, &res->offset); }

    ReadResult parse(QByteArray &buf, ReadResult res)
    {
        bool blank = true;
        for (char c : buf)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                blank = false;
                break;
            }
        if (blank)
            return res;
        if (!hideNuls(buf, &res))
            return res;

        m_buf = buf.data();
        m_bufSize = size_t(buf.size());
        RecordsetPtr rs;
        switch (m_bufSize >= kSlicedFrom ? readStreaming(&rs) : Streamed::NotApplicable) {
        case Streamed::Done:
            break;
        case Streamed::Failed:
            res.error = m_error;
            res.offset = m_errorOffset;
            return res;
        case Streamed::NotApplicable: {
            const pugi::xml_parse_result pr =
                m_doc.load_buffer_inplace(buf.data(), size_t(buf.size()), kParseFlags, pugi::encoding_utf8);
            m_nodeBase = 0;
            if (!pr) {
                res.error = QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(pr.description()));
                res.offset = inputOffset(pr.offset);
                return res;
            }
            for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
                if (n.type() == pugi::node_doctype) {
                    res.error = QStringLiteral("a DOCTYPE is not accepted in rowset XML");
                    res.offset = nodeOffset(n);
                    return res;
                }
            pugi::xml_node schema;
            if (!scanDocument(m_doc, NsScope(), &schema)) {
                res.error = m_error;
                res.offset = m_errorOffset;
                return res;
            }
            if (!schema)
                return res;  // no rowset in this document
            rs = Recordset::create();
            if (!readSchema(schema, *rs) || !readData(schema, *rs)) {
                res.error = m_error;
                res.offset = m_errorOffset;
                return res;
            }
            break;
        }
        }
        rs->moveFirst();
        res.recordset = std::move(rs);
        res.warnings = m_warnings;
        if (m_ignoredAttributes)
            res.warnings << QStringLiteral("%1 row attributes outside the schema were ignored (the first: \"%2\" in row %3)")
                                .arg(m_ignoredAttributes)
                                .arg(QString::fromUtf8(m_firstIgnored))
                                .arg(m_firstIgnoredRow);
        if (m_skippedChildren)
            res.warnings << QStringLiteral("%1 child rows of the shaped rowset were skipped; only the parent rows were read")
                                .arg(m_skippedChildren);
        return res;
    }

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
    Streamed readStreaming(RecordsetPtr *out)
    {
        const char *const begin = m_buf;
        const char *const end = m_buf + m_bufSize;
        const char *p = begin;
        std::vector<std::string_view> open;
        size_t schemaDepth = 0;
        bool schemaClosed = false, inSchema = false;
        const char *schemaAt = nullptr;
        std::string_view name;
        const char *at = nullptr;
        const char *dataAt = nullptr;
        for (;;) {
            const Tok t = nextMarkup(&p, end, &name, &at);
            if (t == Tok::Eof || t == Tok::Bad || t == Tok::Declaration)
                return Streamed::NotApplicable;
            if (t == Tok::Other)
                continue;
            if (t == Tok::End) {
                if (open.empty() || open.back() != name)
                    return Streamed::NotApplicable;
                open.pop_back();
                if (inSchema && open.size() == schemaDepth) {
                    inSchema = false;
                    schemaClosed = true;
                }
                if (schemaClosed && open.size() < schemaDepth)
                    return Streamed::NotApplicable;  // no rs:data after the schema
                continue;
            }
            if (!schemaAt && localName(name) == "Schema") {
                schemaAt = at;
                schemaDepth = open.size();
                if (t == Tok::Empty)
                    return Streamed::NotApplicable;
                inSchema = true;
            } else if (schemaClosed && open.size() == schemaDepth && localName(name) == "data") {
                if (t == Tok::Empty)
                    return Streamed::NotApplicable;
                dataAt = at;
                break;
            }
            if (t == Tok::Start)
                open.push_back(name);
        }
        // Kept as copies: the buffer under the rows is given back as they
        // are read.
        const std::string dataName(name);
        const std::vector<std::string> openNames(open.begin(), open.end());
        open.clear();
        // The start tags that reopen rs:data and its ancestors, for a parse
        // of the rest of the document (below). They must fit into the rows
        // of one first slice (kFirstSlice children of at least 4 bytes).
        std::string reopen;
        for (const std::string &n : openNames)
            reopen += '<' + n + '>';
        const size_t opened = reopen.size();
        reopen += '<' + dataName + '>';
        if (reopen.size() > 4 * kFirstSlice)
            return Streamed::NotApplicable;

        // The head: everything before the rows, with the open elements
        // (rs:data and its ancestors) closed behind it.
        const size_t headSize = size_t(p - begin);
        std::string head(begin, headSize);
        head += "</";
        head += dataName;
        head += '>';
        for (auto it = openNames.rbegin(); it != openNames.rend(); ++it) {
            head += "</";
            head += *it;
            head += '>';
        }
        pugi::xml_parse_result pr = m_doc.load_buffer_inplace(head.data(), head.size(), kParseFlags, pugi::encoding_utf8);
        m_nodeBase = 0;
        if (!pr) {
            if (size_t(pr.offset) >= headSize)
                return Streamed::NotApplicable;  // the rest of the document decides
            fail(QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(pr.description())), inputOffset(pr.offset));
            return Streamed::Failed;
        }
        for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_doctype)
                return Streamed::NotApplicable;
        pugi::xml_node schema;
        if (!scanDocument(m_doc, NsScope(), &schema))
            return Streamed::Failed;
        // (pugixml gives an element's offset as that of its name.)
        if (!schema || schema.offset_debug() != schemaAt + 1 - begin)
            return Streamed::NotApplicable;
        NsScope around = scopeOf(schema.parent());
        const pugi::xml_node data = childNamed(schema.next_sibling(), around, kNsRs, "data");
        if (!data || data.offset_debug() != dataAt + 1 - begin)
            return Streamed::NotApplicable;
        m_dataParentScope = std::move(around);
        m_rowScope = scopeOf(data);

        RecordsetPtr rs = Recordset::create();
        if (!readSchema(schema, *rs))
            return Streamed::Failed;
        m_doc.reset();
        head = std::string();
        RowStore &st = RecordsetAccess::store(*rs);
        beginRows();

        // The rows, in slices of whole elements.
        const char *sliceStart = p;
        const char *const rowsStart = p;
        m_released = p;
        size_t depth = 0;
        quint32 items = 0;
        quint32 sliceItems = kFirstSlice;  // a small first slice tells the size of a row
        bool reserved = false;
        pugi::xml_document slice;
        bool pending = false;  // the slice holds something for the parser
        auto readSlice = [&](const char *sliceEnd) {
            if (sliceEnd == sliceStart) {
                releaseRead(sliceStart);
                return true;
            }
            char *b = const_cast<char *>(sliceStart);
            const pugi::xml_parse_result r =
                slice.load_buffer_inplace(b, size_t(sliceEnd - sliceStart), kParseFlags | pugi::parse_fragment, pugi::encoding_utf8);
            m_nodeBase = sliceStart - begin;
            if (!r)
                return fail(QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(r.description())),
                            inputOffset(m_nodeBase + r.offset));
            for (pugi::xml_node n = slice.first_child(); n; n = n.next_sibling()) {
                if (n.type() == pugi::node_doctype || n.type() == pugi::node_declaration)
                    return fail(QStringLiteral("malformed XML: a declaration among the rows"), nodeOffset(n));
                if (!readItem(n, st))
                    return false;
            }
            slice.reset();
            sliceStart = sliceEnd;
            releaseRead(sliceStart);
            return true;
        };
        const char *tailStart = nullptr;
        for (;;) {
            const Tok t = nextMarkup(&p, end, &name, &at);
            if (t == Tok::Eof || t == Tok::Bad || t == Tok::Declaration || (t == Tok::End && depth == 0 && name != dataName)) {
                // Something the slicer does not follow: the parser takes
                // the rest of the document in one piece, in the context of
                // the rows, and says what is wrong with it where the whole
                // document's parse would.
                if (sliceStart == rowsStart) {
                    forgetSchema();
                    return Streamed::NotApplicable;  // nothing read yet: the buffer is as it came
                }
                const Streamed r = readRest(sliceStart, reopen, openNames.size() + 1, st);
                if (r == Streamed::Done)
                    *out = std::move(rs);
                return r;
            }
            if (t == Tok::Start) {
                ++depth;
                pending = true;
                continue;
            }
            if (t == Tok::Other) {
                pending = true;
                continue;
            }
            if (t == Tok::End) {
                if (depth == 0) {
                    if (!readSlice(pending ? at : sliceStart))
                        return Streamed::Failed;
                    tailStart = p;
                    break;
                }
                --depth;
            }
            if (t == Tok::Empty && depth == 0 && isPlainRowName(name)) {
                // A plain row is read here, in the scanner's pass; what
                // came before it and needs the parser goes first, in order.
                // Text between rows (the line breaks) is no row and is
                // skipped, as the parser would skip it.
                if (pending && !readSlice(at))
                    return Streamed::Failed;
                const Plain read = readPlainRow(at, p, name.size(), st);
                if (read == Plain::Failed)
                    return Streamed::Failed;
                if (read == Plain::Read) {
                    sliceStart = p;
                    pending = false;
                } else {
                    pending = true;
                }
            } else {
                pending = true;
            }
            if (depth == 0 && ++items >= sliceItems) {
                if (!readSlice(pending ? p : sliceStart))
                    return Streamed::Failed;
                pending = false;
                items = 0;
                if (!reserved) {
                    // Room for all rows from the size of the first ones, so
                    // that no column is copied while it grows.
                    reserved = true;
                    sliceItems = kSlice;
                    const double perRow = double(p - rowsStart) / std::max<quint32>(st.rowCount, 1);
                    const double rows = st.rowCount + double(end - p) / std::max(perRow, 1.0) * 1.05;
                    if (rows < double(std::numeric_limits<quint32>::max())) {
                        st.reserve(quint32(rows));
                        for (Column &c : st.cols)
                            if (c.storage == Column::Storage::Text && st.rowCount)
                                c.chars.reserve(size_t(double(c.chars.size()) / st.rowCount * rows));
                    }
                }
            }
        }

        // The rest: the open elements, closed by the tail.
        std::string tail = reopen.substr(0, opened);
        tail.append(tailStart, size_t(end - tailStart));
        pr = m_doc.load_buffer_inplace(tail.data(), tail.size(), kParseFlags | pugi::parse_fragment, pugi::encoding_utf8);
        if (!pr) {
            fail(QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(pr.description())),
                 inputOffset((tailStart - begin) + std::max<ptrdiff_t>(0, pr.offset - ptrdiff_t(opened))));
            return Streamed::Failed;
        }
        for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_doctype) {
                fail(QStringLiteral("a DOCTYPE is not accepted in rowset XML"),
                     inputOffset((tailStart - begin) + std::max<ptrdiff_t>(0, n.offset_debug() - ptrdiff_t(opened))));
                return Streamed::Failed;
            }
        // What follows the rows, with the namespaces in force around
        // rs:data (the reopened elements carry none of their own).
        m_tailBase = (tailStart - begin) - ptrdiff_t(opened);
        m_tailData = tail.data();
        pugi::xml_node parent = m_doc;
        for (size_t k = 0; k < openNames.size() && parent; ++k)
            parent = parent.first_child();
        if (!checkAfterData(parent ? parent.first_child() : pugi::xml_node()) || !scanDocument(m_doc, m_dataParentScope, nullptr)) {
            m_tailBase = -1;
            return Streamed::Failed;
        }
        m_tailBase = -1;
        m_doc.reset();
        *out = std::move(rs);
        return Streamed::Done;
    }

    // The rest of the document from rest, parsed in place in one piece
    // behind the start tags of rs:data and its ancestors, which are written
    // into the rows already read just before it; its rows are read as the
    // whole document's would be.
    Streamed readRest(const char *rest, const std::string &reopen, size_t levels, RowStore &st)
    {
        char *const from = const_cast<char *>(rest) - reopen.size();
        std::memcpy(from, reopen.data(), reopen.size());
        m_nodeBase = from - m_buf;
        const pugi::xml_parse_result r =
            m_doc.load_buffer_inplace(from, size_t(m_buf + m_bufSize - from), kParseFlags, pugi::encoding_utf8);
        if (!r) {
            fail(QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(r.description())),
                 inputOffset(std::max<ptrdiff_t>(m_nodeBase + r.offset, rest - m_buf)));
            return Streamed::Failed;
        }
        for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_doctype) {
                fail(QStringLiteral("a DOCTYPE is not accepted in rowset XML"), nodeOffset(n));
                return Streamed::Failed;
            }
        // The reopened elements come first, each the first child of the one
        // before; the last is rs:data.
        pugi::xml_node data = m_doc;
        for (size_t k = 0; k < levels && data; ++k) {
            data = data.first_child();
            while (data && data.type() != pugi::node_element)
                data = data.next_sibling();
        }
        if (!data) {  // cannot happen: the parse closed what was opened
            fail(QStringLiteral("malformed XML: the rows are not inside their elements"), inputOffset(rest - m_buf));
            return Streamed::Failed;
        }
        for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling())
            if (!readItem(n, st))
                return Streamed::Failed;
        if (!checkAfterData(data.next_sibling()) || !checkDocumentLevel(m_doc))
            return Streamed::Failed;
        for (pugi::xml_node n = data.next_sibling(); n; n = n.next_sibling())
            if (!scanDocument(n, m_dataParentScope, nullptr))
                return Streamed::Failed;
        m_doc.reset();
        return Streamed::Done;
    }

    // Undoes readSchema(), for a whole-document parse after all.
    void forgetSchema()
    {
        m_fields.clear();
        m_fieldByName.clear();
        m_childRowNames.clear();
        m_rowLocal.clear();
        m_doc.reset();
        m_released = nullptr;
    }

    bool hideNuls(QByteArray &buf, ReadResult *res) { return detail::hideNuls(buf, &m_src, &res->error, &res->offset); }

    qint64 inputOffset(ptrdiff_t off) const { return m_src.inputOffset(m_buf, m_bufSize, off); }
    // Gives the pages of the buffer below upTo, whose rows are read,
    // back to the system, so that the input shrinks as the recordset
    // grows. Only where an offset in the buffer is an offset in the input
    // (UTF-8 as given): error offsets of other encodings are counted from
    // the text before them.
    void releaseRead(const char *upTo)
    {
#ifdef __linux__
        if (m_src.utf16 || !m_src.encoding.isEmpty() || !m_released)
            return;
        static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t from = (reinterpret_cast<uintptr_t>(m_released) + page - 1) & ~(page - 1);
        const uintptr_t to = reinterpret_cast<uintptr_t>(upTo) & ~(page - 1);
        if (to < from + (uintptr_t(1) << 20))
            return;  // not worth a system call yet
        if (madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED) == 0)
            m_released = reinterpret_cast<const char *>(to);
#else
        Q_UNUSED(upTo);
#endif
    }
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
    bool checkNames(pugi::xml_node n, const NsScope &scope)
    {
        const QName q = splitName(n.name());
        if (!scope.element(q.prefix))
            return undeclared(q.prefix, n);
        // Attributes in a namespace are few; unprefixed ones are in none,
        // and pugixml has compared those by name already.
        m_expanded.clear();
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            const char *an = a.name();
            if (!std::strchr(an, ':') || isDeclaration(an))
                continue;
            const QName aq = splitName(an);
            const char *uri = scope.attribute(aq.prefix);
            if (!uri)
                return undeclared(aq.prefix, n);
            for (const auto &e : m_expanded)
                if (e.second == aq.local && std::strcmp(e.first, uri) == 0)
                    return fail(QStringLiteral("malformed XML: attribute \"%1\" of <%2> appears twice (as another prefix of its namespace)")
                                    .arg(QString::fromUtf8(an), QString::fromUtf8(n.name())),
                                attributeOffset(a));
            m_expanded.emplace_back(uri, aq.local);
        }
        return true;
    }

    // Walks from start (the document, or one element and what it holds) in
    // document order with the namespaces in step, from the scope around
    // start, and checks the names of every element; the rows inside
    // rs:data are checked as they are read. *schema (where given) gets the
    // first s:Schema. Iterative: a deep document must not exhaust the stack.
    bool scanDocument(pugi::xml_node start, NsScope scope, pugi::xml_node *schema)
    {
        if (start.type() == pugi::node_document && !checkDocumentLevel(start))
            return false;
        pugi::xml_node n = start;
        while (n) {
            bool descend = true;
            if (n.type() == pugi::node_element) {
                scope.push(n);
                if (!checkNames(n, scope))
                    return false;
                const QName q = splitName(n.name());
                const char *uri = scope.element(q.prefix);
                if (schema && !*schema && sameName(uri, q.local, kNsS, "Schema"))
                    *schema = n;
                if (sameName(uri, q.local, kNsRs, "data"))
                    descend = false;
            }
            if (descend && n.first_child()) {
                n = n.first_child();
                continue;
            }
            if (n.type() == pugi::node_element)
                scope.pop();
            while (n != start && !n.next_sibling()) {
                n = n.parent();
                if (n.type() == pugi::node_element && n != start)
                    scope.pop();
            }
            if (n == start)
                break;
            n = n.next_sibling();
        }
        return true;
    }

    // What XML allows beside the root element: comments, processing
    // instructions, white space; pugixml also takes text and more roots.
    bool checkDocumentLevel(pugi::xml_node doc)
    {
        int roots = 0;
        for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_element && ++roots > 1)
                return fail(QStringLiteral("malformed XML: a second root element <%1>").arg(QString::fromUtf8(n.name())), nodeOffset(n));
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
                return fail(QStringLiteral("malformed XML: text outside the root element"), nodeOffset(n));
        }
        return true;
    }

    // Elements after the rs:data that was read, beside it: a second one
    // is refused, as its rows would be lost without a word.
    bool checkAfterData(pugi::xml_node from)
    {
        NsScope around = m_dataParentScope;
        const pugi::xml_node second = childNamed(from, around, kNsRs, "data");
        if (second)
            return fail(QStringLiteral("a second <%1> element: a rowset has its rows in one").arg(QString::fromUtf8(second.name())),
                        nodeOffset(second));
        return true;
    }

    bool readSchema(pugi::xml_node schema, Recordset &rs)
    {
        NsScope scope = scopeOf(schema);
        pugi::xml_node et = childNamed(schema.first_child(), scope, kNsS, "ElementType");
        if (!et)
            return fail(QStringLiteral("the schema has no s:ElementType"), nodeOffset(schema));
        scope.push(et);
        m_rowLocal = et.attribute("name").value()[0] ? et.attribute("name").value() : "row";
        // A shaped rowset declares its child rows as an element type inside
        // the parent's; their rows sit inside the parent rows.
        for (pugi::xml_node child = childNamed(et.first_child(), scope, kNsS, "ElementType"); child;
             child = childNamed(child.next_sibling(), scope, kNsS, "ElementType"))
            if (*child.attribute("name").value())
                m_childRowNames.insert(child.attribute("name").value());

        for (pugi::xml_node at = childNamed(et.first_child(), scope, kNsS, "AttributeType"); at;
             at = childNamed(at.next_sibling(), scope, kNsS, "AttributeType")) {
            const char *xmlName = at.attribute("name").value();
            if (!*xmlName)
                return fail(QStringLiteral("a field of the schema has no name"), nodeOffset(at));
            if (m_fieldByName.count(xmlName))
                return fail(QStringLiteral("field \"%1\" is declared twice").arg(QString::fromUtf8(xmlName)), nodeOffset(at));
            // The datatype child carries the type; older writers put the
            // type attributes on the AttributeType itself.
            scope.push(at);
            const pugi::xml_node dtn = childNamed(at.first_child(), scope, kNsS, "datatype");
            NsScope inner = scope;
            if (dtn)
                inner.push(dtn);
            auto attr = [&](const char *uri, const char *local) {
                pugi::xml_attribute a = dtn ? attributeNamed(dtn, inner, uri, local) : pugi::xml_attribute();
                if (!a)
                    a = attributeNamed(at, scope, uri, local);
                return a;
            };
            auto rsAttr = [&](const char *local) { return attr(kNsRs, local); };
            scope.pop();
            FieldInfo f;
            scope.push(at);
            const char *rn = attributeNamed(at, scope, kNsRs, "name").value();
            scope.pop();
            f.name = QString::fromUtf8(*rn ? rn : xmlName);
            const pugi::xml_attribute typeAttr = attr(kNsDt, "type");
            const char *dt = typeAttr ? typeAttr.value() : "string";
            const pugi::xml_attribute dbAttr = rsAttr("dbtype");
            if (!mapType(dt, dbAttr ? dbAttr.value() : nullptr, &f.type)) {
                return fail(QStringLiteral("field \"%1\": unknown data type \"%2\"%3")
                                .arg(f.name, QString::fromUtf8(dt),
                                     dbAttr ? QStringLiteral(" (rs:dbtype \"%1\")").arg(QString::fromUtf8(dbAttr.value())) : QString()),
                            nodeOffset(dtn ? dtn : at));
            }
            f.definedSize = toInt(attr(kNsDt, "maxLength").value(), 0);
            f.precision = toInt(rsAttr("precision").value(), 0);
            f.numericScale = toInt(rsAttr("scale").value(), 0);
            unsigned a = 0;
            if (isTrue(rsAttr("maybenull").value()))
                a |= FieldAttr::MayBeNull;
            if (isTrue(rsAttr("nullable").value()))
                a |= FieldAttr::IsNullable;
            if (isTrue(rsAttr("write").value()))
                a |= FieldAttr::Updatable;
            if (isTrue(rsAttr("writeunknown").value()))
                a |= FieldAttr::UnknownUpdatable;
            if (isTrue(rsAttr("fixedlength").value()))
                a |= FieldAttr::Fixed;
            if (isTrue(rsAttr("long").value()))
                a |= FieldAttr::Long;
            if (isTrue(rsAttr("keycolumn").value()))
                a |= FieldAttr::KeyColumn;
            if (isTrue(rsAttr("hidden").value()))
                a |= FieldAttr::Hidden;
            if (isTrue(rsAttr("rowid").value()))
                a |= FieldAttr::RowID;
            if (isTrue(rsAttr("rowver").value()))
                a |= FieldAttr::RowVersion;
            if (isTrue(rsAttr("maydefer").value()))
                a |= FieldAttr::MayDefer;
            f.attributes = a;
            const int idx = rs.addField(f);
            m_fields.push_back({xmlName, f.type});
            m_fieldByName.emplace(std::string(xmlName), idx);
        }
        return true;
    }

    bool readData(pugi::xml_node schema, Recordset &rs)
    {
        NsScope around = scopeOf(schema.parent());
        const pugi::xml_node data = childNamed(schema.next_sibling(), around, kNsRs, "data");
        if (!data)
            return true;  // a schema without rows
        m_dataParentScope = std::move(around);
        if (!checkAfterData(data.next_sibling()))
            return false;
        m_rowScope = scopeOf(data);
        RowStore &st = RecordsetAccess::store(rs);
        beginRows();
        quint32 items = 0;
        for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling())
            items += n.type() == pugi::node_element ? 1 : 0;
        st.reserve(items);
        for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling())
            if (!readItem(n, st))
                return false;
        return true;
    }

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
    RowsName rowsName(pugi::xml_node n)
    {
        const char *qn = n.name();
        if (m_declaring == 0)
            for (int k = 0; k < int(std::size(m_knownNames)); ++k)
                if (m_knownNames[k] == qn)
                    return RowsName(k);
        const QName q = splitName(qn);
        const char *uri = m_rowScope.element(q.prefix);
        if (!uri)
            return RowsName::Undeclared;
        RowsName r = RowsName::Other;
        if (std::strcmp(uri, kNsZ) == 0 && q.local == m_rowLocal)
            r = RowsName::Row;
        else if (std::strcmp(uri, kNsRs) != 0)
            r = RowsName::Other;
        else if (q.local == "insert")
            r = RowsName::Insert;
        else if (q.local == "update")
            r = RowsName::Update;
        else if (q.local == "delete")
            r = RowsName::Delete;
        else if (q.local == "original")
            r = RowsName::Original;
        if (r != RowsName::Other && m_declaring == 0)
            m_knownNames[int(r)] = qn;
        return r;
    }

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
    bool readItem(pugi::xml_node n, RowStore &st)
    {
        if (n.type() != pugi::node_element)
            return true;
        // A row is told by its name in the scope around it; one that
        // declares namespaces is checked again in its own (readPrefixed).
        RowsName what = rowsName(n);
        if (what == RowsName::Row)
            return readRow(n, st, pugi::xml_node());
        const bool entered = enterRows(n);
        if (entered)
            what = rowsName(n);
        const bool ok = readItemIn(n, what, st);
        leaveRows(entered);
        return ok;
    }

    bool readItemIn(pugi::xml_node n, RowsName what, RowStore &st)
    {
        switch (what) {
        case RowsName::Row:
            return readRow(n, st, pugi::xml_node());
        case RowsName::Insert:
        case RowsName::Update: {
            const bool update = what == RowsName::Update;
            pugi::xml_node original;
            for (pugi::xml_node r = n.first_child(); r; r = r.next_sibling()) {
                if (r.type() != pugi::node_element)
                    continue;
                RowsName kind = rowsName(r);
                const bool entered = kind != RowsName::Row && enterRows(r);
                if (entered)
                    kind = rowsName(r);
                bool ok = true;
                if (update && kind == RowsName::Original) {
                    original = pugi::xml_node();
                    for (pugi::xml_node o = r.first_child(); o && !original; o = o.next_sibling()) {
                        if (o.type() != pugi::node_element)
                            continue;
                        const bool inner = enterRows(o);
                        if (rowsName(o) == RowsName::Row)
                            original = o;
                        leaveRows(inner);
                    }
                } else if (kind == RowsName::Row) {
                    ok = readRow(r, st, original);
                } else {
                    ok = kind == RowsName::Undeclared ? undeclaredAmongRows(r) : unexpected(r);
                }
                leaveRows(entered);
                if (!ok)
                    return false;
            }
            return true;
        }
        case RowsName::Delete:
            return true;  // deleted rows are gone
        case RowsName::Undeclared:
            return undeclaredAmongRows(n);
        default:
            return unexpected(n);
        }
    }

    bool undeclaredAmongRows(pugi::xml_node n)
    {
        return undeclared(splitName(n.name()).prefix, n);
    }

    bool unexpected(pugi::xml_node n)
    {
        return fail(QStringLiteral("unexpected element <%1> among the rows").arg(QString::fromUtf8(n.name())), nodeOffset(n));
    }

    bool readRow(pugi::xml_node row, RowStore &st, pugi::xml_node original)
    {
        ++m_rowNumber;
        // A row carries its values as attributes only; content inside it
        // (nested rows of a hierarchical rowset, stray elements) would
        // otherwise be dropped without a word.
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) {
                const char *cn = c.name();
                const char *colon = std::strchr(cn, ':');
                if (!m_childRowNames.empty() && m_childRowNames.count(colon ? colon + 1 : cn)) {
                    ++m_skippedChildren;
                    continue;
                }
                return fail(QStringLiteral("row %1: unexpected element <%2> inside the row")
                                .arg(m_rowNumber)
                                .arg(QString::fromUtf8(c.name())),
                            nodeOffset(c));
            }
        const quint32 r = st.appendNullRow();
        ++m_stamp;
        if (original && !readAttributes(original, st, r))
            return false;
        ++m_stamp;
        return readAttributes(row, st, r);
    }

    // The values of a row. Its unprefixed attributes are fields, whatever
    // namespaces it declares; the attributes in a namespace (rs:forcenull)
    // are looked at after the loop, in the row's own scope where it
    // declares one, so that a row costs one pass over its attributes.
    bool readAttributes(pugi::xml_node row, RowStore &st, quint32 r)
    {
        int expect = 0;
        const char *forceNull = nullptr;
        bool declares = false;
        m_prefixed.clear();
        for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute()) {
            const char *an = a.name();
            int f = -1;
            // Rows list their attributes in schema order: try the next
            // field before the hash lookup.
            if (expect < int(m_fields.size()) && std::strcmp(m_fields[size_t(expect)].xmlName.c_str(), an) == 0) {
                f = expect;
            } else {
                const auto it = m_fieldByName.find(std::string(an));
                if (it == m_fieldByName.end()) {
                    if (isDeclaration(an)) {
                        declares = true;
                        continue;
                    }
                    if (std::strchr(an, ':')) {
                        m_prefixed.push_back(a);
                        continue;
                    }
                    // ADO ignores what its schema does not declare.
                    if (m_ignoredAttributes++ == 0) {
                        m_firstIgnored = an;
                        m_firstIgnoredRow = m_rowNumber;
                    }
                    continue;
                }
                f = it->second;
            }
            expect = f + 1;
            if (m_seen[size_t(f)] == m_stamp)
                return fail(QStringLiteral("row %1: attribute \"%2\" appears twice").arg(m_rowNumber).arg(QString::fromUtf8(an)),
                            offsetOf(an));
            m_seen[size_t(f)] = m_stamp;
            const char *v = a.value();
            size_t n = std::strlen(v);
            const char *text = v;
            if (m_src.nulStandIn >= 0 && std::memchr(v, m_src.nulStandIn, n)) {
                m_scratch.assign(v, n);
                for (char &c : m_scratch)
                    if (c == char(m_src.nulStandIn))
                        c = 0;
                text = m_scratch.data();
            }
            const Cell cell = setCell(st, r, f, m_fields[size_t(f)].type, text, n);
            if (cell != Cell::Ok)
                return fail(cellError(cell, st, f, text, n), offsetOf(v));
        }
        if (declares || !m_prefixed.empty()) {
            const bool entered = declares && enterRows(row);
            const bool ok = readPrefixed(row, &forceNull);
            leaveRows(entered);
            if (!ok)
                return false;
        }
        if (forceNull) {
            // Pending NULLs: the fields named (XML names, blank-separated)
            // are NULL in this row, also over the original's values.
            std::string_view list(forceNull);
            while (!list.empty()) {
                const size_t start = list.find_first_not_of(" \t\r\n");
                if (start == std::string_view::npos)
                    break;
                list.remove_prefix(start);
                const size_t len = std::min(list.find_first_of(" \t\r\n"), list.size());
                const auto it = m_fieldByName.find(std::string(list.substr(0, len)));
                if (it != m_fieldByName.end())
                    st.setNull(r, it->second);
                else if (m_ignoredAttributes++ == 0) {
                    m_firstIgnored = std::string(list.substr(0, len));
                    m_firstIgnoredRow = m_rowNumber;
                }
                list.remove_prefix(len);
            }
        }
        return true;
    }

    // A row's attributes in a namespace, and its own name where it declares
    // namespaces (m_rowScope holding them): rs:forcenull under any prefix
    // of the rowset namespace, once only whatever its prefix; the others
    // are ignored as ADO ignores them.
    bool readPrefixed(pugi::xml_node row, const char **forceNull)
    {
        if (m_declaring > 0 && rowsName(row) != RowsName::Row)
            return rowsName(row) == RowsName::Undeclared ? undeclaredAmongRows(row) : unexpected(row);
        m_expanded.clear();
        for (pugi::xml_attribute a : m_prefixed) {
            const char *an = a.name();
            const QName q = splitName(an);
            const char *uri = m_rowScope.attribute(q.prefix);
            if (!uri)
                return undeclared(q.prefix, row);
            for (const auto &e : m_expanded)
                if (e.second == q.local && std::strcmp(e.first, uri) == 0)
                    return fail(QStringLiteral("row %1: attribute \"%2\" appears twice").arg(m_rowNumber).arg(QString::fromUtf8(an)),
                                offsetOf(an));
            m_expanded.emplace_back(uri, q.local);
            if (sameName(uri, q.local, kNsRs, "forcenull")) {
                *forceNull = a.value();
                continue;
            }
            if (m_ignoredAttributes++ == 0) {
                m_firstIgnored = an;
                m_firstIgnoredRow = m_rowNumber;
            }
        }
        return true;
    }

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
    Plain readPlainRow(const char *at, const char *end, size_t nameSize, RowStore &st)
    {
        const char *q = at + 1 + nameSize;
        m_plain.clear();
        for (;;) {
            const char *blank = q;
            while (q < end && isXmlSpace(*q))
                ++q;
            if (q >= end)
                return Plain::Unusual;
            if (*q == '/')
                break;
            if (q == blank || !nameStart(static_cast<unsigned char>(*q)))
                return Plain::Unusual;
            const char *n = q;
            while (q < end && nameChar(static_cast<unsigned char>(*q)))
                ++q;
            const std::string_view name(n, size_t(q - n));
            if (name == "xmlns")
                return Plain::Unusual;  // a declaration: the row's own name may mean something else
            while (q < end && isXmlSpace(*q))
                ++q;
            if (q >= end || *q != '=')
                return Plain::Unusual;  // a prefix (':') or anything else the parser judges
            ++q;
            while (q < end && isXmlSpace(*q))
                ++q;
            if (q >= end || (*q != '"' && *q != '\''))
                return Plain::Unusual;
            const char quote = *q++;
            const char *v = q;
            bool escaped = false;
            while (q < end && *q != quote) {
                if (*q == '<')
                    return Plain::Unusual;
                if (*q == '&') {
                    const std::string_view rest(q, size_t(end - q));
                    if (!(rest.substr(0, 4) == "&lt;" || rest.substr(0, 4) == "&gt;" || rest.substr(0, 5) == "&amp;"
                          || rest.substr(0, 6) == "&apos;" || rest.substr(0, 6) == "&quot;"))
                        return Plain::Unusual;
                    escaped = true;
                }
                ++q;
            }
            if (q >= end)
                return Plain::Unusual;
            m_plain.push_back({name, v, size_t(q - v), escaped});
            ++q;
        }
        ++m_rowNumber;
        const quint32 r = st.appendNullRow();
        m_stamp += 2;  // as readRow counts: the original (none), then the row
        int expect = 0;
        for (const PlainAttribute &a : m_plain) {
            int f = -1;
            if (expect < int(m_fields.size()) && m_fields[size_t(expect)].xmlName == a.name) {
                f = expect;
            } else {
                const auto it = m_fieldByName.find(std::string(a.name));
                if (it == m_fieldByName.end()) {
                    // ADO ignores what its schema does not declare.
                    if (m_ignoredAttributes++ == 0) {
                        m_firstIgnored = std::string(a.name);
                        m_firstIgnoredRow = m_rowNumber;
                    }
                    continue;
                }
                f = it->second;
            }
            expect = f + 1;
            if (m_seen[size_t(f)] == m_stamp) {
                fail(QStringLiteral("row %1: attribute \"%2\" appears twice")
                         .arg(m_rowNumber)
                         .arg(QString::fromUtf8(a.name.data(), qsizetype(a.name.size()))),
                     offsetOf(a.name.data()));
                return Plain::Failed;
            }
            m_seen[size_t(f)] = m_stamp;
            const char *v = a.value;
            size_t n = a.size;
            if (a.escaped) {
                m_unescaped.clear();
                for (size_t i = 0; i < a.size; ++i) {
                    if (v[i] != '&') {
                        m_unescaped += v[i];
                        continue;
                    }
                    const char c1 = v[i + 1];
                    if (c1 == 'l')
                        m_unescaped += '<', i += 3;
                    else if (c1 == 'g')
                        m_unescaped += '>', i += 3;
                    else if (v[i + 2] == 'm')
                        m_unescaped += '&', i += 4;
                    else if (v[i + 2] == 'p')
                        m_unescaped += '\'', i += 5;
                    else
                        m_unescaped += '"', i += 5;
                }
                v = m_unescaped.data();
                n = m_unescaped.size();
            }
            const char *text = v;
            if (m_src.nulStandIn >= 0 && std::memchr(v, m_src.nulStandIn, n)) {
                m_scratch.assign(v, n);
                for (char &c : m_scratch)
                    if (c == char(m_src.nulStandIn))
                        c = 0;
                text = m_scratch.data();
            }
            const Cell cell = setCell(st, r, f, m_fields[size_t(f)].type, text, n);
            if (cell != Cell::Ok) {
                fail(cellError(cell, st, f, text, n), offsetOf(a.value));
                return Plain::Failed;
            }
        }
        return Plain::Read;
    }

    QString cellError(Cell cell, const RowStore &st, int f, const char *v, size_t n) const
    {
        return detail::cellError(cell, m_fields[size_t(f)].type,
                                 QStringLiteral("row %1, field \"%2\"").arg(m_rowNumber).arg(st.fields[f].name), v, n,
                                 m_src.encoding.isEmpty() && !m_src.utf16);
    }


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

// ---------------------------------------------------------------------------
// Writing

// Feeds the view's live rows, in view order, to a writer, straight from
// the columns.
template <typename Writer>
void feed(const Recordset &rs, const std::vector<quint32> &rows, Writer &w)
{
    const RowStore &st = RecordsetAccess::store(rs);
    const int nf = rs.fieldCount();
    for (quint32 r : rows) {
        w.beginRow();
        for (int i = 0; i < nf; ++i) {
            if (st.isNull(r, i)) {
                w.addNull();
                continue;
            }
            const Column &c = st.cols[size_t(i)];
            switch (c.storage) {
            case Column::Storage::Text:
                if (c.kind == Variant::Kind::Decimal)
                    w.addDecimalText(st.text(r, i));
                else if (c.kind == Variant::Kind::String)
                    w.addText(st.text(r, i));
                else
                    w.addValue(st.value(r, i));
                continue;
            case Column::Storage::Num: {
                const quint64 p = c.num[r];
                switch (c.kind) {
                case Variant::Kind::Boolean: w.addBoolean(p != 0); continue;
                case Variant::Kind::Integer: w.addInteger(qint64(p)); continue;
                case Variant::Kind::Double: w.addDouble(RowStore::doubleOf(p)); continue;
                case Variant::Kind::Currency: w.addCurrency(qint64(p)); continue;
                case Variant::Kind::DateTime: w.addDateTime(RowStore::doubleOf(p), st.extraNanos(r, i)); continue;
                default: w.addValue(st.value(r, i)); continue;
                }
            }
            case Column::Storage::Var:
                w.addValue(st.value(r, i));
                continue;
            }
        }
        w.endRow();
    }
}

}  // namespace

ReadResult read(QByteArrayView xml)
{
    return Reader(xml).run();
}

ReadResult readInPlace(QByteArray &xml)
{
    return Reader(QByteArrayView()).runInPlace(xml);
}

QByteArray write(const Recordset &rs, QString *error)
{
    const std::vector<quint32> rows = RecordsetAccess::rows(rs);
    RowsetWriter w(rs.fields(), qsizetype(rows.size()));
    feed(rs, rows, w);
    QByteArray out = w.finish();
    if (error)
        *error = w.error();
    return out;
}

QByteArray writeDom(const Recordset &rs)
{
    const std::vector<quint32> rows = RecordsetAccess::rows(rs);
    DomWriter w(rs.fields());
    feed(rs, rows, w);
    return w.finish();
}

}  // namespace kt::rowset
