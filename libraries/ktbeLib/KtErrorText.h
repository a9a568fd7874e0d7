#pragma once
// The words of the system libraries (errno texts, Boost.Asio, OpenSSL,
// SQLite) inside the product's Chinese messages: explainSystemError turns a
// library's text into a Chinese sentence that says what happened and what
// the user can do, with the library's own words after it in parentheses,
// so that support can still search for them. A text it does not know is
// given back as it came, in parentheses after a general sentence.
//
// Not supported: texts in other languages than the libraries' English.

#include "ktbeLib_export.h"

#include <QString>

namespace kt {

// "服务器没有在该地址上运行，或拒绝了连接（Connection refused）" and the like.
KTBELIB_EXPORT QString explainSystemError(const QString &libraryText);
// The Chinese sentence alone, empty when the text is not known.
KTBELIB_EXPORT QString systemErrorSentence(const QString &libraryText);
// A whole message that may hold a library's words: the first run of them
// that is known (and not yet in parentheses) becomes the Chinese sentence
// with the words in parentheses; the rest of the message stays.
KTBELIB_EXPORT QString explainLibraryWords(const QString &message);

}  // namespace kt
