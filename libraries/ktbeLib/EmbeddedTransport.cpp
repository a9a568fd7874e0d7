/*
 * Runs the business engine inside this process and presents it as a Transport. Opening checks the
 * path, brings the database file up to date, fills an empty one and settles who is logged in; a
 * transport exists only once all of that has worked. Afterwards calls and row streams go to the
 * engine under the stored login name.
 */
#include "libraries/ktbeLib/EmbeddedTransport.h"

#include "server/engine/Engine.h"

#include <QFileInfo>

#include <algorithm>

namespace kt::be {

EmbeddedTransport::~EmbeddedTransport() = default;

std::unique_ptr<EmbeddedTransport> EmbeddedTransport::open(const QString &path, const QString &user,
                                                           const QString &password, QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    if (path.trimmed().isEmpty()) {
        *error = QStringLiteral("本地数据库的路径为空");
        return nullptr;
    }
    QString why;
    // The absolute path frees the name from the working directory: "kt.db" opened in /data becomes
    // "sqlite:/data/kt.db".
    auto engine = kt::engine::Engine::open(QStringLiteral("sqlite:") + QFileInfo(path).absoluteFilePath(), &why);
    if (!engine) {
        *error = why;
        return nullptr;
    }
    if (!engine->migrate(&why)) {
        *error = why;
        return nullptr;
    }
    // Seeding follows the migration, which has to put the tables in place first; a read-only
    // database is left empty rather than refused.
    if (engine->isEmpty() && !engine->readOnly() && !engine->seedDemo(&why)) {
        *error = QStringLiteral("无法写入演示数据：%1").arg(why);
        return nullptr;
    }
    QString login = user.trimmed();
    if (login.isEmpty()) {
        login = QStringLiteral("admin");
        if (!engine->userExists(login)) {
            *error = QStringLiteral("本地数据库中没有用户admin，请输入用户名和密码");
            return nullptr;
        }
    } else if (!engine->authenticate(login, password)) {
        *error = QStringLiteral("用户名或密码错误");
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<EmbeddedTransport> t(new EmbeddedTransport);
    t->m_engine = std::move(engine);
    t->m_user = login;
    return t;
}

bool EmbeddedTransport::readOnly() const { return m_engine && m_engine->readOnly(); }

CallResult EmbeddedTransport::call(const QString &method, const QByteArray &paramXmlUtf8)
{
    return m_engine->call(m_user, method, paramXmlUtf8);
}

namespace {

// Adapts the engine's row stream to CallStream; it owns the stream and fixes the piece size for
// its whole life.
class EngineStream : public CallStream {
public:
    EngineStream(std::unique_ptr<kt::engine::RowStream> s, int rows) : m_stream(std::move(s)), m_rows(rows) {}
    bool next(QByteArray *out) override { return m_stream->next(m_rows, out); }
    CallResult result() const override { return m_stream->result(); }

private:
    std::unique_ptr<kt::engine::RowStream> m_stream;
    int m_rows;
};

}  // namespace

std::unique_ptr<CallStream> EmbeddedTransport::openStream(const QString &method, const QByteArray &paramXmlUtf8,
                                                          int rowsPerPiece, CallResult *refusal)
{
    auto s = m_engine->openStream(0, m_user, method, paramXmlUtf8, refusal);
    if (!s)
        return nullptr;
    // A piece holds at least one row: 0 or -5 becomes 1.
    return std::make_unique<EngineStream>(std::move(s), std::max(rowsPerPiece, 1));
}

std::unique_ptr<Transport> makeEmbeddedTransport(const QString &path, const QString &user, const QString &password,
                                                 QString *error)
{
    return EmbeddedTransport::open(path, user, password, error);
}

}  // namespace kt::be
