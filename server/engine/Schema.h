#pragma once
// The engine's schema: the numbered migrations and the dialect they are
// written in. For the engine's own sources; Engine::migrate applies them,
// each in its own transaction, and records them in kt_schema_migrations.
//
// Migrations are numbered from 1 and never edited once released: a change
// of schema is a new entry. Each entry is a list of statements with the
// placeholders {ID} (an auto-numbered 64-bit primary key), {BIGINT} and
// {WITHOUT_ROWID} (SQLite keeps such a table clustered on its primary key,
// which saves one B-tree lookup per row of the list's join), {INSTR} (the
// position of one text in another) and {GENERATED} (how a generated column
// is kept); a statement that starts with {PG} runs on PostgreSQL only.
//
// Not supported: downgrades, editing a released entry.

#include <QList>
#include <QString>
#include <QStringList>

namespace kt::engine {

struct Migration {
    int version;
    QStringList statements;
};

// Every migration in order of version; the last one is the latest schema.
const QList<Migration> &migrations();
// `sql` with its placeholders written for PostgreSQL (`pg`) or SQLite.
QString dialect(QString sql, bool pg);

}  // namespace kt::engine
