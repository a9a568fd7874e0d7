/*
 * Wraps a pugixml document: the constructor parses the text or throws, SetElement and
 * GetElementAttr walk a path from the root, and XML and XMLUtf8 serialise the result. Both
 * directions share one path walk, which creates missing elements only when asked to. Text is held
 * as UTF-8 in the DOM and converted from and to QString at the edges.
 */
#include "libraries/ktbeLib/Ktxmloperate.h"

#include <sstream>

namespace kt {

namespace {

// A simplified name test: a letter, "_" or ":" first, then also digits, "-" and ".". "Item-2"
// passes, "2Item" and the empty name fail. It works on single UTF-16 units, so characters outside
// the basic plane are refused.
bool isXmlName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool start = c.isLetter() || c == u'_' || c == u':';
        const bool rest = start || c.isDigit() || c == u'-' || c == u'.';
        if (!(i == 0 ? start : rest))
            return false;
    }
    return true;
}

// pugixml may hand over its output in several pieces, so write appends rather than assigns.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), size); }
};

}  // namespace

// toStdString yields UTF-8, which message() relies on when it decodes what().
XmlOperatorError::XmlOperatorError(const QString &message) : std::runtime_error(message.toStdString()) {}

TXMLOperator::TXMLOperator(const QString &xml)
{
    const QByteArray utf8 = xml.toUtf8();
    // parse_default without parse_doctype: a DOCTYPE is skipped, never read.
    const pugi::xml_parse_result r =
        m_doc.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!r)
        throw XmlOperatorError(QStringLiteral("XML document could not be read: %1 at offset %2")
                                   .arg(QString::fromUtf8(r.description()))
                                   .arg(qlonglong(r.offset)));
    if (!m_doc.document_element())
        throw XmlOperatorError(QStringLiteral("XML document has no root element"));
}

pugi::xml_node TXMLOperator::element(const QString &path, bool create)
{
    pugi::xml_node n = m_doc.document_element();
    // Empty parts are skipped, so "" stays at the root and "/Item//Sub/" means the same as
    // "Item/Sub".
    for (const QString &part : path.split(u'/', Qt::SkipEmptyParts)) {
        const QByteArray name = part.toUtf8();
        pugi::xml_node child = n.child(name.constData());
        if (!child) {
            if (!create)
                return {};
            if (!isXmlName(part))
                throw XmlOperatorError(QStringLiteral("\"%1\" is not an XML element name").arg(part));
            child = n.append_child(name.constData());
        }
        n = child;
    }
    return n;
}

pugi::xml_node TXMLOperator::element(const QString &path) const
{
    // The const_cast holds because create is false: the walk then returns a null node before it
    // can reach append_child.
    return const_cast<TXMLOperator *>(this)->element(path, false);
}

void TXMLOperator::SetElement(const QString &path, const QStringList &names, const QList<Variant> &values,
                              const QString &text, int flag)
{
    Q_UNUSED(flag);
    if (names.size() != values.size())
        throw XmlOperatorError(QStringLiteral("SetElement: %1 attribute names but %2 values")
                                   .arg(names.size())
                                   .arg(values.size()));
    // Names are checked before the element is looked up or created, so a bad attribute name throws
    // with the document unchanged.
    for (const QString &name : names) {
        if (!isXmlName(name))
            throw XmlOperatorError(QStringLiteral("\"%1\" is not an XML attribute name").arg(name));
    }
    pugi::xml_node n = element(path, true);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray name = names.at(i).toUtf8();
        // Reusing an existing attribute also settles repeated names: names a, a with values 1, 2
        // leave a single a="2".
        pugi::xml_attribute a = n.attribute(name.constData());
        if (!a)
            a = n.append_attribute(name.constData());
        a.set_value(values.at(i).toString().toUtf8().constData());
    }
    // An empty text means "leave the content alone", so this call cannot clear an element's text.
    if (!text.isEmpty())
        n.text().set(text.toUtf8().constData());
}

Variant TXMLOperator::GetElementAttr(const QString &path, const QString &name, int flag) const
{
    Q_UNUSED(flag);
    const pugi::xml_node n = element(path);
    if (!n)
        return Variant(QString());
    const pugi::xml_attribute a = n.attribute(name.toUtf8().constData());
    return Variant(a ? QString::fromUtf8(a.value()) : QString());
}

QByteArray TXMLOperator::XMLUtf8() const
{
    StringWriter w;
    m_doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return QByteArray::fromStdString(w.out);
}

QString TXMLOperator::XML() const
{
    return QString::fromUtf8(XMLUtf8());
}

}  // namespace kt
