#pragma once
// What each schema migration adds, taken away again: the statements that put
// a database back to the version before `version`+1, newest first, ending with
// their rows in kt_schema_migrations. For the upgrade tests and the upgrade
// benchmark. A migration added to the engine needs its line here; callers
// compare schemaUndoKnownVersion() with the engine's latest version.
// Not supported: going back below version 1 (the base tables).

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace kt::test {

inline const std::vector<std::pair<int, std::vector<const char *>>> &schemaUndoTable()
{
    static const std::vector<std::pair<int, std::vector<const char *>>> undo = {
        {10, {}},  // the open-id trigger and its functions are created "OR REPLACE"
        {9, {"DROP TABLE kt_idempotency"}},
        {8, {"ALTER TABLE kt_account_set DROP COLUMN l_since_audit", "ALTER TABLE kt_audit DROP COLUMN l_user"}},
        {7, {"DROP TABLE kt_login_address"}},
        {6, {"DROP INDEX kt_audit_book"}},  // the trigger and its function are created "OR REPLACE"
        {5, {"DROP TABLE kt_login_failure"}},
        {4, {"DROP TABLE kt_user_view", "DROP INDEX kt_audit_subject", "DROP INDEX kt_audit_deleted",
             "ALTER TABLE kt_audit DROP COLUMN vc_jgid", "ALTER TABLE kt_audit DROP COLUMN l_ztbh"}},
        {3, {"DROP TABLE kt_session", "DROP INDEX kt_user_login_nocase", "ALTER TABLE kt_user DROP COLUMN l_cred_version"}},
        {2, {"DROP INDEX kt_subject_jgid", "DROP INDEX kt_audit_time", "DROP INDEX kt_book_right_ztbh"}},
    };
    return undo;
}

inline int schemaUndoKnownVersion() { return schemaUndoTable().front().first; }

inline QStringList schemaUndoAfter(int version)
{
    QStringList out;
    for (const auto &[v, statements] : schemaUndoTable())
        if (v > version)
            for (const char *st : statements)
                out << QString::fromLatin1(st);
    out << QStringLiteral("DELETE FROM kt_schema_migrations WHERE version > %1").arg(version);
    return out;
}

}  // namespace kt::test
