/*
 * Takes a parameter text through a series of refusals, then answers lookups on the root's
 * attributes. parse has to run before attr; a refusal sets the message and leaves m_root null, so
 * attr then finds nothing. m_root is only a handle into memory that m_doc owns, so it must not
 * outlive a reset of m_doc. Input echoed in a message goes through printable and then
 * quoteForMessage.
 */
#include "server/engine/ParamDoc.h"

#include "server/engine/XmlWellFormed.h"

#include <QStringDecoder>

#include <string_view>
#include <unordered_set>

namespace kt::engine {

bool ParamDoc::parse(QByteArrayView xml, QString *error)
{
    m_doc.reset();
    m_root = pugi::xml_node();
    // Decoding once is the cheapest complete UTF-8 check; the decoded text
    // itself is not needed.
    {
        // The decoder converts only when its result is assigned to a QString, so hasError means
        // something only after the next line. Stateless makes a sequence cut off at the end an
        // error instead of a wait for more bytes.
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString probe = dec.decode(xml);
        if (dec.hasError()) {
            *error = QStringLiteral("参数文档不是有效的UTF-8文本");
            return false;
        }
        // pugixml reports a text without any element as an error, so the blank case has to leave
        // before it.
        if (probe.trimmed().isEmpty())
            return true;  // no parameters
    }
    // Without parse_doctype pugixml would skip a DOCTYPE silently and the loop below would find no
    // node to refuse.
    const unsigned options = (pugi::parse_default | pugi::parse_doctype) & ~pugi::parse_pi;
    // load_buffer parses a copy, so xml is still unaltered when checkStrictly reads it below.
    const pugi::xml_parse_result r = m_doc.load_buffer(xml.data(), size_t(xml.size()), options, pugi::encoding_utf8);
    if (!r) {
        *error = QStringLiteral("参数文档不是有效的XML：%1（位置 %2）")
                     .arg(QString::fromUtf8(r.description()))
                     .arg(qint64(r.offset));
        return false;
    }
    for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_doctype) {
            *error = QStringLiteral("参数文档不允许包含DOCTYPE声明");
            m_doc.reset();
            return false;
        }
    }
    m_root = m_doc.document_element();
    if (!m_root) {
        *error = QStringLiteral("参数文档没有根元素");
        return false;
    }
    for (pugi::xml_node n = m_root.next_sibling(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element) {
            *error = QStringLiteral("参数文档只能有一个根元素，第二个是『%1』")
                         .arg(quoteForMessage(printable(QString::fromUtf8(n.name()))));
            m_doc.reset();
            m_root = pugi::xml_node();
            return false;
        }
    }
    if (!checkStrictly(xml, error)) {
        m_doc.reset();
        m_root = pugi::xml_node();
        return false;
    }
    // A hash set, so that a document with a million attributes stays linear.
    std::unordered_set<std::string_view> seen;
    for (pugi::xml_attribute a = m_root.first_attribute(); a; a = a.next_attribute()) {
        // pugixml accepts a="1" a="2", and attr would return the first. The names point into
        // m_doc's memory, so the message is built before the reset.
        if (!seen.insert(std::string_view(a.name())).second) {
            *error = QStringLiteral("参数文档中的属性『%1』重复出现")
                         .arg(quoteForMessage(printable(QString::fromUtf8(a.name()))));
            m_doc.reset();
            m_root = pugi::xml_node();
            return false;
        }
    }
    return true;
}

bool ParamDoc::checkStrictly(QByteArrayView xml, QString *error)
{
    // pugixml has taken the text; what it tolerates and XML does not is
    // refused here, so that no method reads a value cut or altered by the
    // tolerance (see XmlWellFormed.h).
    QString what;
    qint64 offset = 0;
    if (xmlWellFormed(xml, &what, &offset, true))
        return true;
    *error = QStringLiteral("参数文档不是格式正确的XML：%1（位置 %2）").arg(what).arg(offset);
    return false;
}

std::optional<QString> ParamDoc::attr(const char *name) const
{
    if (!m_root)
        return std::nullopt;
    const pugi::xml_attribute a = m_root.attribute(name);
    if (!a)
        return std::nullopt;
    // An attribute that is present but empty gives an empty string, not nullopt, so a="" differs
    // from a missing a.
    return QString::fromUtf8(a.value());
}

QString quoteForMessage(const QString &value)
{
    constexpr int limit = 40;
    if (value.size() <= limit)
        return value;
    return value.left(limit) + QStringLiteral("…");
}

QString printable(const QString &value)
{
    QString out = value;
    // One unit replaces one, so the length stays the same: a line feed between a and b gives a?b.
    for (QChar &c : out) {
        const auto cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Separator_Line
            || cat == QChar::Separator_Paragraph)
            c = QLatin1Char('?');
    }
    return out;
}

}  // namespace kt::engine
