#pragma once
// Compression of the answers of the HTTP front. An answer is compressed
// when the client's Accept-Encoding names zstd (preferred, through libzstd)
// or gzip (through zlib) and the answer is at least kMinCompressed bytes;
// smaller answers, error texts and clients that ask for neither go out as
// they are. The compressor reads the answer in slices of 1 MB (one pass,
// a bounded working set; the output is one buffer, a tenth or less of the
// input for the rowset XML) at a fast level, so that a call's CPU stays
// close to the uncompressed one's.
//
// Not supported: "br", "deflate", q-values other than 0 (an encoding with
// q=0 counts as not asked for), compressing request bodies.

#include <QByteArray>

#include <string_view>

namespace kt::http {

enum class AnswerEncoding { Identity, Zstd, Gzip };

// Answers smaller than this stay uncompressed.
inline constexpr qsizetype kMinCompressed = 4096;

// The encoding to use for an Accept-Encoding header value.
AnswerEncoding chooseEncoding(std::string_view acceptEncoding);
// The Content-Encoding token ("zstd", "gzip"); empty for Identity.
const char *encodingToken(AnswerEncoding e);
// Compresses body with e; answers false (and leaves out alone) on failure.
bool compressAnswer(AnswerEncoding e, const QByteArray &body, QByteArray *out);

}  // namespace kt::http
