/*
 * Turns rowset XML into a Recordset and a Recordset back into rowset XML. Reading brings the input
 * to UTF-8 in one buffer, which parse() hands to readStreaming() when it is large and to pugixml
 * as a single document otherwise; both ways take the fields from readSchema() and the rows from
 * the children of rs:data. The parses work in place and spend the buffer, so readStreaming() may
 * answer NotApplicable only while the buffer is still as it came. Positions found in a partial
 * parse are brought back to the buffer through m_nodeBase or m_tailBase. Writing goes through
 * feed(), which serves the stream writer and the DOM writer alike.
 */
#include "platform/data/RowsetXml.h"

#include "platform/data/RecordsetInternal.h"
#include "platform/data/RowsetDomWriter.h"
#include "platform/data/RowsetFormat.h"
#include "platform/data/RowsetReader.h"
#include "platform/data/RowsetWriter.h"

#include <QString>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kt::rowset::detail {

namespace {

// pugixml flags: escapes are decoded, but neither attribute whitespace
// conversion nor end-of-line normalisation runs, so tabs, line feeds and
// carriage returns written raw inside values stay as they are. DOCTYPE is
// parsed only to be refused. Text outside the root element is kept (as a
// fragment's), so that it can be refused: pugixml would drop it.
constexpr unsigned kParseFlags = pugi::parse_escapes | pugi::parse_doctype | pugi::parse_fragment;

}  // namespace

// Reads from a buffer the caller gives up: UTF-8 is parsed where it lies, so the caller's bytes
// are overwritten, while any other encoding is decoded into a second buffer and the caller's is
// emptied.
ReadResult Reader::runInPlace(QByteArray &owned)
{
    ReadResult res;
    if (isUtf8WithoutDeclaredOther(QByteArrayView(owned))) {
        qsizetype skip = hasUtf8Bom(QByteArrayView(owned)) ? 3 : 0;
        // Positions in the buffer are three less than in the input once a BOM has been cut off, so
        // the number of bytes removed is kept with the source.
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
    // The view points into owned, so it is cleared before owned lets its bytes go.
    m_input = {};
    owned = QByteArray();
    return parse(buf, std::move(res));
}

// Parses a UTF-8 buffer and destroys its contents on the way. Blank input and a document without a
// rowset both come back with no error and no recordset, so a caller has to test for the recordset
// as well as for the error.
ReadResult Reader::parse(QByteArray &buf, ReadResult res)
{
    // An empty buffer never enters the loop and stays blank. For other input the loop ends at the
    // first character that is not white space, so a long document costs no full pass here.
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

    // The non-const data() detaches a shared array, so the in-place parse does not write into
    // somebody else's copy. The pointer stays good only as long as buf is neither resized nor
    // reassigned.
    m_buf = buf.data();
    m_bufSize = size_t(buf.size());
    RecordsetPtr rs;
    // Slicing is for large buffers, and is left out when rows go into an existing recordset, since
    // the schema comparison below exists only on the whole-document path. NotApplicable from
    // readStreaming() lands in that same path, with the buffer unchanged.
    switch (m_bufSize >= kSlicedFrom && !m_into ? readStreaming(&rs) : Streamed::NotApplicable) {
    case Streamed::Done:
        break;
    case Streamed::Failed:
        res.error = m_error;
        res.offset = m_errorOffset;
        return res;
    case Streamed::NotApplicable: {
        const pugi::xml_parse_result pr =
            m_doc.load_buffer_inplace(buf.data(), size_t(buf.size()), kParseFlags, pugi::encoding_utf8);
        // The parse started at the first byte of the buffer, so node offsets need no shift. A
        // streaming attempt may have left another base.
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
        if (m_into) {
            // The schema is read into a throwaway recordset and compared field by field, so a
            // document that does not match is refused before m_into is changed. Order counts too:
            // the same fields in another order are a different schema.
            RecordsetPtr scratch = Recordset::create();
            if (!readSchema(schema, *scratch)) {
                res.error = m_error;
                res.offset = m_errorOffset;
                return res;
            }
            const QList<FieldInfo> &a = scratch->fields(), &b = m_into->fields();
            bool same = a.size() == b.size();
            for (qsizetype i = 0; same && i < a.size(); ++i)
                same = a[i].name == b[i].name && a[i].type == b[i].type && a[i].definedSize == b[i].definedSize &&
                       a[i].precision == b[i].precision && a[i].numericScale == b[i].numericScale &&
                       a[i].attributes == b[i].attributes;
            if (!same) {
                res.error = QStringLiteral("the schema differs from the one read before");
                return res;
            }
            // Set before the first row is read, not after the last: if readData() fails half way,
            // the caller must learn that some rows may already be in its recordset.
            m_touched = true;
            if (!readData(schema, *m_into)) {
                res.error = m_error;
                res.offset = m_errorOffset;
            }
            return res;
        }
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
    res.warnings = warningsOf(pastCounts());
    return res;
}

// Puts the counts into one message per kind, behind the warnings already collected. Five stray
// attributes give one line that says 5 and names the first with its row, rather than five lines.
QStringList Reader::warningsOf(const PastCounts &c)
{
    QStringList w = c.warnings;
    if (c.ignoredAttributes)
        w << QStringLiteral("%1 row attributes outside the schema were ignored (the first: \"%2\" in row %3)")
                 .arg(c.ignoredAttributes)
                 .arg(QString::fromUtf8(c.firstIgnored))
                 .arg(c.firstIgnoredRow);
    if (c.skippedChildren)
        w << QStringLiteral("%1 child rows of the shaped rowset were skipped; only the parent rows were read")
                 .arg(c.skippedChildren);
    return w;
}

// Appends the rows of one more document to a recordset whose fields are already set. Row numbers
// go on from rowsBefore, so messages count across documents. When touched comes back false, the
// failure came before any row was read and the recordset is as it was.
ReadResult Reader::runInto(Recordset &into, qint64 rowsBefore, bool *touched)
{
    m_into = &into;
    m_rowNumber = rowsBefore;
    m_touched = false;
    ReadResult res = run();
    *touched = m_touched;
    // The caller's recordset may not outlive this call, and a pointer left here would also keep a
    // later parse() off the streaming path.
    m_into = nullptr;
    return res;
}

// Reads a large document without building a tree of all its rows. A light scan finds where the
// rows start, pugixml parses a copy of the head for the schema, the rows follow in slices, and the
// tail behind rs:data is parsed on its own. NotApplicable means that the whole-document parse has
// to decide; Failed means that m_error is set.
Reader::Streamed Reader::readStreaming(RecordsetPtr *out)
{
    const char *const begin = m_buf;
    const char *const end = m_buf + m_bufSize;
    const char *p = begin;
    // The elements open at the scan position, outermost first. For
    // <xml><s:Schema>...</s:Schema><rs:data> it holds "xml" when the schema starts, so schemaDepth
    // is 1, and the schema is closed once the stack is back at size 1.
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
            // An end tag that does not match is left to the whole-document parse, which words the
            // error and gives its place.
            if (open.empty() || open.back() != name)
                return Streamed::NotApplicable;
            open.pop_back();
            if (inSchema && open.size() == schemaDepth) {
                inSchema = false;
                schemaClosed = true;
            }
            // The element around the schema has ended, and rs:data has to be a sibling of the
            // schema, so there are no rows to slice.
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
    // Only the names are reopened, without attributes. With "xml" around "rs:data" this gives
    // <xml><rs:data>, and opened is 5, the length without the rs:data tag: the tail needs that
    // shorter form, readRest() the full one.
    for (const std::string &n : openNames)
        reopen += '<' + n + '>';
    const size_t opened = reopen.size();
    reopen += '<' + dataName + '>';
    if (reopen.size() > 4 * kFirstSlice)
        return Streamed::NotApplicable;

    // The head: everything before the rows, with the open elements
    // (rs:data and its ancestors) closed behind it.
    const size_t headSize = size_t(p - begin);
    // A copy, because pugixml writes into what it parses: the original must stay intact for as
    // long as NotApplicable can still be answered.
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
        // An error at or past headSize lies in the end tags added above, not in the input, so it
        // says nothing about the document itself.
        if (size_t(pr.offset) >= headSize)
            return Streamed::NotApplicable;  // the rest of the document decides
        fail(QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(pr.description())), inputOffset(pr.offset));
        return Streamed::Failed;
    }
    for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype)
            return Streamed::NotApplicable;
    // The scan went by local names alone, so it may have stopped at a Schema or data element of
    // some other namespace. The namespace-aware search is repeated on the parsed head, and both
    // must have found the same elements at the same offsets, or slicing is given up.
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
    // While sliceStart still equals this, no row has been parsed and the buffer is unchanged; the
    // fallback to the whole-document parse depends on it.
    const char *const rowsStart = p;
    m_released = p;
    size_t depth = 0;
    quint32 items = 0;
    quint32 sliceItems = kFirstSlice;  // a small first slice tells the size of a row
    bool reserved = false;
    pugi::xml_document slice;
    bool pending = false;  // the slice holds something for the parser
    // Parses everything from sliceStart up to sliceEnd as a fragment, reads its items into the
    // store and moves sliceStart on. The range has to hold whole elements, so it is called with
    // depth at 0. An empty range only gives back memory, which is the case after plain rows.
    auto readSlice = [&](const char *sliceEnd) {
        if (sliceEnd == sliceStart) {
            releaseRead(sliceStart);
            return true;
        }
        char *b = const_cast<char *>(sliceStart);
        const pugi::xml_parse_result r =
            slice.load_buffer_inplace(b, size_t(sliceEnd - sliceStart), kParseFlags | pugi::parse_fragment, pugi::encoding_utf8);
        // pugixml counts from the start of the slice. A node at 40 in a slice that starts at byte
        // 70000 is at 70040 in the buffer.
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
        // The nodes point into the slice's text, so the tree goes before the memory under it may
        // be released.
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
                // The whole-document parse reads the schema again, and fields left over from this
                // attempt would be reported there as declared twice.
                forgetSchema();
                return Streamed::NotApplicable;  // nothing read yet: the buffer is as it came
            }
            const Streamed r = readRest(sliceStart, reopen, openNames.size() + 1, st);
            if (r == Streamed::Done)
                *out = std::move(rs);
            return r;
        }
        // Only the nesting is counted among the rows, not the names. An end tag of the wrong name
        // inside a row is found by pugixml when the slice is parsed.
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
            // An end tag at depth 0 that gets here is that of rs:data, as other names were sorted
            // out above. The last slice ends in front of it and the tail begins behind it.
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
            // Anything but Read or Failed means the row is not as plain as it looked. It then
            // stays in the current slice as pending and pugixml reads it, so rows keep their
            // document order either way.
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
        // Reached at depth 0 only after an empty element or an end tag, so it counts finished
        // children of rs:data and a slice never cuts through one.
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
                // For example, 1000 rows in 200000 bytes make 200 bytes a row. With 20000000 bytes
                // left, that gives 1000 + 100000 * 1.05 = 106000 rows to reserve. The lower bounds
                // of 1 keep both divisions away from zero when the first items held no rows.
                const double perRow = double(p - rowsStart) / std::max<quint32>(st.rowCount, 1);
                const double rows = st.rowCount + double(end - p) / std::max(perRow, 1.0) * 1.05;
                // A larger estimate would not fit the row count's type, and converting it would be
                // undefined. The columns then simply grow as rows arrive.
                if (rows < double(std::numeric_limits<quint32>::max())) {
                    st.reserve(quint32(rows));
                    for (Column &c : st.cols)
                        if (c.storage == Column::Storage::Text && st.rowCount)
                            c.reserveText(size_t(double(c.arenaSize()) / st.rowCount * rows));
                }
            }
        }
    }

    // The rest: the open elements, closed by the tail.
    std::string tail = reopen.substr(0, opened);
    // With the names from above, the tail is <xml> followed by what comes after the end of
    // rs:data, usually just </xml>, so it parses as balanced markup.
    tail.append(tailStart, size_t(end - tailStart));
    pr = m_doc.load_buffer_inplace(tail.data(), tail.size(), kParseFlags | pugi::parse_fragment, pugi::encoding_utf8);
    if (!pr) {
        // Offsets in the tail count the reopened tags as well. They are subtracted, and an error
        // inside those tags is reported at the start of the real tail instead of before it.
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
    // Each reopened element is the first child of the one before, so this ends at the parent of
    // rs:data, whose children are now what followed the rows.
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

// Parses from rest to the end of the buffer in one piece, after slicing met something it cannot
// follow. It spends the buffer like the slices do, so there is no way back to the whole-document
// parse and it answers only Done or Failed.
Reader::Streamed Reader::readRest(const char *rest, const std::string &reopen, size_t levels, RowStore &st)
{
    // The reopening tags are written over bytes in front of rest, which have been read already, so
    // the large remainder is not copied. They cannot run past the start of the buffer, because the
    // head there holds the same start tags in at least the same length.
    char *const from = const_cast<char *>(rest) - reopen.size();
    std::memcpy(from, reopen.data(), reopen.size());
    m_nodeBase = from - m_buf;
    const pugi::xml_parse_result r =
        m_doc.load_buffer_inplace(from, size_t(m_buf + m_bufSize - from), kParseFlags, pugi::encoding_utf8);
    if (!r) {
        // An error placed inside the reopened tags is moved to rest, the first byte that is really
        // from the input.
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
    // Only what follows rs:data is scanned, one sibling at a time, starting from the namespaces of
    // its parent, since the reopened elements carry no declarations.
    for (pugi::xml_node n = data.next_sibling(); n; n = n.next_sibling())
        if (!scanDocument(n, m_dataParentScope, nullptr))
            return Streamed::Failed;
    m_doc.reset();
    return Streamed::Done;
}

// Undoes what a streaming attempt collected from the schema, so that readSchema() can run again on
// the same Reader. Clearing m_released also makes releaseRead() do nothing during the parse that
// follows.
void Reader::forgetSchema()
{
    m_fields.clear();
    m_fieldByName.clear();
    m_childRowNames.clear();
    m_rowLocal.clear();
    m_doc.reset();
    m_released = nullptr;
}

// Gives the memory of rows already read back to the system, so that buffer and store do not both
// stay at full size. The bytes before upTo are lost, so nothing may read them afterwards; on Linux
// such private pages read as zeros when touched again. Text converted from another encoding is
// left alone.
void Reader::releaseRead(const char *upTo)
{
#ifdef __linux__
    if (m_src.utf16 || !m_src.encoding.isEmpty() || !m_released)
        return;
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // Only whole pages can go, so the start is rounded up and the end down; the page with upTo
    // still holds unread text. With pages of 4096 bytes, 5000 to 1100000 becomes 8192 to 1097728,
    // which is over the 1 MiB minimum, so the call is made. m_released moves only on success, so a
    // failed range is tried again with the next one.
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

// Checks what pugixml, which knows no namespaces, lets pass: undeclared prefixes, and attributes
// that are equal once prefixes are resolved. With a and b bound to the same URI, a:x and b:x on
// one element are a duplicate.
bool Reader::checkNames(pugi::xml_node n, const NsScope &scope)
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

// Walks the tree from start in document order, without recursion, so deep nesting costs no stack.
// It checks the names of each element and stores the first s:Schema when schema is given. Elements
// inside rs:data are left out. The scope comes by value, so what the walk pushes does not reach
// the caller.
bool Reader::scanDocument(pugi::xml_node start, NsScope scope, pugi::xml_node *schema)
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
            // The element itself has been checked by now; only its children are passed over.
            if (sameName(uri, q.local, kNsRs, "data"))
                descend = false;
        }
        if (descend && n.first_child()) {
            n = n.first_child();
            continue;
        }
        // A node that was not descended into is left right away. One that was descended into is
        // popped on the climb below, so each push has one pop, except for start, where the walk
        // ends and the scope is dropped.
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

// Allows one element and no text at the top level, which the fragment flag would otherwise let
// through. White space between top-level nodes makes no node under these parse flags, so line
// breaks around the root are fine.
bool Reader::checkDocumentLevel(pugi::xml_node doc)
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

// Looks for another rs:data from the given node on. It is refused because its rows would otherwise
// be missing from the result without notice. A null node finds nothing and passes.
bool Reader::checkAfterData(pugi::xml_node from)
{
    NsScope around = m_dataParentScope;
    const pugi::xml_node second = childNamed(from, around, kNsRs, "data");
    if (second)
        return fail(QStringLiteral("a second <%1> element: a rowset has its rows in one").arg(QString::fromUtf8(second.name())),
                    nodeOffset(second));
    return true;
}

// Adds one field to rs for each s:AttributeType, in document order, and fills the name tables the
// rows are read with. These tables must be empty at the start, since a name already in them counts
// as a duplicate.
bool Reader::readSchema(pugi::xml_node schema, Recordset &rs)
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
        // Copied while the AttributeType's own declarations are in force, because the lambda below
        // uses it after they have been popped from scope.
        NsScope inner = scope;
        if (dtn)
            inner.push(dtn);
        // Looks on the datatype element first and on the AttributeType second, so a value on the
        // inner element wins when both have one.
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
        // Rows use the XML name and users see rs:name: name="c1" with rs:name="First Name" gives
        // the field "First Name", whose values are in the attribute c1.
        f.name = QString::fromUtf8(*rn ? rn : xmlName);
        const pugi::xml_attribute typeAttr = attr(kNsDt, "type");
        // A field without dt:type is text. A type that mapType() does not know fails the whole
        // read rather than becoming text unnoticed.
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
        // The row readers find a field by its XML name and get this index, so it has to be the
        // field's place in the recordset.
        const int idx = rs.addField(f);
        m_fields.push_back({xmlName, f.type});
        m_fieldByName.emplace(std::string(xmlName), idx);
    }
    return true;
}

// Reads the rows from a tree of the whole document. A schema without rs:data is a valid rowset
// with fields and no rows.
bool Reader::readData(pugi::xml_node schema, Recordset &rs)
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
    // The children are counted in a pass of their own, so the store gets its room before the first
    // row. Elements that turn out not to be rows only make the reservation larger.
    quint32 items = 0;
    for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling())
        items += n.type() == pugi::node_element ? 1 : 0;
    st.reserve(items);
    for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling())
        if (!readItem(n, st))
            return false;
    return true;
}

}  // namespace kt::rowset::detail

namespace kt::rowset {

using namespace detail;

namespace {

// ---------------------------------------------------------------------------
// Writing

// Feeds the view's live rows, in view order, to a writer, straight from
// the columns.
// A text cell as stored, UTF-16 or Latin-1: both writers take either.
template <typename Writer>
void addStoredText(Writer &w, const Column &c, quint32 r)
{
    if (c.wide) {
        w.addText(c.utf16Text(r));
        return;
    }
    const QLatin1StringView t = c.latin1Text(r);
    w.addTextLatin1(t.data(), size_t(t.size()));
}

// Each row follows the order the writers demand: beginRow(), one add call per field, endRow().
// Common kinds go from the column to the writer without a Variant in between; the rest take the
// slower way through value() and addValue().
template <typename Writer>
void feed(const Recordset &rs, const std::vector<quint32> &rows, Writer &w)
{
    const RowStore &st = RecordsetAccess::store(rs);
    const int nf = rs.fieldCount();
    TextBuffer buf;
    for (quint32 r : rows) {
        w.beginRow();
        for (int i = 0; i < nf; ++i) {
            // Tested first, so a column is read only for cells that have a value.
            if (st.isNull(r, i)) {
                w.addNull();
                continue;
            }
            const Column &c = st.cols[size_t(i)];
            switch (c.storage) {
            // Decimals are kept as text and written as they are, so no digit is lost through a
            // double. Other kinds stored as text need the conversion in addValue().
            case Column::Storage::Text:
                if (c.kind == Variant::Kind::Decimal)
                    w.addDecimalText(c.textUtf16(r, buf));
                else if (c.kind == Variant::Kind::String)
                    addStoredText(w, c, r);
                else
                    w.addValue(st.value(r, i));
                continue;
            case Column::Storage::Num: {
                // One 64-bit word holds every kind here, and c.kind says how to read it: as a
                // signed integer, as the bits of a double, or as currency units of 1/10000, where
                // 12.34 is 123400.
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

// The caller's array is the working memory and does not hold the document afterwards, whether the
// read succeeds or fails. The Reader starts with an empty view, as runInPlace() gets the bytes by
// reference.
ReadResult readInPlace(QByteArray &xml)
{
    return Reader(QByteArrayView()).runInPlace(xml);
}

// Writes the live rows in view order. If a text cannot be held by XML, the answer is an empty
// array and error names the row and field; with a null error the empty array is the only sign. On
// success error is set to an empty string.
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

// Takes the same feed() as write(), so both writers get the same calls with the same values, and a
// difference between their documents comes from the writers.
QByteArray writeDom(const Recordset &rs)
{
    const std::vector<quint32> rows = RecordsetAccess::rows(rs);
    DomWriter w(rs.fields());
    feed(rs, rows, w);
    return w.finish();
}

}  // namespace kt::rowset
