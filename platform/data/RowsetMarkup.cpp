/*
 * Resolves names against the namespaces in force on a pugixml tree, and steps through raw markup
 * without building one. The lookups compare URI and local name through NsScope, so the prefixes a
 * document picks do not matter. The scanner works on a plain byte range: each nextMarkup call that
 * recognises a tag, comment, CDATA section or processing instruction moves the caller's pointer
 * just past it, ready for the next call.
 */
#include "platform/data/RowsetMarkup.h"

namespace kt::rowset::detail {

NsScope scopeOf(pugi::xml_node n)
{
    // Ancestors are gathered innermost first and pushed in reverse, because NsScope searches from
    // its last binding and the inner declaration must win.
    std::vector<pugi::xml_node> path;
    for (; n && n.type() == pugi::node_element; n = n.parent())
        path.push_back(n);
    NsScope scope;
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        scope.push(*it);
    return scope;
}

pugi::xml_node childNamed(pugi::xml_node from, NsScope &scope, const char *uri, const char *local)
{
    for (pugi::xml_node c = from; c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        // The element's own declarations can bind its own prefix, so they are entered before the
        // name is resolved; the pop before either exit hands the scope back unchanged.
        scope.push(c);
        const QName q = splitName(c.name());
        const bool match = sameName(scope.element(q.prefix), q.local, uri, local);
        scope.pop();
        if (match)
            return c;
    }
    return {};
}

pugi::xml_attribute attributeNamed(pugi::xml_node n, const NsScope &scope, const char *uri, const char *local)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const QName q = splitName(a.name());
        if (sameName(scope.attribute(q.prefix), q.local, uri, local))
            return a;
    }
    return {};
}

const char *findSeq(const char *p, const char *end, std::string_view seq)
{
    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, seq[0], size_t(end - p)));
        // Too few bytes left for seq means no later match either, and the memcmp below never reads
        // past end.
        if (!p || size_t(end - p) < seq.size())
            return nullptr;
        if (std::memcmp(p, seq.data(), seq.size()) == 0)
            return p;
        // Moves one byte only, so that "-->" is still found at offset 1 of "--->".
        ++p;
    }
    return nullptr;
}

Tok nextMarkup(const char **p, const char *end, std::string_view *name, const char **at)
{
    // Text between tags is skipped unexamined. On Declaration or Bad, *p stays where it was while
    // *at already points at the '<'.
    const char *q = static_cast<const char *>(std::memchr(*p, '<', size_t(end - *p)));
    if (!q) {
        *p = end;
        return Tok::Eof;
    }
    *at = q;
    ++q;
    if (q >= end)
        return Tok::Bad;
    if (*q == '!') {
        const std::string_view rest(q, size_t(end - q));
        const char *close = nullptr;
        // The search starts behind the opening dashes, so "<!-->" does not close itself.
        if (rest.substr(0, 3) == "!--")
            close = findSeq(q + 3, end, "-->");
        else if (rest.substr(0, 8) == "![CDATA[")
            close = findSeq(q + 8, end, "]]>");
        else
            return Tok::Declaration;  // DOCTYPE and the like: the full parser's business
        if (!close)
            return Tok::Bad;
        *p = close + 3;
        return Tok::Other;
    }
    if (*q == '?') {
        const char *close = findSeq(q + 1, end, "?>");
        if (!close)
            return Tok::Bad;
        *p = close + 2;
        return Tok::Other;
    }
    const bool endTag = *q == '/';
    if (endTag)
        ++q;
    const char *n = q;
    while (q < end && !isXmlSpace(*q) && *q != '>' && *q != '/')
        ++q;
    if (q == n || q >= end)
        return Tok::Bad;
    *name = std::string_view(n, size_t(q - n));
    if (endTag) {
        while (q < end && isXmlSpace(*q))
            ++q;
        if (q >= end || *q != '>')
            return Tok::Bad;
        *p = q + 1;
        return Tok::End;
    }
    for (;;) {
        while (q < end && isXmlSpace(*q))
            ++q;
        if (q >= end)
            return Tok::Bad;
        if (*q == '>') {
            *p = q + 1;
            return Tok::Start;
        }
        if (*q == '/') {
            if (q + 1 >= end || q[1] != '>')
                return Tok::Bad;
            *p = q + 2;
            return Tok::Empty;
        }
        while (q < end && *q != '=' && *q != '>' && *q != '/' && !isXmlSpace(*q))
            ++q;
        while (q < end && isXmlSpace(*q))
            ++q;
        if (q >= end || *q != '=')
            return Tok::Bad;
        ++q;
        while (q < end && isXmlSpace(*q))
            ++q;
        if (q >= end || (*q != '\'' && *q != '"'))
            return Tok::Bad;
        // Jumping to the matching quote keeps a '>' or '/' inside a value, as in a="x/>y", from
        // ending the tag.
        const char *close = static_cast<const char *>(std::memchr(q + 1, *q, size_t(end - q - 1)));
        if (!close)
            return Tok::Bad;
        q = close + 1;
    }
}

std::string_view localName(std::string_view qname)
{
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

}  // namespace kt::rowset::detail
