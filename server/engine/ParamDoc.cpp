#include "server/engine/ParamDoc.h"

#include <QStringDecoder>

namespace kt::engine {

bool ParamDoc::parse(QByteArrayView xml, QString *error)
{
    m_doc.reset();
    m_root = pugi::xml_node();
    // Decoding once is the cheapest complete UTF-8 check; the decoded text
    // itself is not needed.
    {
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString probe = dec.decode(xml);
        if (dec.hasError()) {
            *error = QStringLiteral("参数文档不是有效的UTF-8文本");
            return false;
        }
        if (probe.trimmed().isEmpty())
            return true;  // no parameters
    }
    const unsigned options = (pugi::parse_default | pugi::parse_doctype) & ~pugi::parse_pi;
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
    return true;
}

std::optional<QString> ParamDoc::attr(const char *name) const
{
    if (!m_root)
        return std::nullopt;
    const pugi::xml_attribute a = m_root.attribute(name);
    if (!a)
        return std::nullopt;
    return QString::fromUtf8(a.value());
}

QString quoteForMessage(const QString &value)
{
    constexpr int limit = 40;
    if (value.size() <= limit)
        return value;
    return value.left(limit) + QStringLiteral("…");
}

}  // namespace kt::engine
