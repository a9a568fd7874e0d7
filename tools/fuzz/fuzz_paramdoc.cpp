// libFuzzer target for the server's parameter-document parser, as the
// engine calls it before any method runs: any input is taken or refused,
// never a crash, a hang or a sanitizer report. A document taken is
// well-formed XML to a strict parser too, and every parameter it hands a
// method is valid UTF-8 that no NUL cut short.

#include "server/engine/ParamDoc.h"
#include "server/engine/XmlWellFormed.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView xml(reinterpret_cast<const char *>(data), qsizetype(size));
    kt::engine::ParamDoc doc;
    QString error;
    if (!doc.parse(xml, &error)) {
        if (error.isEmpty())
            std::abort();  // a refusal always says why
        return 0;
    }
    if (!doc.root())
        return 0;  // no parameters
    QString what;
    qint64 offset = 0;
    if (!kt::engine::xmlWellFormed(xml, &what, &offset, true))
        std::abort();
    for (pugi::xml_attribute a = doc.root().first_attribute(); a; a = a.next_attribute()) {
        const char *v = a.value();
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString s = dec.decode(QByteArrayView(v, qsizetype(std::strlen(v))));
        if (dec.hasError())
            std::abort();
        const std::optional<QString> got = doc.attr(a.name());
        if (!got || *got != s)
            std::abort();
    }
    return 0;
}
