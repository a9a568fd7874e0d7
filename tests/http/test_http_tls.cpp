// TLS of ktbe-server as a client sees it: TLS 1.3, and TLS 1.2 with ECDHE
// and AEAD suites only; suites without forward secrecy, CBC and SHA-1 ones
// are refused at the handshake.

#include "HttpTestSupport.h"

using namespace kt::httptest;

namespace {

// Whether `openssl s_client` completes a handshake with these options.
bool handshake(int port, const QStringList &options)
{
    QProcess p;
    // s_client may write its summary and its errors to different streams; merged, a single
    // readAll() sees both.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"),
            QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"), QStringLiteral("127.0.0.1:%1").arg(port)}
                + options);
    // A missing program or a timeout gives false just as a refusal does, so the accepted rows
    // below are what show that the tool works.
    if (!p.waitForStarted(10000))
        return false;
    // s_client reads its standard input after the handshake; the end of input lets it exit instead
    // of waiting out the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    const QByteArray out = p.readAll();
    return p.exitCode() == 0 && out.contains("Cipher is ") && !out.contains("Cipher is (NONE)");
}

}  // namespace

TEST(HttpTls, OnlyForwardSecretAeadSuites)
{
    QTemporaryDir dir;
    const QString key = dir.path() + "/key.pem", cert = dir.path() + "/cert.pem";
    if (!makeSelfSignedCertificate(key, cert))
        GTEST_SKIP() << "openssl cannot make a test certificate";
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--tls-cert", cert, "--tls-key", key})) << srv.log().toStdString();
    // AES256-GCM-SHA384 is an AEAD suite but exchanges keys by plain RSA, and
    // ECDHE-RSA-AES256-SHA384 has forward secrecy but is CBC. The DHE row has both properties and
    // is refused for not being ECDHE. SECLEVEL=0 lowers the client's own floor, which could
    // otherwise stop TLS 1.1 before the server answers.
    const struct {
        QStringList options;
        bool accepted;
    } cases[] = {
        {{"-tls1_3"}, true},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"}, true},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, true},
        {{"-tls1_2", "-cipher", "AES128-SHA"}, false},
        {{"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, false},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384"}, false},
        {{"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, false},
        {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(handshake(srv.port(), c.options), c.accepted) << c.options.join(' ').toStdString();
}
