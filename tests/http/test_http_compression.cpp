// Compressed answers: a real ktbe-server sends a large result compressed
// with what the request's Accept-Encoding asks for (zstd preferred, gzip),
// small results and requests that ask for neither as they are, and the
// business client asks for zstd and reads the same XML as an uncompressed
// answer carries.

#include "bench/BenchSeed.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/EngineTestAccess.h"

#include <zlib.h>
#include <zstd.h>

namespace kt::httptest {
namespace {

std::string unzstd(const std::string &in)
{
    const unsigned long long n = ZSTD_getFrameContentSize(in.data(), in.size());
    if (n == ZSTD_CONTENTSIZE_ERROR || n == ZSTD_CONTENTSIZE_UNKNOWN)
        return "<no zstd frame size>";
    std::string out(size_t(n), '\0');
    const size_t got = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
    return ZSTD_isError(got) ? std::string("<broken zstd>") : out.substr(0, got);
}

std::string ungzip(const std::string &in)
{
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return "<zlib>";
    std::string out;
    char buf[1 << 16];
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string("<broken gzip>");
}

TEST(HttpCompression, LargeAnswersAreCompressedAsAskedSmallOnesAndOthersPlain)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    {
        QString error;
        auto engine = kt::engine::Engine::open(db.url(), &error);
        ASSERT_TRUE(engine) << error.toStdString();
        ASSERT_TRUE(bench::seedScale(*engine, 9001, QStringLiteral("压缩测试账套"), 3000, &error)) << error.toStdString();
        ASSERT_TRUE(engine->grantBook(QStringLiteral("admin"), 9001, kt::engine::rights::All, &error))
            << error.toStdString();
    }
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url()));
    const std::string token = rawLogin(srv.port(), "admin", demoPassword(QStringLiteral("admin")).toStdString());
    ASSERT_FALSE(token.empty());
    const QByteArray large = doc({{"FundID", "9001"}, {"ywlb", "1"}});
    const QByteArray small = doc({{"FundID", "1001"}, {"JGID", "001"}});
    auto ask = [&](const QByteArray &params, const char *method, const std::string &accept) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!accept.empty())
            headers.emplace_back("Accept-Encoding", accept);
        return rawRequest(srv.port(), bhttp::verb::post, std::string("/bm/") + method, params.toStdString(), token,
                          "application/xml; charset=utf-8", std::chrono::seconds(20), {}, headers);
    };

    const RawAnswer plain = ask(large, "XSSKM_List", {});
    ASSERT_EQ(plain.status, 200) << plain.error;
    ASSERT_GT(plain.body.size(), 3000u * 50);
    EXPECT_TRUE(plain.contentEncoding.empty());

    struct Case {
        const char *accept;
        const char *encoding;  // what the answer must carry; "" for none
    };
    const Case cases[] = {
        {"zstd", "zstd"},           {"gzip", "gzip"},          {"gzip, zstd", "zstd"},
        {"zstd;q=0, gzip", "gzip"}, {"GZIP;q=0.5", "gzip"},    {"br, deflate", ""},
        {"identity", ""},           {"zstd;q=0", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.accept);
        const RawAnswer a = ask(large, "XSSKM_List", c.accept);
        ASSERT_EQ(a.status, 200) << a.error;
        EXPECT_EQ(a.result, plain.result);
        EXPECT_EQ(a.contentEncoding, c.encoding);
        EXPECT_EQ(a.vary, "Accept-Encoding");
        const std::string decoded = a.contentEncoding == "zstd"   ? unzstd(a.body)
                                    : a.contentEncoding == "gzip" ? ungzip(a.body)
                                                                  : a.body;
        EXPECT_EQ(decoded, plain.body);
        if (*c.encoding) {
            EXPECT_LT(a.body.size() * 4, plain.body.size()) << "compressed to " << a.body.size();
        }
    }

    // A small answer and an error text go out as they are.
    const RawAnswer item = ask(small, "XSSKM_Item", "zstd, gzip");
    ASSERT_EQ(item.status, 200) << item.error;
    EXPECT_LT(item.body.size(), size_t(4096));
    EXPECT_TRUE(item.contentEncoding.empty());
    EXPECT_EQ(item.body, ask(small, "XSSKM_Item", {}).body);
    const RawAnswer unknown = ask(small, "NoSuchMethod", "zstd");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_TRUE(unknown.contentEncoding.empty());

    // The business client asks for zstd and reads the very XML.
    QString error;
    auto client = srv.connect(QStringLiteral("admin"), demoPassword(QStringLiteral("admin")), &error);
    ASSERT_TRUE(client) << error.toStdString();
    const CallResult viaClient = client->call(QStringLiteral("XSSKM_List"), large);
    ASSERT_GE(viaClient.code, 0) << viaClient.error.toStdString();
    EXPECT_EQ(viaClient.xml.toStdString(), plain.body);
}

}  // namespace
}  // namespace kt::httptest
