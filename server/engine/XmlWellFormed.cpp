/*
 * Feeds a document through expat with no handlers set, so parsing itself is the check. The first
 * error ends the run; unless it is a tolerated duplicate attribute, it becomes a reason and a byte
 * offset. On success neither output is written.
 */
#include "server/engine/XmlWellFormed.h"

#include <expat.h>

#include <memory>

namespace kt::engine {

namespace {

struct ParserFree {
    void operator()(XML_ParserStruct *p) const { XML_ParserFree(p); }
};

QString describe(XML_Error e)
{
    switch (e) {
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT: return QStringLiteral("根元素之后还有内容");
    case XML_ERROR_UNDEFINED_ENTITY: return QStringLiteral("引用了未定义的实体");
    case XML_ERROR_BAD_CHAR_REF: return QStringLiteral("字符引用指向XML不允许的字符");
    case XML_ERROR_INVALID_TOKEN: return QStringLiteral("含有XML不允许的字符或记号");
    case XML_ERROR_SYNTAX: return QStringLiteral("语法错误");
    case XML_ERROR_NO_ELEMENTS: return QStringLiteral("没有根元素");
    case XML_ERROR_TAG_MISMATCH: return QStringLiteral("开始标记与结束标记不符");
    case XML_ERROR_DUPLICATE_ATTRIBUTE: return QStringLiteral("属性重复出现");
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
    case XML_ERROR_PARTIAL_CHAR: return QStringLiteral("文档不完整");
    // Other codes share this text; the expat message the caller appends still tells them apart.
    default: return QStringLiteral("不是格式正确的XML");
    }
}

}  // namespace

bool xmlWellFormed(QByteArrayView xml, QString *what, qint64 *offset, bool allowDuplicates)
{
    // A named encoding overrides the one in the document's own XML declaration.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
    if (!parser) {
        *what = QStringLiteral("内存不足，无法检查XML");
        *offset = 0;
        return false;
    }
    // Fed in pieces: expat takes an int length.
    constexpr qsizetype kPiece = 1 << 24;
    qsizetype at = 0;
    // Runs once even for empty input, so expat gets its final call and reports the missing root.
    // 20,000,000 bytes go as 16,777,216 and then 3,222,784, the second marked last.
    do {
        const qsizetype n = std::min(kPiece, xml.size() - at);
        const bool last = at + n >= xml.size();
        if (XML_Parse(parser.get(), xml.data() + at, int(n), last ? 1 : 0) != XML_STATUS_OK) {
            const XML_Error e = XML_GetErrorCode(parser.get());
            if (e == XML_ERROR_DUPLICATE_ATTRIBUTE && allowDuplicates)
                return true;
            *what = QStringLiteral("%1（%2）").arg(describe(e), QString::fromLatin1(XML_ErrorString(e)));
            *offset = qint64(XML_GetCurrentByteIndex(parser.get()));
            return false;
        }
        at += n;
    } while (at < xml.size());
    return true;
}

}  // namespace kt::engine
