#pragma once
// ParamDoc: a business method's parameter document, "<param .../>" or
// "<Params .../>" whose root element carries every parameter as an
// attribute. Parsed with pugixml from UTF-8 only; a DOCTYPE, text that is
// not UTF-8 and anything that is not well-formed XML (checked strictly as
// well: text around the root, undefined entities, references to characters
// XML forbids, a NUL byte) are refused before any method runs. pugixml expands no entities beyond the five predefined ones
// and character references, so entity bombs have nothing to grow from.
//
// One root element only, and each attribute once: a second root or a
// repeated attribute would leave it open which value the method reads.
// An empty text (or only white space) is a document without parameters.
// Parameters are the root's attributes; a method that takes a list of
// records (an import) reads them from the root's child elements itself.
// Not supported: namespaces.

#include <QByteArrayView>
#include <QString>

#include <optional>

#include <pugixml.hpp>

namespace kt::engine {

class ParamDoc {
public:
    // false with *error set when the text is refused.
    bool parse(QByteArrayView xml, QString *error);
    // The attribute's value, or nullopt when the root has no such attribute.
    std::optional<QString> attr(const char *name) const;
    // The root element (null for a document without parameters).
    pugi::xml_node root() const { return m_root; }

private:
    // The strictness pass over a text pugixml took (XmlWellFormed.h).
    static bool checkStrictly(QByteArrayView xml, QString *error);

    pugi::xml_document m_doc;
    pugi::xml_node m_root;
};

// Shortens a value quoted in an error text so that a 10 MB attribute does
// not come back as a 10 MB message.
QString quoteForMessage(const QString &value);
// The value with control and formatting characters (line breaks, escape
// sequences, direction overrides) shown as '?', for texts that echo input.
QString printable(const QString &value);

}  // namespace kt::engine
