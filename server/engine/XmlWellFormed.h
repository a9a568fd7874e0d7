#pragma once
// A strict well-formedness check of an XML document (expat, which follows
// XML 1.0 to the letter), for texts that pugixml's tolerant parse has
// already taken: pugixml accepts text before and after the root element,
// leaves an undefined entity as text, takes a raw '<' inside an attribute
// value, decodes references to characters XML forbids (&#1;, &#0;, which
// then cuts the value, &#xD800;, which leaves invalid UTF-8 in it) and
// ends the document at a NUL byte, which can hide a second root. This
// check refuses each of them with what is wrong and where.
//
// The text is taken as UTF-8 whatever its declaration says; a DOCTYPE must
// be refused before (no DTD is read here, nor any external entity). Costs:
// one pass over the text, memory of the deepest open element path.
// Not supported: namespaces (not checked as such).

#include <QByteArrayView>
#include <QString>

namespace kt::engine {

// True when xml is a well-formed document; otherwise false with *what
// (a short text saying what is wrong, in Chinese, with the parser's own
// words) and *offset (the byte where it was found). allowDuplicates
// answers true at a repeated attribute, where the caller's own check
// names the element and the attribute better (the rest of the text is
// then not looked at: the caller refuses it anyway).
bool xmlWellFormed(QByteArrayView xml, QString *what, qint64 *offset, bool allowDuplicates = false);

}  // namespace kt::engine
