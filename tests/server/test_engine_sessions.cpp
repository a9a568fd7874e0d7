// The engine's sessions and credential versions, its administration lists,
// the parameter document's refusals, and storage faults told apart from
// refusals. Runs on both backends through the EngineTest fixture.

#include "tests/server/EngineFixture.h"
#include "tests/support/EngineTestAccess.h"

#include <QFile>

#include <vector>

namespace kt::test {
namespace err = kt::engine::err;
using kt::engine::PasswordCheck;
using kt::engine::SessionCheck;

namespace {

// Exercises the engine's account side directly, without a server in front: passwords yield a user
// id and credential version, these open sessions, and a later check compares the session with the
// user as stored now. Time is not waited for; the tests move the stored timestamps back with SQL
// instead. Other tests cover the pauses after failed logins, the administration lists and the
// parsing of parameter documents. The last one damages a database file on disk and expects a
// storage error where a careless reading would say "no such user" or "no right".
QString s(const char *t) { return QString::fromUtf8(t); }

// Makes a distinct 64-digit hex string for each number, padded with zeros: 10 gives 63 zeros and
// an "a". It stands in for a token's hash, which the engine stores and looks up as text.
QString hashFor(int n) { return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0')); }

}  // namespace

TEST_P(EngineTest, SessionsFollowTheCredentialVersion)
{
    seed();
    // Kept for the whole test: its credential version is used again after the password has
    // changed, to open a session with outdated proof.
    const PasswordCheck ok = engine->checkPassword(QStringLiteral("clerk"), QStringLiteral("demo-clerk"));
    ASSERT_EQ(ok.status, PasswordCheck::Ok);
    EXPECT_EQ(engine->checkPassword(QStringLiteral("clerk"), QStringLiteral("nope")).status, PasswordCheck::Wrong);
    // An unknown login gets the same status as a wrong password, so the answer does not tell which
    // logins exist.
    EXPECT_EQ(engine->checkPassword(QStringLiteral("nobody"), QStringLiteral("nope")).status, PasswordCheck::Wrong);

    QString e;
    // The two numbers are seconds: the idle limit, which checkSession hands back as idleSeconds,
    // and the absolute lifetime.
    ASSERT_TRUE(engine->createSession(hashFor(1), ok.user, ok.credentialVersion, 3600, 86400, &e)) << e.toStdString();
    ASSERT_TRUE(engine->createSession(hashFor(2), ok.user, ok.credentialVersion, 3600, 86400, &e));
    SessionCheck c = engine->checkSession(hashFor(1));
    EXPECT_EQ(c.status, SessionCheck::Valid);
    EXPECT_EQ(c.login, QStringLiteral("clerk"));
    EXPECT_EQ(c.idleSeconds, 3600);
    EXPECT_EQ(engine->checkSession(hashFor(99)).status, SessionCheck::Invalid);

    // A session opened with a password checked just before it changed is
    // refused too: it carries the old version.
    ASSERT_TRUE(engine->setPassword(QStringLiteral("clerk"), QStringLiteral("clerk-pw-2"), &e));
    // No session was ended by hand; both fail because the version they carry is no longer the
    // user's.
    EXPECT_EQ(engine->checkSession(hashFor(1)).status, SessionCheck::Invalid);
    EXPECT_EQ(engine->checkSession(hashFor(2)).status, SessionCheck::Invalid);
    // Opening the session succeeds even with the old version. The comparison is made by
    // checkSession, which is why the next line is where it is refused.
    ASSERT_TRUE(engine->createSession(hashFor(3), ok.user, ok.credentialVersion, 3600, 86400, &e));
    EXPECT_EQ(engine->checkSession(hashFor(3)).status, SessionCheck::Invalid);

    const PasswordCheck again = engine->checkPassword(QStringLiteral("clerk"), QStringLiteral("clerk-pw-2"));
    ASSERT_EQ(again.status, PasswordCheck::Ok);
    EXPECT_GT(again.credentialVersion, ok.credentialVersion);
    for (int n : {4, 5, 6})
        ASSERT_TRUE(engine->createSession(hashFor(n), again.user, again.credentialVersion, 3600, 86400, &e));
    // Just the sessions 4, 5 and 6 are counted; 1 to 3 carry the old version.
    EXPECT_EQ(engine->endUserSessions(QStringLiteral("clerk"), &e), 3);
    EXPECT_EQ(engine->checkSession(hashFor(4)).status, SessionCheck::Invalid);
    // A login that does not exist gives -1 with an error text, which keeps it apart from a user
    // who has no sessions and would give 0.
    EXPECT_EQ(engine->endUserSessions(QStringLiteral("nobody"), &e), -1);
    EXPECT_FALSE(e.isEmpty());

    // Past the idle limit or the absolute end.
    const PasswordCheck admin = engine->checkPassword(QStringLiteral("admin"), QStringLiteral("demo-admin"));
    // Three equal sessions with an idle limit of 60 seconds: 7 will be idle too long, 8 will be
    // past its end, and 9 stays untouched to show that the others fail for their timestamps.
    ASSERT_TRUE(engine->createSession(hashFor(7), admin.user, admin.credentialVersion, 60, 86400, &e));
    ASSERT_TRUE(engine->createSession(hashFor(8), admin.user, admin.credentialVersion, 60, 86400, &e));
    ASSERT_TRUE(engine->createSession(hashFor(9), admin.user, admin.credentialVersion, 60, 86400, &e));
    // The columns hold milliseconds, so this is 61 seconds ago, one second beyond the idle limit.
    const qint64 past = QDateTime::currentMSecsSinceEpoch() - 61000;
    kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("UPDATE kt_session SET d_last_used = %1 WHERE vc_token_hash = '%2'").arg(past).arg(hashFor(7)));
    kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("UPDATE kt_session SET d_expires = %1 WHERE vc_token_hash = '%2'").arg(past).arg(hashFor(8)));
    EXPECT_EQ(engine->checkSession(hashFor(7)).status, SessionCheck::Invalid);
    EXPECT_EQ(engine->checkSession(hashFor(8)).status, SessionCheck::Invalid);
    EXPECT_EQ(engine->checkSession(hashFor(9)).status, SessionCheck::Valid);
    // A result of zero or more means the purge ran; the number of rows removed is not fixed here.
    EXPECT_GE(engine->purgeExpiredSessions(), 0);

    // A removed user's sessions go with the user.
    ASSERT_TRUE(engine->removeUser(QStringLiteral("admin"), &e)) << e.toStdString();
    EXPECT_EQ(engine->checkSession(hashFor(9)).status, SessionCheck::Invalid);
    // Counts the whole table, so the clerk's ended sessions and the expired ones must be gone by
    // now as well, not just the admin's last one.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_session")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_book_right WHERE l_user = %1").arg(admin.user)), 0);
    EXPECT_EQ(call("admin", "XSSKM_List", doc({{"FundID", "1001"}})).code, err::NotLoggedIn);
    // A session remembered with the removed user's id, as a server's cache
    // holds it for a moment, reaches nothing and writes nothing.
    const int subjects = count(QStringLiteral("SELECT COUNT(*) FROM kt_subject"));
    for (const char *method : {"XSSKM_List", "XSSKM_Add"}) {
        // Passes the id kept from before the removal, so the call skips the lookup by login and
        // the engine itself has to notice that the user is gone.
        const CallResult r = engine->callAs(admin.user, QStringLiteral("admin"), QString::fromLatin1(method),
                                            doc({{"FundID", "1001"}, {"JGID", "012"}, {"KMBM", "9"}}));
        EXPECT_LT(r.code, 0) << method;
        EXPECT_TRUE(r.xml.isEmpty()) << method;
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_subject")), subjects);
    EXPECT_FALSE(engine->removeUser(QStringLiteral("admin"), &e));
}

// Records failures for one login and address and follows the pause the engine answers with, then
// checks in turn that the record is separate for other pairs, cleared by a good login, ignored
// once old, and finally purged.
TEST_P(EngineTest, FailedLoginsArePacedPerAccountAndAddress)
{
    seed();
    using kt::engine::LoginPause;
    const QString here = QStringLiteral("127.0.0.1"), there = QStringLiteral("10.0.0.9");
    // Three free failures, then 0.5 s doubling up to the ceiling; the case
    // of the login makes no other account.
    const struct {
        const char *login;
        qint64 pauseMs;
    } steps[] = {{"clerk", 0}, {"CLERK", 0}, {"Clerk", 0}, {"clerk", 500}, {"clerk", 1000}, {"clerk", 2000},
                 {"clerk", 3000}, {"clerk", 3000}};
    int n = 0;
    for (const auto &st : steps) {
        // With 3 free failures and a ceiling of 3000 ms, the fourth failure waits 500, the fifth
        // 1000 and the sixth 2000. The seventh would be 4000 and is cut to 3000, as is the eighth.
        const LoginPause p = engine->recordLoginFailure(QString::fromLatin1(st.login), here, 3, 3000);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        // The count runs on across "clerk", "CLERK" and "Clerk", which shows that they share one
        // record.
        EXPECT_EQ(p.failures, ++n);
        EXPECT_EQ(p.waitMs, st.pauseMs) << "failure " << n;
    }
    LoginPause now = engine->loginPause(QStringLiteral("clerk"), here);
    EXPECT_TRUE(now.ok);
    EXPECT_EQ(now.failures, n);
    // Asking for the pause does not count as a failure, and it gives the time still left. That is
    // a little under 3000 ms by now, so the test allows for up to a second having passed.
    EXPECT_GT(now.waitMs, 2000);
    EXPECT_LE(now.waitMs, 3000);
    EXPECT_EQ(engine->loginPause(QStringLiteral("clerk"), there).failures, 0) << "another address";
    EXPECT_EQ(engine->loginPause(QStringLiteral("viewer"), here).failures, 0) << "another account";

    // A good login forgives; failures long ago are forgotten and purged.
    QString e;
    ASSERT_TRUE(engine->clearLoginFailures(QStringLiteral("Clerk"), here, &e)) << e.toStdString();
    EXPECT_EQ(engine->loginPause(QStringLiteral("clerk"), here).failures, 0);
    for (int i = 0; i < 5; ++i)
        engine->recordLoginFailure(QStringLiteral("viewer"), there, 3, 3000);
    // One second older than the engine remembers a failure, so the record counts as forgotten
    // while its row is still in the table.
    const qint64 longAgo = QDateTime::currentMSecsSinceEpoch() - Engine::kLoginFailureMemoryMs - 1000;
    kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("UPDATE kt_login_failure SET d_last_failure = %1").arg(longAgo));
    now = engine->loginPause(QStringLiteral("viewer"), there);
    EXPECT_EQ(now.failures, 0);
    EXPECT_EQ(now.waitMs, 0);
    // The old row held five failures; the next one must be counted as the first, not the sixth.
    EXPECT_EQ(engine->recordLoginFailure(QStringLiteral("viewer"), there, 3, 3000).failures, 1) << "starts afresh";
    // The failure just recorded is fresh again, so it is moved back once more to give the purge
    // something to remove.
    kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("UPDATE kt_login_failure SET d_last_failure = %1").arg(longAgo));
    // The purge for sessions also clears forgotten login failures, which the empty table below
    // proves.
    EXPECT_GE(engine->purgeExpiredSessions(), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_login_failure")), 0);
}

TEST_P(EngineTest, CallerKnownByIdAnswersAsByLogin)
{
    seed();
    const PasswordCheck clerk = engine->checkPassword(QStringLiteral("clerk"), QStringLiteral("demo-clerk"));
    ASSERT_EQ(clerk.status, PasswordCheck::Ok);
    struct Case {
        const char *method;
        QByteArray params;
    };
    // The mix covers answers and refusals, because the error text must agree as well as the data.
    // Each case is run twice on the same data, so one that changed something could answer
    // differently the second time; the delete is there because it is refused.
    const std::vector<Case> cases = {
        {"XSSKM_List", doc({{"FundID", "1001"}})},
        {"XSSKM_List", doc({{"FundID", "1004"}})},  // no right there
        {"XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1001"}})},
        {"XSSKM_Del", doc({{"FundID", "1001"}, {"JGID", "001"}})},  // edit but no delete
        {"GetBookGrantList", doc({})},
    };
    for (const Case &c : cases) {
        const CallResult byLogin = call("clerk", c.method, c.params);
        const CallResult byId = engine->callAs(clerk.user, QStringLiteral("clerk"), QString::fromLatin1(c.method),
                                               c.params);
        EXPECT_EQ(byId.code, byLogin.code) << c.method;
        EXPECT_EQ(byId.xml, byLogin.xml) << c.method;
        EXPECT_EQ(byId.error, byLogin.error) << c.method;
    }
}

// Needs no seed, since the one user it is about is added here.
TEST_P(EngineTest, LoginsAreUniqueWithoutRegardToCase)
{
    QString e;
    ASSERT_TRUE(engine->addUser(QStringLiteral("Anna"), QStringLiteral("安娜"), QStringLiteral("s3cret-pw"), &e));
    EXPECT_FALSE(engine->addUser(QStringLiteral("anna"), QStringLiteral("x"), QStringLiteral("s3cret-pw"), &e));
    EXPECT_FALSE(engine->addUser(QStringLiteral("ANNA"), QStringLiteral("x"), QStringLiteral("s3cret-pw"), &e));
    // The lookup ignores case but returns the login as it was first written, so callers can settle
    // on one spelling.
    EXPECT_EQ(engine->storedLogin(QStringLiteral("aNNa")), QStringLiteral("Anna"));
    EXPECT_TRUE(engine->storedLogin(QStringLiteral("bert")).isEmpty());
}

// Walks through the lists an administrator sees and checks their sizes and order against the seed,
// with some changes in between. The order of steps matters: the counts are taken before this test
// adds anything to the list concerned, and the edit by admin comes before the audit queries that
// look for it.
TEST_P(EngineTest, AdministrationLists)
{
    seed();
    QString e;
    QList<kt::engine::AccountSetInfo> books;
    ASSERT_TRUE(engine->listAccountSets(&books, &e));
    ASSERT_EQ(books.size(), 6);
    // First and last are used as samples of the order: the list starts with the lowest number
    // shown here, 1001, and ends with a set of kind 2.
    EXPECT_EQ(books.first().ztbh, 1001);
    EXPECT_EQ(books.last().kind, 2);
    ASSERT_TRUE(engine->addAccountSet(7001, s("空账套"), kt::engine::BookKind::Managed, &e));
    EXPECT_FALSE(engine->removeAccountSet(1001, &e)) << "holds subjects";
    EXPECT_TRUE(e.contains(s("不能删除"))) << e.toStdString();
    // A right on the account set does not keep it from being removed, unlike the subjects that
    // 1001 holds.
    ASSERT_TRUE(engine->grantBook(QStringLiteral("viewer"), 7001, 0, &e));
    ASSERT_TRUE(engine->removeAccountSet(7001, &e)) << e.toStdString();
    EXPECT_FALSE(engine->removeAccountSet(7001, &e));

    QList<kt::engine::InstitutionInfo> inst;
    ASSERT_TRUE(engine->listInstitutions(&inst, &e));
    EXPECT_EQ(inst.size(), 12);

    QList<kt::engine::RightInfo> rights;
    ASSERT_TRUE(engine->listRights(QStringLiteral("clerk"), &rights, &e));
    ASSERT_EQ(rights.size(), 5);  // 1001, 1002, 1003, 2001 and the form
    // Rights come sorted with the books by number, so index 2 is 1003, where the clerk has the
    // full value 3. The form right stands after the books and is told apart by its book flag being
    // false.
    EXPECT_EQ(rights[2].ztbh, 1003);
    EXPECT_EQ(rights[2].rights, 3);
    EXPECT_FALSE(rights.last().book);
    EXPECT_EQ(rights.last().name, QStringLiteral("FrmXSSKM"));
    EXPECT_FALSE(engine->listRights(QStringLiteral("nobody"), &rights, &e));

    QList<kt::engine::UserInfo> users;
    ASSERT_TRUE(engine->listUsers(&users, &e));
    ASSERT_EQ(users.size(), 3);
    EXPECT_EQ(users.first().login, QStringLiteral("admin"));

    // The audit trail, filtered.
    ASSERT_GE(call("admin", "XSSKM_Edit", doc({{"FundID", "1002"}, {"JGID", "001"}, {"KMBM", "X1"}})).code, 0);
    QList<kt::engine::AuditRow> audit;
    kt::engine::AuditFilter f;
    f.login = QStringLiteral("admin");
    ASSERT_TRUE(engine->listAudit(f, &audit, &e)) << e.toStdString();
    // One record, for the edit just made: what the seed wrote to the trail is not under the
    // admin's login.
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].method, QStringLiteral("XSSKM_Edit"));
    EXPECT_EQ(audit[0].after, QStringLiteral("X1"));
    // The filter is emptied between queries, because fields left set would narrow the next one
    // too.
    f = {};
    f.ztbh = 1002;
    ASSERT_TRUE(engine->listAudit(f, &audit, &e));
    EXPECT_GT(audit.size(), 1);
    // The comma belongs to the test: it ends the number, so a key of 10021 would not pass for
    // 1002.
    for (const auto &r : audit)
        EXPECT_TRUE(r.key.startsWith(QStringLiteral("L_ZTBH=1002,"))) << r.key.toStdString();
    f = {};
    // The number begins 1001 and 1002, whose records are in the trail, so a filter that compared
    // just the start of the key would return rows here.
    f.ztbh = 100;  // a prefix of no number in the trail
    ASSERT_TRUE(engine->listAudit(f, &audit, &e));
    EXPECT_EQ(audit.size(), 0);
    f = {};
    // The date lies beyond any record, so the list must be empty and still be a success.
    f.since = QStringLiteral("2999-01-01");
    ASSERT_TRUE(engine->listAudit(f, &audit, &e));
    EXPECT_EQ(audit.size(), 0);
    f = {};
    f.limit = 3;
    ASSERT_TRUE(engine->listAudit(f, &audit, &e));
    EXPECT_EQ(audit.size(), 3);
    EXPECT_TRUE(engine->knownFormNames().contains(QStringLiteral("FrmXSSKM")));
}

TEST_P(EngineTest, ParameterDocumentWithTwoValuesForOneNameIsMalformed)
{
    seed();
    struct Case {
        const char *what;
        QByteArray xml;
        int code;
        const char *text;  // part of the error, empty when none
    };
    // Repeating an attribute is refused even when both values are the same, as in the second case.
    // After the root a comment may follow but a second element may not, whatever its name.
    const std::vector<Case> cases = {
        {"duplicate attribute", R"(<param FundID="1001" FundID="1004"/>)", err::Malformed, "重复"},
        {"duplicate after others", R"(<param ywlb="1" FundID="1001" x="2" FundID="1001"/>)", err::Malformed, "FundID"},
        {"second root", R"(<param FundID="1001"/><param FundID="1004"/>)", err::Malformed, "根元素"},
        {"second root of another name", R"(<param FundID="1001"/><Params FundID="1004"/>)", err::Malformed, "Params"},
        {"comment after the root", R"(<param FundID="1001"/><!-- note -->)", 0, ""},
        {"one root", R"(<Params FundID="1001"/>)", 0, ""},
    };
    for (const Case &c : cases) {
        const CallResult r = call("admin", "XSSKM_List", c.xml);
        // A code of 0 in the table marks a document that must be accepted. The list then answers
        // with its row count, so the result is checked for being above zero and not for equality.
        if (c.code == 0) {
            EXPECT_GT(r.code, 0) << c.what << ": " << r.error.toStdString();
        } else {
            EXPECT_EQ(r.code, c.code) << c.what;
            EXPECT_TRUE(r.error.contains(s(c.text))) << c.what << ": " << r.error.toStdString();
        }
    }
    // Many distinct attributes stay cheap and accepted.
    QByteArray many = "<param FundID=\"1001\"";
    // The names a0 to a99999 all differ, so none may be refused. Comparing each attribute with
    // each other one would take about five billion steps, so a check of that kind would make this
    // test very slow.
    for (int i = 0; i < 100000; ++i)
        many += " a" + QByteArray::number(i) + "=\"1\"";
    many += "/>";
    EXPECT_GT(call("admin", "XSSKM_List", many).code, 0);
}

// Calls methods that do not exist and looks at the error text, which repeats the name. Each
// character is checked by its Unicode category, so control characters such as ESC, CR, LF and tab
// as well as invisible format characters must have been taken out.
TEST_P(EngineTest, UnknownMethodNamesAreEchoedWithoutControlCharacters)
{
    seed();
    // The last name starts with U+202E, which reverses the direction of the text after it. Its
    // literal is split in two because the "e" of "exe" is a hex digit and would otherwise be read
    // as part of the escape.
    for (const char *name : {"X\x1b[2J", "Evil\r\nX-Header: 1", "tab\tname", "\xe2\x80\xae" "exe.txt"}) {
        const CallResult r = engine->call(QStringLiteral("admin"), QString::fromUtf8(name), QByteArray());
        EXPECT_EQ(r.code, err::UnknownMethod);
        for (const QChar c : r.error)
            EXPECT_FALSE(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) << name;
        // The fixed opening must still be there, so an empty or replaced message does not pass the
        // loop above by having nothing to check.
        EXPECT_TRUE(r.error.startsWith(s("未知的业务方法『"))) << r.error.toStdString();
    }
}

// Pages of one table overwritten with garbage, as a failing disk leaves
// them: every read of it is a database error, never "no such user", "no
// right" or "no rows".
TEST_P(EngineTest, StorageFaultsAreNotRefusals)
{
    if (m_backend->isPg())
        GTEST_SKIP() << "damages a SQLite file";
    seed();
    // Drops the first seven characters of the backend's URL and takes the rest as the file's path,
    // so it depends on the length of that prefix.
    const QString path = m_backend->url().mid(7);
    struct Case {
        const char *table;
        const char *method;
        QByteArray xml;
    };
    // Each table is paired with a call by admin that has to read it; on the undamaged seed these
    // tables would supply the user, the rights or the account set.
    const std::vector<Case> cases = {
        {"kt_user", "XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1001"}})},
        {"kt_book_right", "XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1001"}})},
        {"kt_account_set", "XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "1"}})},
        {"kt_form_right", "GetFormGrant", doc({{"FormName", "FrmXSSKM"}})},
    };
    // One copy of the seeded file per case, taken once the last connection
    // has written the log back into it.
    engine.reset();
    ASSERT_TRUE(QFile::copy(path, path + QStringLiteral(".clean")));
    for (const Case &c : cases) {
        // The connection has to be closed before its file is replaced.
        engine.reset();
        QFile::remove(path);
        // The log and shared-memory files belong to the previous round's database. Left in place,
        // SQLite could apply that log to the fresh copy.
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        // QFile::copy does not overwrite, so it depends on the removal above.
        ASSERT_TRUE(QFile::copy(path + QStringLiteral(".clean"), path));
        {
            QString e;
            auto probe = Engine::open(m_backend->url(), &e);
            ASSERT_TRUE(probe) << e.toStdString();
            // Lists the root pages of the table and of its indexes, which sqlite_master files
            // under the same tbl_name, as text such as "5,6". Indexes are included because a
            // lookup may go through one without touching the table first.
            const QStringList pages =
                kt::engine::EngineTestAccess::queryScalar(*probe, QStringLiteral("SELECT group_concat(rootpage) FROM sqlite_master WHERE tbl_name = '%1'")
                                       .arg(QLatin1String(c.table)))
                    .split(QLatin1Char(','));
            const qint64 pageSize = kt::engine::EngineTestAccess::queryScalar(*probe, QStringLiteral("PRAGMA page_size")).toLongLong();
            // Closed before the file is written to directly, so no connection holds the old pages
            // or a log.
            probe.reset();
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            for (const QString &p : pages) {
                // Page 1 holds the file header and the schema; with that damaged the engine could
                // not open at all. Text that is not a number converts to 0 and is caught here too.
                ASSERT_GT(p.toLongLong(), 1) << c.table;
                // SQLite numbers its pages from 1, so with pages of 4096 bytes page 5 starts at
                // offset 16384.
                f.seek((p.toLongLong() - 1) * pageSize);
                f.write(QByteArray(int(pageSize), char(0xEE)));
            }
        }
        // Opening must still succeed: the damage lies in one table's pages and comes to light when
        // the call reads them. The file object has gone out of scope by now, so the garbage is on
        // disk.
        engine = open();
        ASSERT_TRUE(engine);
        const CallResult r = call("admin", c.method, c.xml);
        EXPECT_EQ(r.code, err::Failed) << c.table << ": " << r.code << " " << r.error.toStdString();
        // The password check reads the same table, and it must report the fault as such and not as
        // a wrong password.
        if (QLatin1String(c.table) == QLatin1String("kt_user")) {
            EXPECT_EQ(engine->checkPassword(QStringLiteral("admin"), QStringLiteral("demo-admin")).status,
                      PasswordCheck::StorageError);
        }
    }
}

}  // namespace kt::test
