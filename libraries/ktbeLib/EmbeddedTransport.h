#pragma once
// EmbeddedTransport: the engine in this process on a SQLite file, for one
// user on one machine. The file is created, migrated and seeded with the
// demo data on first use, and migrated to the current schema on every open.
//
// Login: an empty user name logs in as "admin" without a password (the
// file belongs to whoever can open it); a named user must give their
// password. The engine is used from the thread that connected; calls are
// serialised by the client's lock.

#include "ktbeLib_export.h"
#include "libraries/ktbeLib/Transport.h"

#include <memory>

namespace kt::engine {
class Engine;
}

namespace kt::be {

class KTBELIB_EXPORT EmbeddedTransport : public Transport {
public:
    static std::unique_ptr<EmbeddedTransport> open(const QString &path, const QString &user,
                                                   const QString &password, QString *error);
    ~EmbeddedTransport() override;
    CallResult call(const QString &method, const QByteArray &paramXmlUtf8) override;
    // The engine's own row stream: rows are read from the database as the
    // pieces are asked for, on this thread.
    std::unique_ptr<CallStream> openStream(const QString &method, const QByteArray &paramXmlUtf8, int rowsPerPiece,
                                           CallResult *refusal) override;
    QString user() const override { return m_user; }
    bool readOnly() const override;

private:
    EmbeddedTransport() = default;
    std::unique_ptr<kt::engine::Engine> m_engine;
    QString m_user;
};

}  // namespace kt::be
