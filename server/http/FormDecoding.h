#pragma once
// Decoding what a client sends in the clear: "%XX" escapes in paths and
// forms, the login form (application/x-www-form-urlencoded), and wiping
// what held a password. Not supported: multipart forms, repeated fields
// (the last one wins).

#include "server/engine/Protocol.h"

#include <map>
#include <string>
#include <string_view>

namespace kt::http {

// "%XX" and, in forms, '+' for a space. false on a broken escape.
bool percentDecode(std::string_view in, bool plusIsSpace, std::string *out);
bool validUtf8(std::string_view s);
using kt::protocol::cleanse;

// The fields of a form; their values are wiped when it goes.
struct FormFields {
    std::map<std::string, std::string> values;
    FormFields() = default;
    FormFields(const FormFields &) = delete;
    FormFields &operator=(const FormFields &) = delete;
    ~FormFields();
};

// false on a broken escape.
bool parseForm(std::string_view body, FormFields *form);

}  // namespace kt::http
