/*
 * Keeps one process-wide connection to a business server and routes calls, streams and status
 * queries through it. A connect picks the transport from the address prefix and installs it; calls
 * then run on it while the connection's mutex is held, so they take turns. Streams pull their
 * answer piece by piece and are bound by a generation number to the transport that opened them.
 * Failures come back as results with a code and text, exceptions from a transport's calls
 * included, and the latest outcome is kept as text behind a second mutex. The two mutexes are
 * never held together.
 */
#include "libraries/ktbeLib/KtbeClient.h"

#include "libraries/ktbeLib/KtErrorText.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <exception>
#include <utility>

namespace kt::be {

Transport::~Transport() = default;
CallStream::~CallStream() = default;

namespace {

// A whole answer handed out in slices.
class WholeAnswer : public CallStream {
public:
    // Takes over an answer that is already complete, so the slices save the reader decoding work
    // at one time, not the memory of the answer itself.
    WholeAnswer(CallResult r, qsizetype slice) : m_answer(std::move(r)), m_slice(slice) {}
    bool next(QByteArray *out) override
    {
        // The end is reported by a separate call after the last slice. With 10000 bytes and a
        // slice of 4096, the calls append 4096, 4096 and 1808 bytes, and the fourth returns false.
        // Dropping the text here frees it early, and a further call still lands in this branch
        // because the size is now 0.
        if (m_at >= m_answer.xml.size()) {
            m_answer.xml = QByteArray();
            m_done = true;
            return false;
        }
        const qsizetype n = std::min(m_slice, m_answer.xml.size() - m_at);
        out->append(m_answer.xml.constData() + m_at, n);
        m_at += n;
        return true;
    }
    // The code is given only once next has returned false; before that a default result comes
    // back. The XML and error text stay empty, since the text went out through next and openStream
    // wraps only successful answers.
    CallResult result() const override { return m_done ? CallResult{m_answer.code, {}, {}} : CallResult{}; }

private:
    CallResult m_answer;
    qsizetype m_slice;
    qsizetype m_at = 0;
    bool m_done = false;
};

}  // namespace

std::unique_ptr<CallStream> Transport::openStream(const QString &method, const QByteArray &paramXmlUtf8,
                                                  int rowsPerPiece, CallResult *refusal)
{
    // The default streaming runs the whole call first, so a refusal is known before any stream
    // exists and goes to *refusal, which must not be null here.
    CallResult r = call(method, paramXmlUtf8);
    if (!r.ok()) {
        *refusal = std::move(r);
        return nullptr;
    }
    // About 100 bytes a row, and never slices so small that their count
    // costs more than their decoding.
    const qsizetype slice = std::max<qsizetype>(qsizetype(std::max(rowsPerPiece, 1)) * 100, 4096);
    // For 50 rows a piece the slice is 5000 bytes; for 10 rows the 1000 bytes are raised to 4096.
    // A row count of zero or less counts as 1. Slices are cut by bytes, so one may end in the
    // middle of a row or a character.
    return std::make_unique<WholeAnswer>(std::move(r), slice);
}

// Builds 32 lowercase hex digits from four 32-bit values of the system's random source, 128 bits
// in all.
QByteArray newIdempotencyKey()
{
    static const char hex[] = "0123456789abcdef";
    QByteArray key;
    key.reserve(32);
    for (int i = 0; i < 4; ++i) {
        const quint32 v = QRandomGenerator::system()->generate();
        // Goes from the highest four bits to the lowest, which keeps leading zeros: 0x0a2b3c4d
        // gives "0a2b3c4d", always eight digits.
        for (int shift = 28; shift >= 0; shift -= 4)
            key.append(hex[(v >> shift) & 15]);
    }
    return key;
}

// Weak: ktbeLib links without the HTTP transport; an http(s) address then
// answers a clear refusal instead of failing to load.
__attribute__((weak)) std::unique_ptr<Transport> makeHttpTransport(const QString &address, const QString &user,
                                                                   const QString &password, QString *error);

}  // namespace kt::be

namespace {

// The mutex guards the other three fields and also every use of the transport, so a transport is
// not entered by two threads at once through these functions.
struct Connection {
    QMutex mutex;
    std::unique_ptr<kt::be::Transport> transport;
    QString address;
    quint64 generation = 0;  // counts the transports installed, so that a stream notices a new one
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
Connection &connection()
{
    static Connection c;
    return c;
}

}  // namespace

// Builds the new transport completely before touching the shared connection, so a failed attempt
// leaves the present one in place. Returns true only once the new transport is installed.
bool ktbeConnect(const QString &address, const QString &user, const QString &password, QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    std::unique_ptr<kt::be::Transport> t;
    const QString a = address.trimmed();
    try {
        if (a.startsWith(QLatin1String("embedded:"))) {
            // 9 is the length of "embedded:", so "embedded:/tmp/a.db" passes on "/tmp/a.db".
            t = kt::be::makeEmbeddedTransport(a.mid(9), user, password, error);
        } else if (a.startsWith(QLatin1String("http://")) || a.startsWith(QLatin1String("https://"))) {
            // An unresolved weak function has a null address. This test has to come before the
            // call below, which would otherwise jump to null.
            if (&kt::be::makeHttpTransport == nullptr) {
                *error = QStringLiteral("本程序不支持连接网络业务服务器");
                return false;
            }
            if (user.trimmed().isEmpty()) {
                *error = QStringLiteral("请输入用户名");
                return false;
            }
            t = kt::be::makeHttpTransport(a, user, password, error);
        } else {
            *error = QStringLiteral("无法识别的服务器地址「%1」（应为 embedded:文件路径 或 http(s)://主机:端口）").arg(a);
            return false;
        }
    } catch (const std::exception &e) {
        *error = QStringLiteral("连接业务服务器失败：%1").arg(QString::fromLocal8Bit(e.what()));
        return false;
    }
    // A factory may fail by returning null without throwing; its own text is kept if it gave one,
    // and a general sentence fills in if not.
    if (!t) {
        if (error->isEmpty())
            *error = QStringLiteral("连接业务服务器失败");
        *error = kt::explainLibraryWords(*error);
        return false;
    }
    Connection &c = connection();
    {
        QMutexLocker lock(&c.mutex);
        c.transport = std::move(t);
        c.address = a;
        ++c.generation;
    }
    // The engine's database driver is a Qt plug-in: close the connection
    // while the application object still exists, not in static destruction.
    static bool cleanupRegistered = false;
    // Without an application object nothing is registered and the flag stays false, so a later
    // connect tries again.
    if (!cleanupRegistered && QCoreApplication::instance()) {
        cleanupRegistered = true;
        qAddPostRoutine(ktbeDisconnect);
    }
    return true;
}

void ktbeDisconnect()
{
    Connection &c = connection();
    // Declared outside the locked block so that the transport is destroyed after the mutex is
    // released; closing it does not hold up other threads.
    std::unique_ptr<kt::be::Transport> old;
    {
        QMutexLocker lock(&c.mutex);
        old = std::move(c.transport);
        c.address.clear();
        ++c.generation;
    }
}

bool ktbeIsConnected()
{
    Connection &c = connection();
    QMutexLocker lock(&c.mutex);
    return c.transport != nullptr;
}

QString ktbeCurrentUser()
{
    Connection &c = connection();
    QMutexLocker lock(&c.mutex);
    return c.transport ? c.transport->user() : QString();
}

QString ktbeCurrentAddress()
{
    Connection &c = connection();
    QMutexLocker lock(&c.mutex);
    return c.transport ? c.address : QString();
}

bool ktbeCurrentReadOnly()
{
    Connection &c = connection();
    QMutexLocker lock(&c.mutex);
    return c.transport && c.transport->readOnly();
}

QString ktbeDefaultEmbeddedPath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/ktxsskm/demo.db");
}

namespace {

struct LastFailure {
    QMutex mutex;
    QString text;
};

LastFailure &lastFailure()
{
    static LastFailure f;
    return f;
}

// Holds the connection's mutex for the whole call, so a long call also delays the status queries
// and a disconnect. The mutex is not recursive: a transport that called back into these functions
// on the same thread would deadlock.
kt::be::CallResult callTransport(const QString &method, const QByteArray &paramXmlUtf8,
                                 const QByteArray &idempotencyKey)
{
    Connection &c = connection();
    QMutexLocker lock(&c.mutex);
    if (!c.transport)
        return {kt::be::err::NotConnected, {}, QStringLiteral("尚未连接到业务服务器，请先登录")};
    try {
        kt::be::CallResult r = c.transport->callWithKey(method, paramXmlUtf8, idempotencyKey);
        // The database's and the system's own words inside a failure's
        // text read as Chinese sentences.
        if (r.code < 0 && !r.error.isEmpty())
            r.error = kt::explainLibraryWords(r.error);
        return r;
    } catch (const std::exception &e) {
        return {kt::engine::err::Failed, {}, QStringLiteral("业务调用失败：%1").arg(QString::fromLocal8Bit(e.what()))};
    } catch (...) {
        return {kt::engine::err::Failed, {}, QStringLiteral("业务调用失败")};
    }
}

}  // namespace

kt::be::CallResult ktbeCall(const QString &method, const QByteArray &paramXmlUtf8)
{
    return ktbeCall(method, paramXmlUtf8, QByteArray());
}

// Each call replaces the remembered failure, and a successful one clears it. The text is written
// after callTransport has released the connection's mutex.
kt::be::CallResult ktbeCall(const QString &method, const QByteArray &paramXmlUtf8, const QByteArray &idempotencyKey)
{
    kt::be::CallResult r = callTransport(method, paramXmlUtf8, idempotencyKey);
    LastFailure &f = lastFailure();
    QMutexLocker lock(&f.mutex);
    f.text = r.ok() ? QString() : QStringLiteral("%1: result code %2: %3").arg(method).arg(r.code).arg(r.error);
    return r;
}

namespace {

void noteResult(const QString &method, const kt::be::CallResult &r)
{
    LastFailure &f = lastFailure();
    QMutexLocker lock(&f.mutex);
    f.text = r.ok() ? QString() : QStringLiteral("%1: result code %2: %3").arg(method).arg(r.code).arg(r.error);
}

kt::be::CallResult explained(kt::be::CallResult r)
{
    if (r.code < 0 && !r.error.isEmpty())
        r.error = kt::explainLibraryWords(r.error);
    return r;
}

// The transport's stream behind the client's lock, tied to the transport
// it was opened on.
class ClientStream : public kt::be::CallStream {
public:
    ClientStream(std::unique_ptr<kt::be::CallStream> s, quint64 generation, const QString &method)
        : m_stream(std::move(s)), m_generation(generation), m_method(method)
    {
    }
    ~ClientStream() override
    {
        // The transport's stream may use the transport's connection.
        Connection &c = connection();
        QMutexLocker lock(&c.mutex);
        m_stream.reset();
    }
    bool next(QByteArray *out) override
    {
        // Once ended, the stream no longer touches the transport, and its stored result stays as
        // it was.
        if (m_ended)
            return false;
        bool more = false;
        {
            Connection &c = connection();
            QMutexLocker lock(&c.mutex);
            // Any connect, disconnect or replaced transport raises the generation. A stream opened
            // at generation 3 ends with NotConnected when the count is 4, even if the new
            // transport has the same address.
            if (!c.transport || c.generation != m_generation) {
                m_result = {kt::be::err::NotConnected, {}, QStringLiteral("与业务服务器的连接已断开")};
            } else {
                try {
                    more = m_stream->next(out);
                    // The inner result is asked for only after next has returned false, as
                    // WholeAnswer has no code to give earlier.
                    if (!more)
                        m_result = explained(m_stream->result());
                } catch (const std::exception &e) {
                    m_result = {kt::engine::err::Failed, {},
                                QStringLiteral("业务调用失败：%1").arg(QString::fromLocal8Bit(e.what()))};
                } catch (...) {
                    m_result = {kt::engine::err::Failed, {}, QStringLiteral("业务调用失败")};
                }
            }
        }
        // Runs on the end, a lost connection or an exception alike, and outside the connection's
        // lock. A stream dropped before its end records nothing.
        if (!more) {
            m_ended = true;
            noteResult(m_method, m_result);
        }
        return more;
    }
    kt::be::CallResult result() const override { return m_result; }

private:
    std::unique_ptr<kt::be::CallStream> m_stream;
    quint64 m_generation;
    QString m_method;
    kt::be::CallResult m_result;
    bool m_ended = false;
};

}  // namespace

std::unique_ptr<kt::be::CallStream> ktbeOpenStream(const QString &method, const QByteArray &paramXmlUtf8,
                                                   int rowsPerPiece, kt::be::CallResult *refusal)
{
    std::unique_ptr<kt::be::CallStream> s;
    quint64 generation = 0;
    kt::be::CallResult r;
    {
        Connection &c = connection();
        QMutexLocker lock(&c.mutex);
        if (!c.transport) {
            r = {kt::be::err::NotConnected, {}, QStringLiteral("尚未连接到业务服务器，请先登录")};
        } else {
            // Read under the same lock as the opening, so the number surely belongs to the
            // transport that made the stream.
            generation = c.generation;
            try {
                s = c.transport->openStream(method, paramXmlUtf8, rowsPerPiece, &r);
            } catch (const std::exception &e) {
                r = {kt::engine::err::Failed, {}, QStringLiteral("业务调用失败：%1").arg(QString::fromLocal8Bit(e.what()))};
            } catch (...) {
                r = {kt::engine::err::Failed, {}, QStringLiteral("业务调用失败")};
            }
        }
    }
    if (!s) {
        // No stream together with a non-negative code would look like success to the caller, so it
        // is turned into a failure.
        if (r.code >= 0)
            r = {kt::engine::err::Failed, {}, QStringLiteral("业务调用失败")};
        r = explained(std::move(r));
        noteResult(method, r);
        if (refusal)
            *refusal = r;
        return nullptr;
    }
    // A successful opening leaves the remembered failure as it is; the stream updates it when it
    // ends.
    return std::make_unique<ClientStream>(std::move(s), generation, method);
}

QString ktbeTakeLastFailure()
{
    LastFailure &f = lastFailure();
    QMutexLocker lock(&f.mutex);
    // Reading also clears the text, so one failure is handed out once; an empty string means there
    // is none to report.
    return std::exchange(f.text, QString());
}

// Installs a ready-made transport, replacing the present one. A null transport amounts to a
// disconnect, and the address is then dropped too.
void ktbeSetTransport(std::unique_ptr<kt::be::Transport> transport, const QString &address)
{
    Connection &c = connection();
    // Declared before the lock: locals are destroyed in reverse order, so the mutex is released
    // first and the old transport goes after it.
    std::unique_ptr<kt::be::Transport> old;
    QMutexLocker lock(&c.mutex);
    old = std::move(c.transport);
    c.transport = std::move(transport);
    c.address = c.transport ? address : QString();
    ++c.generation;
}
