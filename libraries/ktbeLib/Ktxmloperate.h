#pragma once
// TXMLOperator: a small parameter document on the pugixml DOM. The system
// builds its business-method parameters with it: a root element such as
// <Params/> whose attributes carry the parameters, and reads single
// attributes of result documents. All text goes through the DOM, so quotes,
// ampersands, angle brackets and non-ASCII text are escaped or encoded by
// the serialiser, never pasted.
//
// Path: "" is the root element. A non-empty path names an element below the
// root by child names separated by "/" ("Item/Sub"); SetElement creates the
// missing ones, GetElementAttr answers the empty text when one is missing.
// The flag arguments are accepted for the callers' sake and have no effect
// (the callers always pass 0).
//
// Not supported: namespaces, XPath, several elements of the same name on a
// path (the first is taken).

#include "ktbeLib_export.h"
#include "platform/core/Variant.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <stdexcept>

namespace kt {

// Raised by the constructor for text that is not a well-formed document
// with a root element, and by SetElement for name and value arrays of
// different lengths or an attribute name that is not an XML name.
class KTBELIB_EXPORT XmlOperatorError : public std::runtime_error {
public:
    explicit XmlOperatorError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

class KTBELIB_EXPORT TXMLOperator {
public:
    // Parses the text (UTF-16 here, so any encoding declaration in it is
    // ignored). No DTD is read and no entity other than the five predefined
    // ones and character references is expanded.
    explicit TXMLOperator(const QString &xml);
    static TXMLOperator *Create(const QString &xml) { return new TXMLOperator(xml); }

    // Sets each names[i] attribute of the element at path to the text of
    // values[i] (Variant text: integers in decimal, Null and Empty as ""),
    // replacing an earlier value and keeping the attribute's place. A
    // non-empty text replaces the element's text content.
    void SetElement(const QString &path, const QStringList &names, const QList<Variant> &values,
                    const QString &text = QString(), int flag = 0);
    // The attribute's value as a String Variant; the empty text when the
    // element or attribute is missing.
    Variant GetElementAttr(const QString &path, const QString &name, int flag = 0) const;

    pugi::xml_document &Document() { return m_doc; }
    const pugi::xml_document &Document() const { return m_doc; }
    // The serialised document: no declaration, no indentation.
    QString XML() const;
    QByteArray XMLUtf8() const;

private:
    pugi::xml_node element(const QString &path, bool create);
    pugi::xml_node element(const QString &path) const;

    pugi::xml_document m_doc;
};

}  // namespace kt
