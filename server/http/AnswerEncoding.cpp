/*
 * Picks a compression from an Accept-Encoding value and compresses a whole answer in memory.
 * chooseEncoding() reduces the header to one AnswerEncoding, and compressAnswer() hands the body
 * to the zstd or the gzip routine. Both allocate their output once, at the library's worst-case
 * bound, feed the input slice by slice and assign *out only after the stream has ended, so a
 * failure leaves the caller's buffer as it was. No state is kept between calls.
 */
#include "server/http/AnswerEncoding.h"

#include <zlib.h>
#include <zstd.h>

#include <QByteArrayView>
#include <QList>

#include <algorithm>
#include <memory>

namespace kt::http {

namespace {

constexpr size_t kSlice = size_t(1) << 20;

// The q-value of one element ("gzip;q=0.5"); 1 when none is given.
double qValue(QByteArrayView params)
{
    for (QByteArrayView p : QByteArray(params.data(), params.size()).split(';')) {
        const QByteArray t = p.toByteArray().trimmed().toLower();
        if (t.startsWith("q="))
            return t.mid(2).toDouble();
    }
    return 1;
}

bool zstdCompress(const QByteArray &body, QByteArray *out)
{
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!cctx)
        return false;
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 1);
    // The size goes into the frame header, and zstd reports an error at the end if the slices do
    // not add up to exactly this many bytes.
    ZSTD_CCtx_setPledgedSrcSize(cctx.get(), size_t(body.size()));
    QByteArray result(qsizetype(ZSTD_compressBound(size_t(body.size()))), Qt::Uninitialized);
    ZSTD_outBuffer o{result.data(), size_t(result.size()), 0};
    size_t at = 0;
    // A body of 2.5 MB goes in as 1, 1 and 0.5 MB; only the third slice carries ZSTD_e_end. An
    // empty body is its own last slice, so it still yields a complete frame. Before the last slice
    // the inner loop runs until the input is consumed, on the last until nothing is left to flush.
    for (;;) {
        const size_t n = std::min(kSlice, size_t(body.size()) - at);
        const bool last = at + n == size_t(body.size());
        ZSTD_inBuffer in{body.constData() + at, n, 0};
        const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
        size_t left = 0;
        do {
            left = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
            if (ZSTD_isError(left))
                return false;
        } while (last ? left != 0 : in.pos < in.size);
        at += n;
        if (last)
            break;
    }
    result.truncate(qsizetype(o.pos));
    result.squeeze();
    *out = std::move(result);
    return true;
}

bool gzipCompress(const QByteArray &body, QByteArray *out)
{
    z_stream z{};
    // 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    QByteArray result(qsizetype(deflateBound(&z, uLong(body.size()))), Qt::Uninitialized);
    z.next_out = reinterpret_cast<Bytef *>(result.data());
    // avail_out is a 32-bit count, so a larger buffer is offered only up to that limit.
    z.avail_out = uInt(std::min<qsizetype>(result.size(), qsizetype(UINT32_MAX)));
    size_t at = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        const size_t n = std::min(kSlice, size_t(body.size()) - at);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData() + at));
        z.avail_in = uInt(n);
        at += n;
        const int flush = at == size_t(body.size()) ? Z_FINISH : Z_NO_FLUSH;
        rc = deflate(&z, flush);
        if (flush == Z_FINISH && rc == Z_OK)
            rc = Z_BUF_ERROR;  // the bound was too small: give up, send it plain
        // Input left over means the output space ran out; the next round would overwrite next_in
        // and lose those bytes.
        if (rc == Z_OK && z.avail_in != 0)
            rc = Z_BUF_ERROR;
    }
    const bool ok = rc == Z_STREAM_END;
    const qsizetype written = qsizetype(z.total_out);
    deflateEnd(&z);
    if (!ok)
        return false;
    result.truncate(written);
    result.squeeze();
    *out = std::move(result);
    return true;
}

}  // namespace

AnswerEncoding chooseEncoding(std::string_view acceptEncoding)
{
    bool zstd = false, gzip = false;
    const QByteArray header(acceptEncoding.data(), qsizetype(acceptEncoding.size()));
    // Order and weight do not matter, only whether q is above 0: "gzip, zstd;q=0.1" gives Zstd,
    // "zstd;q=0, gzip" gives Gzip.
    for (const QByteArray &element : header.split(',')) {
        const qsizetype semi = element.indexOf(';');
        const QByteArray name = (semi < 0 ? element : element.left(semi)).trimmed().toLower();
        const double q = semi < 0 ? 1 : qValue(QByteArrayView(element).sliced(semi + 1));
        if (q <= 0)
            continue;
        if (name == "zstd")
            zstd = true;
        else if (name == "gzip" || name == "x-gzip")
            gzip = true;
    }
    return zstd ? AnswerEncoding::Zstd : gzip ? AnswerEncoding::Gzip : AnswerEncoding::Identity;
}

const char *encodingToken(AnswerEncoding e)
{
    switch (e) {
    case AnswerEncoding::Zstd:
        return "zstd";
    case AnswerEncoding::Gzip:
        return "gzip";
    case AnswerEncoding::Identity:
        break;
    }
    return "";
}

bool compressAnswer(AnswerEncoding e, const QByteArray &body, QByteArray *out)
{
    switch (e) {
    case AnswerEncoding::Zstd:
        return zstdCompress(body, out);
    case AnswerEncoding::Gzip:
        return gzipCompress(body, out);
    case AnswerEncoding::Identity:
        break;
    }
    return false;
}

}  // namespace kt::http
