// The engine's schema as a list of migrations, and the placeholders that
// let one statement serve SQLite and PostgreSQL.

#include "server/engine/Engine.h"
#include "server/engine/Schema.h"

namespace kt::engine {

const QList<Migration> &migrations()
{
    static const QList<Migration> list = {
        {1,
         {
             // Account sets: kind 1 managed, 2 side-pocket.
             "CREATE TABLE kt_account_set ("
             " l_ztbh {BIGINT} NOT NULL PRIMARY KEY,"
             " vc_name VARCHAR(100) NOT NULL,"
             " l_kind INTEGER NOT NULL CHECK (l_kind IN (1, 2)))",
             // Distributor institutions; the code is also their id.
             "CREATE TABLE kt_institution ("
             " vc_jgid VARCHAR(32) NOT NULL PRIMARY KEY,"
             " vc_jgmc VARCHAR(100) NOT NULL,"
             " l_sclb INTEGER NOT NULL CHECK (l_sclb IN (0, 1, 2))){WITHOUT_ROWID}",
             // Distributor subjects: one per account set and institution.
             "CREATE TABLE kt_subject ("
             " l_ztbh {BIGINT} NOT NULL REFERENCES kt_account_set (l_ztbh),"
             " vc_jgid VARCHAR(32) NOT NULL REFERENCES kt_institution (vc_jgid),"
             " vc_code VARCHAR(32) NOT NULL,"
             " PRIMARY KEY (l_ztbh, vc_jgid)){WITHOUT_ROWID}",
             "CREATE TABLE kt_user ("
             " l_id {ID},"
             " vc_login VARCHAR(64) NOT NULL UNIQUE,"
             " vc_name VARCHAR(100) NOT NULL,"
             " vc_hash VARCHAR(255) NOT NULL)",
             // No row: the account set is invisible to the user.
             "CREATE TABLE kt_book_right ("
             " l_user {BIGINT} NOT NULL REFERENCES kt_user (l_id) ON DELETE CASCADE,"
             " l_ztbh {BIGINT} NOT NULL REFERENCES kt_account_set (l_ztbh) ON DELETE CASCADE,"
             " l_rights INTEGER NOT NULL,"
             " PRIMARY KEY (l_user, l_ztbh))",
             "CREATE TABLE kt_form_right ("
             " l_user {BIGINT} NOT NULL REFERENCES kt_user (l_id) ON DELETE CASCADE,"
             " vc_form VARCHAR(64) NOT NULL,"
             " l_rights INTEGER NOT NULL,"
             " PRIMARY KEY (l_user, vc_form))",
             // Every write, in the transaction of the write.
             "CREATE TABLE kt_audit ("
             " l_id {ID},"
             " vc_login VARCHAR(64) NOT NULL,"
             " d_time VARCHAR(32) NOT NULL,"
             " vc_method VARCHAR(64) NOT NULL,"
             " vc_key VARCHAR(200) NOT NULL,"
             " vc_before VARCHAR(200),"
             " vc_after VARCHAR(200))",
         }},
        {2,
         {
             "CREATE INDEX kt_subject_jgid ON kt_subject (vc_jgid)",
             "CREATE INDEX kt_audit_time ON kt_audit (d_time)",
             "CREATE INDEX kt_book_right_ztbh ON kt_book_right (l_ztbh)",
         }},
        {3,
         {
             // Raised by every password change: a session remembers the
             // version it was opened with and ends when it differs.
             "ALTER TABLE kt_user ADD COLUMN l_cred_version {BIGINT} NOT NULL DEFAULT 1",
             // Logins are unique without regard to (ASCII) case.
             "CREATE UNIQUE INDEX kt_user_login_nocase ON kt_user (LOWER(vc_login))",
             // Sessions of the HTTP front, shared by every server process on
             // the database. Times in ms since 1970 (UTC).
             "CREATE TABLE kt_session ("
             " vc_token_hash VARCHAR(64) NOT NULL PRIMARY KEY,"
             " l_user {BIGINT} NOT NULL REFERENCES kt_user (l_id) ON DELETE CASCADE,"
             " l_cred_version {BIGINT} NOT NULL,"
             " d_created {BIGINT} NOT NULL,"
             " d_last_used {BIGINT} NOT NULL,"
             " d_expires {BIGINT} NOT NULL,"
             " l_idle_seconds INTEGER NOT NULL)",
             "CREATE INDEX kt_session_user ON kt_session (l_user)",
             "CREATE INDEX kt_session_expires ON kt_session (d_expires)",
         }},
        {4,
         {
             // The subject an audit row is about, taken from its key
             // ("L_ZTBH=1001,VC_JGID=001") by the database itself, so that
             // every row, however it was written, can be found by subject
             // and by account set (a subject's history, the deleted ones).
             "ALTER TABLE kt_audit ADD COLUMN l_ztbh {BIGINT} GENERATED ALWAYS AS ("
             "CASE WHEN vc_key LIKE 'L_ZTBH=%,VC_JGID=%' "
             "THEN CAST(substr(vc_key, 8, {INSTR}(vc_key, ',') - 8) AS {BIGINT}) END) {GENERATED}",
             "ALTER TABLE kt_audit ADD COLUMN vc_jgid VARCHAR(32) GENERATED ALWAYS AS ("
             "CASE WHEN vc_key LIKE 'L_ZTBH=%,VC_JGID=%' "
             "THEN substr(vc_key, {INSTR}(vc_key, ',VC_JGID=') + 9) END) {GENERATED}",
             "CREATE INDEX kt_audit_subject ON kt_audit (l_ztbh, vc_jgid, l_id)",
             // The deletes alone, so that an account set's deleted subjects
             // cost their own number, not the length of its trail.
             "CREATE INDEX kt_audit_deleted ON kt_audit (l_ztbh, l_id) WHERE vc_after IS NULL",
             // Each user's layout of each list (column order, widths,
             // visibility, sort, frozen columns), as the client wrote it.
             "CREATE TABLE kt_user_view ("
             " l_user {BIGINT} NOT NULL REFERENCES kt_user (l_id) ON DELETE CASCADE,"
             " vc_view VARCHAR(64) NOT NULL,"
             " vc_layout TEXT NOT NULL,"
             " d_saved VARCHAR(32) NOT NULL,"
             " PRIMARY KEY (l_user, vc_view))",
         }},
        {5,
         {
             // Failed logins per account (lower case) and client address,
             // shared by every server process on the database, so that a
             // guesser gains nothing by spreading over them. Times in ms
             // since 1970 (UTC).
             "CREATE TABLE kt_login_failure ("
             " vc_login VARCHAR(128) NOT NULL,"
             " vc_address VARCHAR(64) NOT NULL,"
             " l_failures INTEGER NOT NULL,"
             " d_last_failure {BIGINT} NOT NULL,"
             " d_next_allowed {BIGINT} NOT NULL,"
             " PRIMARY KEY (vc_login, vc_address)){WITHOUT_ROWID}",
             "CREATE INDEX kt_login_failure_time ON kt_login_failure (d_last_failure)",
         }},
        {6,
         {
             // The change feed of an open list: an account set's audit rows
             // after a given id are one range of this index.
             "CREATE INDEX kt_audit_book ON kt_audit (l_ztbh, l_id)",
             // Audit ids in commit order (PostgreSQL): the identity draws its
             // number at insert time, so two writers could commit ids n+1
             // before n, and a reader of the feed that saw n+1 would never ask
             // for n. The trigger draws the id again under a lock held to the
             // end of the transaction: from its first audit row on, a writer
             // waits for the one before it to finish. SQLite has one writer
             // per file anyway.
             "{PG}CREATE OR REPLACE FUNCTION kt_audit_commit_order() RETURNS trigger LANGUAGE plpgsql AS $$ "
             "BEGIN PERFORM pg_advisory_xact_lock(7415002); "
             "NEW.l_id := nextval(pg_get_serial_sequence('kt_audit', 'l_id')); RETURN NEW; END $$",
             "{PG}CREATE OR REPLACE TRIGGER kt_audit_commit_order BEFORE INSERT ON kt_audit "
             "FOR EACH ROW EXECUTE FUNCTION kt_audit_commit_order()",
         }},
        {7,
         {
             // The addresses each account (lower case) logged in from, so
             // that a pause of the account after failures from anywhere
             // does not keep its user out at a place used before. Times in
             // ms since 1970 (UTC).
             "CREATE TABLE kt_login_address ("
             " vc_login VARCHAR(128) NOT NULL,"
             " vc_address VARCHAR(64) NOT NULL,"
             " d_last_login {BIGINT} NOT NULL,"
             " PRIMARY KEY (vc_login, vc_address)){WITHOUT_ROWID}",
             "CREATE INDEX kt_login_address_time ON kt_login_address (d_last_login)",
         }},
        {8,
         {
             // Who made a change, as the user it was then: a login removed
             // and given to someone else is another id. Rows from before
             // are taken to be by the user who holds the login now.
             "ALTER TABLE kt_audit ADD COLUMN l_user {BIGINT}",
             "UPDATE kt_audit SET l_user = (SELECT u.l_id FROM kt_user u WHERE u.vc_login = kt_audit.vc_login)",
             // An account set's trail begins after the audit rows that
             // were there when it was made, so a number removed and used
             // again starts with no history. 0: all (sets made before).
             "ALTER TABLE kt_account_set ADD COLUMN l_since_audit {BIGINT} NOT NULL DEFAULT 0",
         }},
        {9,
         {
             // The answers of writes sent with an Idempotency-Key, per user
             // and key, written in the write's own transaction, so that a
             // retry on any server gets the answer instead of a second
             // write. A row is claimed (l_code NULL) before the write runs:
             // a second request with the key waits on it. vc_request: the
             // SHA-256 of method and document. Purged by d_created.
             "CREATE TABLE kt_idempotency ("
             " l_user {BIGINT} NOT NULL,"
             " vc_key VARCHAR(128) NOT NULL,"
             " vc_request VARCHAR(64) NOT NULL,"
             " l_code INTEGER,"
             " vc_answer TEXT,"
             " d_created {BIGINT} NOT NULL,"
             " PRIMARY KEY (l_user, vc_key)){WITHOUT_ROWID}",
             "CREATE INDEX kt_idempotency_time ON kt_idempotency (d_created)",
         }},
        {10,
         {
             // The commit-order trigger of migration 6 made every writer that
             // audits wait for the one before it up to its commit, which
             // serialised the commits of the whole farm. It gives way to the
             // open-id notice below, with which writers never wait for one
             // another.
             "{PG}DROP TRIGGER IF EXISTS kt_audit_commit_order ON kt_audit",
             "{PG}DROP FUNCTION IF EXISTS kt_audit_commit_order()",
             // Audit ids that are still to come (PostgreSQL): the identity
             // draws a number at insert time and two writers may commit n+1
             // before n, so a reader of the feed that saw n+1 must know that
             // n is still open. Each audit row draws its id again; the first
             // of a transaction shows it, until the transaction ends, as a
             // shared advisory lock (classid 7415004 + id / 2^31, objid id
             // mod 2^31) that every session sees in pg_locks, and notes in
             // the transaction's setting kt.audit_shown that it did (one
             // lock per transaction, however many rows it audits). Drawing
             // and showing happen under the shared lock 7415003, which a
             // reader takes exclusively for the moment it reads the open
             // ids, so no id is drawn but not yet shown then. Writers never
             // wait for one another; a reader waits for draws in progress
             // only. SQLite has one writer per file.
             "{PG}CREATE OR REPLACE FUNCTION kt_audit_show_id() RETURNS trigger LANGUAGE plpgsql AS $$ "
             "BEGIN PERFORM pg_advisory_lock_shared(7415003); "
             "BEGIN NEW.l_id := nextval(pg_get_serial_sequence('kt_audit', 'l_id')); "
             "IF coalesce(current_setting('kt.audit_shown', true), '') = '' THEN "
             "PERFORM pg_advisory_xact_lock_shared(7415004 + (NEW.l_id >> 31)::int, (NEW.l_id & 2147483647)::int); "
             "PERFORM set_config('kt.audit_shown', NEW.l_id::text, true); END IF; "
             "EXCEPTION WHEN OTHERS OR query_canceled THEN PERFORM pg_advisory_unlock_shared(7415003); RAISE; END; "
             "PERFORM pg_advisory_unlock_shared(7415003); RETURN NEW; END $$",
             "{PG}CREATE OR REPLACE TRIGGER kt_audit_show_id BEFORE INSERT ON kt_audit "
             "FOR EACH ROW EXECUTE FUNCTION kt_audit_show_id()",
             // The reader's side, in one call: every audit id up to the
             // answer is final (committed, or never to be).
             "{PG}CREATE OR REPLACE FUNCTION kt_audit_settled() RETURNS bigint LANGUAGE plpgsql AS $$ "
             "DECLARE drawn bigint; open bigint; "
             "BEGIN PERFORM pg_advisory_lock(7415003); "
             "BEGIN drawn := pg_sequence_last_value(pg_get_serial_sequence('kt_audit', 'l_id')::regclass); "
             "SELECT MIN(((l.classid::bigint - 7415004) << 31) + l.objid::bigint) INTO open FROM pg_locks l "
             "WHERE l.locktype = 'advisory' AND l.objsubid = 2 "
             "AND l.classid::bigint BETWEEN 7415004 AND 7415004 + 1048575 "
             "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()); "
             "EXCEPTION WHEN OTHERS OR query_canceled THEN PERFORM pg_advisory_unlock(7415003); RAISE; END; "
             "PERFORM pg_advisory_unlock(7415003); "
             "IF open IS NOT NULL THEN RETURN open - 1; END IF; RETURN coalesce(drawn, 0); END $$",
         }},
    };
    return list;
}

QString dialect(QString sql, bool pg)
{
    sql.replace(QLatin1String("{ID}"), pg ? QLatin1String("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                          : QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"));
    sql.replace(QLatin1String("{BIGINT}"), pg ? QLatin1String("BIGINT") : QLatin1String("INTEGER"));
    sql.replace(QLatin1String("{WITHOUT_ROWID}"), pg ? QLatin1String("") : QLatin1String(" WITHOUT ROWID"));
    sql.replace(QLatin1String("{INSTR}"), pg ? QLatin1String("strpos") : QLatin1String("instr"));
    // SQLite adds only computed-on-read generated columns to a table.
    sql.replace(QLatin1String("{GENERATED}"), pg ? QLatin1String("STORED") : QLatin1String("VIRTUAL"));
    return sql;
}

int Engine::latestSchemaVersion() { return migrations().last().version; }

}  // namespace kt::engine
