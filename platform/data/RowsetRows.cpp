/*
 * Reads what stands among a rowset's rows into a RowStore, by two ways. The parsed way goes from
 * readItem to readRow and readAttributes, and on to readPrefixed for a row with namespace
 * declarations or prefixed attributes. The scanned way, readPlainRow, works on the raw text of one
 * row tag and hands back what it does not take before anything is stored. Both use the same row
 * number, ignored-attribute count and m_seen stamps, so they can take turns on one reader. Names
 * are judged by namespace, so a scope that was entered has to be left again on failure too.
 */
#include "platform/data/RowsetReader.h"

#include "platform/data/RowsetFormat.h"

#include <algorithm>
#include <cstring>

namespace kt::rowset::detail {

Reader::RowsName Reader::rowsName(pugi::xml_node n)
{
    // The cache maps a qualified name to its meaning, with the RowsName value as the index. It
    // holds only while m_declaring is 0: a declaration further in may bind the same prefix to
    // another namespace, so the name is then resolved through the scope and not remembered.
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
    // Other has no use for a slot and is resolved anew each time. There is one slot per meaning,
    // so a second spelling of the same element replaces the first.
    if (r != RowsName::Other && m_declaring == 0)
        m_knownNames[int(r)] = qn;
    return r;
}

bool Reader::readItem(pugi::xml_node n, RowStore &st)
{
    if (n.type() != pugi::node_element)
        return true;
    // A row is told by its name in the scope around it; one that
    // declares namespaces is checked again in its own (readPrefixed).
    RowsName what = rowsName(n);
    // The row's own scope is not entered here: readAttributes does that, and only for a row that
    // declares something.
    if (what == RowsName::Row)
        return readRow(n, st, pugi::xml_node());
    const bool entered = enterRows(n);
    // The element's own declarations may change what its prefix means, so the name is asked for
    // again inside its scope.
    if (entered)
        what = rowsName(n);
    const bool ok = readItemIn(n, what, st);
    leaveRows(entered);
    return ok;
}

bool Reader::readItemIn(pugi::xml_node n, RowsName what, RowStore &st)
{
    switch (what) {
    case RowsName::Row:
        return readRow(n, st, pugi::xml_node());
    case RowsName::Insert:
    case RowsName::Update: {
        const bool update = what == RowsName::Update;
        // The row found in the latest rs:original. It serves the rows that follow it in the same
        // rs:update, so the children have to be taken in document order.
        pugi::xml_node original;
        for (pugi::xml_node r = n.first_child(); r; r = r.next_sibling()) {
            if (r.type() != pugi::node_element)
                continue;
            RowsName kind = rowsName(r);
            const bool entered = kind != RowsName::Row && enterRows(r);
            if (entered)
                kind = rowsName(r);
            bool ok = true;
            // Inside rs:insert an rs:original ends up in unexpected(). The reset makes an
            // rs:original without a row clear the one before it; the first row inside ends the
            // search.
            if (update && kind == RowsName::Original) {
                original = pugi::xml_node();
                for (pugi::xml_node o = r.first_child(); o && !original; o = o.next_sibling()) {
                    if (o.type() != pugi::node_element)
                        continue;
                    // The scope is open only for the name test. Just the node is kept, and
                    // readAttributes enters the scope again when it reads the values.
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

bool Reader::readRow(pugi::xml_node row, RowStore &st, pugi::xml_node original)
{
    ++m_rowNumber;
    // A row carries its values as attributes only; content inside it
    // (nested rows of a hierarchical rowset, stray elements) would
    // otherwise be dropped without a word.
    for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) {
            const char *cn = c.name();
            const char *colon = std::strchr(cn, ':');
            // A child whose local name is in m_childRowNames is skipped and counted; another
            // element fails the read. This runs before appendNullRow, so a row refused here leaves
            // no empty row in the store.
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
    // A field counts as seen when m_seen holds the current stamp, so a new stamp forgets all
    // fields without clearing anything. The original and the row get one each: a field may stand
    // in both, but twice in one is an error. An original with a=1 b=2 and a row with b=3 give a=1
    // b=3, as the row is written over the original.
    ++m_stamp;
    if (original && !readAttributes(original, st, r))
        return false;
    ++m_stamp;
    return readAttributes(row, st, r);
}

bool Reader::readAttributes(pugi::xml_node row, RowStore &st, quint32 r)
{
    // Index of the field guessed to come next. With fields A B C D and a row that leaves out B, A
    // is guessed, C is looked up by hash, and D is guessed again because expect is then 3.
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
                // Declarations and prefixed names are only noted here. An xmlns may stand after
                // the attribute that uses it, so prefixes can be resolved only once the whole list
                // has been walked.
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
        // The offset is taken from v, because text may lie in m_scratch, outside the document.
        if (cell != Cell::Ok)
            return fail(cellError(cell, st, f, text, n), offsetOf(v));
    }
    // A row with declarations comes here even without prefixed attributes, because its own name
    // has to be judged again in its own scope.
    if (declares || !m_prefixed.empty()) {
        const bool entered = declares && enterRows(row);
        const bool ok = readPrefixed(row, &forceNull);
        leaveRows(entered);
        if (!ok)
            return false;
    }
    // Runs after the loop, so a field that is both given a value and named here ends up NULL.
    if (forceNull) {
        // Pending NULLs: the fields named (XML names, blank-separated)
        // are NULL in this row, also over the original's values.
        std::string_view list(forceNull);
        while (!list.empty()) {
            const size_t start = list.find_first_not_of(" \t\r\n");
            if (start == std::string_view::npos)
                break;
            list.remove_prefix(start);
            // For the last name find_first_of gives npos, which min cuts to what is left. With "a
            // b" the first round takes a, the second drops the blank and takes b with length 1.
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

bool Reader::readPrefixed(pugi::xml_node row, const char **forceNull)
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
        // Two prefixes may stand for one namespace. p:a and q:a are then the same attribute, which
        // a comparison of the written names would not show.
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

Reader::Plain Reader::readPlainRow(const char *at, const char *end, size_t nameSize, RowStore &st)
{
    // The first pass only collects views into the text. Until it is through, nothing is counted or
    // stored, so after Unusual the caller can give the same tag to the parser.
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
        // An attribute needs a blank in front of it, so a="1"b="2" is left to the parser.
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
                // Numeric references such as &#10; make the row Unusual. None of the five entities
                // taken contains a quote, so a match lies wholly inside the value and the second
                // pass can look ahead without a bounds check.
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
    // From here on the row exists in the store. A bad value is therefore Failed and not Unusual,
    // since reading the tag again would add the row twice.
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
                // Two letters tell the five entities apart: l, g, then am, ap, and what is left is
                // the double quote. i stops on the semicolon and the loop steps past it: in a&lt;b
                // it goes from 1 to 4 and then to 5, the b.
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
            // A buffer apart from m_unescaped, because v may point into that one.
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

}  // namespace kt::rowset::detail
