#pragma once
// The markup layer of the rowset reader (internal to libktdata): names
// under XML Namespaces over pugixml's tree (NsScope and the lookups by URI
// and local name), and a scanner that finds where elements start and end
// in the raw text without building a tree, so that the reader can cut the
// rows into slices. Neither knows what a rowset is; neither reports an
// error of form (the scanner answers Bad and the parser says what it is).

#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kt::rowset::detail {

// ---------------------------------------------------------------------------
// Namespaces. Elements and attributes are matched by namespace URI and
// local name, as XML Namespaces defines it; the prefixes are the file's
// own. NsScope is the list of bindings in force, innermost last: entering
// an element adds its declarations, leaving it removes them. Costs: a
// lookup is linear in the bindings in force (a handful in any rowset
// file); entering an element without declarations adds a mark only.

inline constexpr const char *kNsXml = "http://www.w3.org/XML/1998/namespace";

struct QName {
    std::string_view prefix, local;
};

inline QName splitName(const char *n)
{
    const char *colon = std::strchr(n, ':');
    if (!colon)
        return {{}, std::string_view(n)};
    return {std::string_view(n, size_t(colon - n)), std::string_view(colon + 1)};
}

inline bool isDeclaration(const char *an)
{
    return an[0] == 'x' && std::strncmp(an, "xmlns", 5) == 0 && (an[5] == 0 || an[5] == ':');
}

class NsScope {
public:
    void push(pugi::xml_node n)
    {
        m_marks.push_back(m_bindings.size());
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            const char *an = a.name();
            if (isDeclaration(an))
                m_bindings.push_back({std::string(an[5] ? an + 6 : ""), std::string(a.value())});
        }
    }
    void pop()
    {
        m_bindings.resize(m_marks.back());
        m_marks.pop_back();
    }
    // The URI bound to the prefix of an element ("" for no namespace), or
    // nullptr where the prefix is not declared.
    const char *element(std::string_view prefix) const
    {
        for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it)
            if (it->prefix == prefix)
                return it->uri.empty() && !prefix.empty() ? nullptr : it->uri.c_str();
        if (prefix.empty())
            return "";
        return prefix == "xml" ? kNsXml : nullptr;
    }
    // The same for an attribute: one without a prefix is in no namespace.
    const char *attribute(std::string_view prefix) const { return prefix.empty() ? "" : element(prefix); }
    // Enters n only where it declares a namespace; answers whether it did
    // (and pop() is owed).
    bool enter(pugi::xml_node n)
    {
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
            if (isDeclaration(a.name())) {
                push(n);
                return true;
            }
        return false;
    }

private:
    struct Binding {
        std::string prefix, uri;
    };
    std::vector<Binding> m_bindings;
    std::vector<size_t> m_marks;
};

// The scope in force inside n: the declarations of n and its ancestors.
// Walks the ancestors once.
NsScope scopeOf(pugi::xml_node n);

inline bool sameName(const char *uri, std::string_view local, const char *wantUri, std::string_view wantLocal)
{
    return uri && local == wantLocal && std::strcmp(uri, wantUri) == 0;
}

// The first child element of parent named (uri, local), parent's scope
// given; and the next sibling of that name.
pugi::xml_node childNamed(pugi::xml_node from, NsScope &scope, const char *uri, const char *local);

// The attribute of n named (uri, local); n's own scope given (n pushed).
pugi::xml_attribute attributeNamed(pugi::xml_node n, const NsScope &scope, const char *uri, const char *local);

// ---------------------------------------------------------------------------
// Markup scanner: finds where elements start and end, without building
// anything, so that the rows can be parsed a slice at a time. It knows only
// what it needs to stay in step with the markup (tags with quoted
// attribute values, comments, CDATA, processing instructions); whatever it
// does not understand, it hands back to the full parser, which also
// reports every error of form.

enum class Tok { Start, End, Empty, Other, Declaration, Bad, Eof };

inline bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The first occurrence of seq in [p, end), or nullptr.
const char *findSeq(const char *p, const char *end, std::string_view seq);

// The next markup from *p: its kind, the element's qualified name, where
// the markup starts; *p moves past it.
Tok nextMarkup(const char **p, const char *end, std::string_view *name, const char **at);

// The local part of a qualified name.
std::string_view localName(std::string_view qname);

}  // namespace kt::rowset::detail
