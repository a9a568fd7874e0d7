/*
 * Decodes escaped bytes from URL paths and login forms: parseForm cuts the body at '&' and '='
 * before percentDecode sees either half, so an escaped separator stays inside its value, and
 * FormFields wipes the values when it is destroyed.
 */
#include "server/http/FormDecoding.h"

#include <QByteArrayView>

namespace kt::http {

bool percentDecode(std::string_view in, bool plusIsSpace, std::string *out)
{
    out->clear();
    out->reserve(in.size());
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            // Two characters must follow the '%': "%4" fails here (0 + 2 >= 2), while "%41" goes
            // on to 4 * 16 + 1 = 65, 'A'.
            if (i + 2 >= in.size())
                return false;
            const int hi = hexValue(in[i + 1]);
            const int lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out->push_back(char(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out->push_back(' ');
        } else {
            out->push_back(c);
        }
    }
    return true;
}

bool validUtf8(std::string_view s)
{
    QByteArrayView v(s.data(), qsizetype(s.size()));
    return v.isValidUtf8();
}

FormFields::~FormFields()
{
    for (auto &kv : values)
        cleanse(kv.second);
}

bool parseForm(std::string_view body, FormFields *form)
{
    size_t pos = 0;
    // The <= lets an empty body or a trailing '&' make one last pass with an empty pair, which is
    // skipped; pos then becomes size + 1 and ends the loop.
    while (pos <= body.size()) {
        size_t amp = body.find('&', pos);
        if (amp == std::string_view::npos)
            amp = body.size();
        std::string_view pair = body.substr(pos, amp - pos);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            std::string key, value;
            if (!percentDecode(pair.substr(0, eq), true, &key))
                return false;
            if (eq != std::string_view::npos && !percentDecode(pair.substr(eq + 1), true, &value))
                return false;
            form->values[key] = std::move(value);
            cleanse(value);
        }
        pos = amp + 1;
    }
    return true;
}

}  // namespace kt::http
