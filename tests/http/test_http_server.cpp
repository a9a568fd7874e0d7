// ktbe-server over HTTP: login, every method through HttpTransport and
// BussinessMethod against the embedded engine, rights refusals, the error
// statuses, limits, concurrency and the password-guessing pause.

#include "HttpTestSupport.h"

#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/EmbeddedTransport.h"
#include "libraries/ktbeLib/KtbeClient.h"

#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace kt::httptest;
namespace err = kt::engine::err;

namespace {

// One call of the comparison run. The document is kept as raw bytes, so a broken one can be a step
// as well, and user points at a string literal, so a Step must not be given a pointer into a
// temporary string.
struct Step {
    const char *user;
    QString method;
    QByteArray xml;
};

// The same calls for every transport, in order: reads, refusals, writes
// (which change the data the later reads see), for three users with
// different rights.
std::vector<Step> callSequence()
{
    // Gives 105 steps: three times 24 reads and refusals, then three times 11 steps around the
    // writes. The expected answers are written down nowhere; expectSame() takes them from the
    // embedded engine, so a step may be added here without saying what it should return.
    std::vector<Step> s;
    auto add = [&](const char *u, const char *m, QByteArray x) { s.push_back({u, QString::fromLatin1(m), std::move(x)}); };
    // Every user's reads come before the first write, so these 72 steps see the seeded data
    // whoever asks. Differences between the users' answers then come from their rights and not
    // from earlier steps.
    for (const char *u : {"admin", "clerk", "viewer"}) {
        add(u, "XSSKM_List", doc({{"FundID", "1001"}, {"ywlb", "0"}}));
        add(u, "XSSKM_List", doc({{"FundID", "-1"}, {"ywlb", "0"}}));
        add(u, "XSSKM_List", doc({{"FundID", "1004"}, {"ywlb", "0"}}));
        add(u, "XSSKM_List", doc({{"FundID", "2001"}, {"ywlb", "0"}}));
        add(u, "XSSKM_List", doc({{"FundID", "abc"}}));
        add(u, "XSSKM_List", doc({{"ywlb", "0"}}));
        add(u, "XSSKM_List", doc({{"FundID", "9999"}}));
        add(u, "XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1001"}}));
        add(u, "XSSKM_Item", doc({{"JGID", "999"}, {"FundID", "1001"}}));
        add(u, "XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1004"}}, "Params"));
        add(u, "XSSKM_Get_TaXssList", doc({}));
        add(u, "GetZTMC_List_Trade", doc({{"ZTBH", "1001"}}));
        add(u, "GetZTMC_List_Trade", doc({{"ZTBH", "9999"}}));
        add(u, "GetDictionary", doc({{"Name", "管理账套"}}));
        add(u, "GetDictionary", doc({{"Name", "管理账套+侧袋账套"}}));
        add(u, "GetDictionary", doc({{"Name", "用户列表"}}));
        add(u, "GetDictionary", doc({{"Name", "没有的字典"}}));
        add(u, "GetBookGrantList", doc({{"BookType", "管理账套+侧袋账套"}}));
        add(u, "GetBookGrantList", doc({}));
        add(u, "GetFormGrant", doc({{"FormName", "FrmXSSKM"}}));
        add(u, "GetDatabaseDate", doc({}));
        add(u, "NoSuchMethod", doc({}));
        // Two documents that are not acceptable XML: one with a document type, one that ends
        // before its element is closed. They are written out by hand, because doc() builds whole
        // documents.
        add(u, "XSSKM_List", "<!DOCTYPE param><param FundID=\"1001\"/>");
        add(u, "XSSKM_List", "<param FundID=\"1001\"");
    }
    // The users come in the opposite order to the reads, so viewer goes on with the connection of
    // its reads, and each later user's writes meet whatever the users before have changed.
    for (const char *u : {"viewer", "clerk", "admin"}) {
        // The length of the login makes the code: viewer gives 22416, while clerk and admin, both
        // of five letters, give 22415. The edits below append a digit, so viewer's first edit
        // sends 224169 and the second 224168.
        const QString code = QStringLiteral("2241%1").arg(QString::fromLatin1(u).size());
        add(u, "XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "005"}, {"KMBM", code}}));
        add(u, "XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "220301"}}));
        add(u, "XSSKM_Add", doc({{"FundID", "1002"}, {"JGID", "004"}, {"KMBM", QString(33, QLatin1Char('9'))}}));
        add(u, "XSSKM_Add", doc({{"FundID", "1002"}, {"JGID", "004"}, {"KMBM", ""}}));
        add(u, "XSSKM_Add", doc({{"FundID", "1002"}, {"JGID", "XYZ"}, {"KMBM", "1"}}));
        add(u, "XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", code + "9"}}));
        add(u, "XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "002"}, {"KMBM", code + "8"}}));
        add(u, "XSSKM_Del", doc({{"JGID", "002"}, {"FundID", "1001"}}));
        // The same delete twice in a row: if the first one removes the subject, the second has to
        // answer for a subject that is gone, and the transports must agree on that too.
        add(u, "XSSKM_Del", doc({{"JGID", "003"}, {"FundID", "1003"}}));
        add(u, "XSSKM_Del", doc({{"JGID", "003"}, {"FundID", "1003"}}));
        // Lists the data after each user's writes. A write that returned the same code on two
        // transports but stored something different shows up in this answer's document.
        add(u, "XSSKM_List", doc({{"FundID", "-1"}, {"ywlb", "0"}}));
    }
    return s;
}

// What came back from one step, in a form that is the same for a transport's CallResult and for
// BussinessMethod's result arguments, so that expectSame() can compare either with the embedded
// engine.
struct Answer {
    int code = 0;
    QByteArray xml;
    QString error;
};

// Logs one user in with their demo password over the transport under test;
// null with *error set when that fails.
using Connect = std::function<std::unique_ptr<kt::be::Transport>(const QString &user, QString *error)>;

// The steps in order over any transport, one connection per user, opened at
// that user's first step and kept for the rest.
std::vector<Answer> runSteps(const std::vector<Step> &steps, const Connect &connect)
{
    std::vector<Answer> out;
    // Keyed by std::string and not by the step's const char pointer, so that users are matched by
    // their text and not by the address of a literal. The map owns the transports and releases
    // them when the run returns.
    std::map<std::string, std::unique_ptr<kt::be::Transport>> ts;
    for (const Step &s : steps) {
        // A reference into the map: the first lookup for a user creates an empty pointer, and the
        // assignment below fills that slot, so later steps of the user find the open connection.
        auto &t = ts[s.user];
        if (!t) {
            QString e;
            t = connect(QString::fromLatin1(s.user), &e);
            // EXPECT and not ASSERT, since an ASSERT leaves with a plain return and does not
            // compile in a function that returns a value. The check after it does the leaving.
            EXPECT_TRUE(t) << e.toStdString();
            // The answers collected so far are returned. The short list then differs in length
            // from a complete one, which expectSame() reports before it compares any step.
            if (!t)
                return out;
        }
        const CallResult r = t->call(s.method, s.xml);
        out.push_back({r.code, r.xml, r.error});
    }
    return out;
}

// The embedded engine on the SQLite file of db.
Connect embeddedOn(const TestDatabase &db)
{
    // Holds db by reference, so the database object must outlive the returned function. The tests
    // here pass a database on which they have not called initAndSeed() themselves.
    return [&db](const QString &user, QString *error) -> std::unique_ptr<kt::be::Transport> {
        return kt::be::EmbeddedTransport::open(db.sqlitePath(), user, demoPassword(user), error);
    };
}

// HTTP to the running server srv.
Connect httpTo(ServerProcess &srv)
{
    // Holds the server by reference, so the server must still exist and be running when runSteps()
    // first meets a user.
    return [&srv](const QString &user, QString *error) -> std::unique_ptr<kt::be::Transport> {
        return srv.connect(user, demoPassword(user), error);
    };
}

// Compares two runs step by step, with want as the reference. It expects one answer per step in
// want, at the same index.
void expectSame(const std::vector<Step> &steps, const std::vector<Answer> &want, const std::vector<Answer> &got,
                const char *what)
{
    // An ASSERT returns from this function only: the calling test goes on with its next
    // comparison. Without equal lengths the indexes below would not belong to the same step.
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        // Names the step in each failure message, as there are 105 of them and the codes alone say
        // little. The document is cut at 120 bytes to keep the message short.
        SCOPED_TRACE(std::string(what) + " step " + std::to_string(i) + ": " + steps[i].user + " "
                     + steps[i].method.toStdString() + " " + steps[i].xml.left(120).toStdString());
        EXPECT_EQ(want[i].code, got[i].code) << got[i].error.toStdString();
        EXPECT_EQ(want[i].error, got[i].error);
        // Skipped only after the code and the error text have been compared, so GetDatabaseDate
        // must still succeed or fail alike on both sides.
        if (steps[i].method == QLatin1String("GetDatabaseDate"))
            continue;  // the time of day moves on
        EXPECT_EQ(want[i].xml, got[i].xml);
    }
}

}  // namespace

// Covers logging in through the client and through raw requests, then reads the server's log for
// what must and must not be in it. The server is therefore started without --quiet.
TEST(HttpServer, LoginAcceptsTheRightPasswordAndRefusesOthers)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url())) << srv.log().toStdString();

    QString error;
    auto ok = srv.connect(QStringLiteral("clerk"), demoPassword(QStringLiteral("clerk")), &error);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(ok->user(), QStringLiteral("clerk"));
    EXPECT_GE(ok->call(QStringLiteral("XSSKM_List"), doc({{"FundID", "1001"}})).code, 0);

    // A wrong password, an empty one, an unknown login with a password that is valid for somebody
    // else, and a login in another letter case. All four must give the same text, so the answer
    // does not tell whether the login exists.
    for (const auto &[user, password] : std::vector<std::pair<QString, QString>>{
             {"clerk", "wrong"}, {"clerk", ""}, {"nobody", "demo-clerk"}, {"Clerk", "demo-clerk"}}) {
        auto bad = srv.connect(user, password, &error);
        EXPECT_FALSE(bad) << user.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("用户名或密码错误"))) << error.toStdString();
    }

    // Raw: the token is 64 hex digits; a form without user is a bad request.
    int status = 0;
    const std::string token = rawLogin(srv.port(), "viewer", "demo-viewer", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::post, "/login", "password=x", {}, "application/x-www-form-urlencoded").status, 400);
    // A password with form escapes.
    QString out;
    // In a form, & separates fields, = ends a name and + stands for a space, so this password
    // arrives whole only if the client escapes it and the server undoes that. The newline ends the
    // input and is not part of the password, as the login below goes without it.
    ASSERT_EQ(runAdmin({"user", "add", "zhang", "--name", "张三", "--db", db.url()}, "p&ss=w+rd 密码\n", &out), 0)
        << out.toStdString();
    auto zhang = srv.connect(QStringLiteral("zhang"), QStringLiteral("p&ss=w+rd 密码"), &error);
    EXPECT_TRUE(zhang) << error.toStdString();

    // The password never reaches the log.
    srv.stop();
    EXPECT_FALSE(srv.log().contains(QStringLiteral("demo-clerk")));
    // The token is checked as well as the password, because whoever holds it can make calls in
    // that session without a password.
    EXPECT_FALSE(srv.log().contains(QString::fromStdString(token)));
    // Shows that the log does record requests. Without this, an empty log would satisfy the two
    // checks above.
    EXPECT_TRUE(srv.log().contains(QStringLiteral("POST /bm/XSSKM_List user=clerk status=200")));
}

// Runs one sequence of calls three ways, through the embedded engine, HttpTransport and
// BussinessMethod, and requires the same codes, texts and documents from each.
TEST(HttpServer, EveryMethodAnswersAsTheEmbeddedEngine)
{
    // One database for each way, since the sequence writes: on a shared one, the second run would
    // find the subjects that the first had already added, edited or deleted.
    TestDatabase embeddedDb, httpDb, clientDb;
    ASSERT_TRUE(httpDb.initAndSeed());
    ASSERT_TRUE(clientDb.initAndSeed());
    ServerProcess viaTransport, viaClient;
    ASSERT_TRUE(viaTransport.start(httpDb.url()));
    ASSERT_TRUE(viaClient.start(clientDb.url()));
    const std::vector<Step> steps = callSequence();

    // The embedded engine on a file of its own with the same seed.
    std::vector<Answer> embedded = runSteps(steps, embeddedOn(embeddedDb));
    // This statement also declares client, the list that the block below fills by hand, because
    // BussinessMethod is not a Transport and cannot go through runSteps().
    std::vector<Answer> http = runSteps(steps, httpTo(viaTransport)), client;
    {
        // BussinessMethod on the client connection, both overloads in turn.
        std::string current;
        // Counts over all users, and its parity picks the overload. A user has 24 read steps, an
        // even number, so a given read uses the same overload for all three; the 11 write steps
        // are odd in number, so a given write changes overload from one user to the next.
        int n = 0;
        for (const Step &s : steps) {
            // BussinessMethod takes no connection argument, so there is one current connection and
            // it must be changed with the user. The order of the sequence makes that five
            // connects: admin, clerk, viewer for both its parts, then clerk and admin again.
            if (current != s.user) {
                QString e;
                ASSERT_TRUE(ktbeConnect(viaClient.address(), QString::fromLatin1(s.user),
                                        demoPassword(QString::fromLatin1(s.user)), &e))
                    << e.toStdString();
                current = s.user;
            }
            kt::Variant result;
            Answer a;
            if (n++ % 2 == 0) {
                QString errorText;
                a.code = BussinessMethod(s.method, QString::fromUtf8(s.xml), result, errorText);
                a.error = errorText;
            } else {
                // The byte overload: method, document and error text are all UTF-8 here, so the
                // text is decoded before it is compared with the engine's QString.
                QByteArray errorText;
                a.code = BussinessMethod(s.method.toUtf8(), s.xml, result, errorText);
                a.error = QString::fromUtf8(errorText);
            }
            // A refusal must leave result empty. The answer's document then stays empty too, and
            // expectSame() requires the same of the embedded engine's refusals.
            if (a.code >= 0)
                a.xml = result.toString().toUtf8();
            else
                EXPECT_TRUE(result.isEmpty());
            client.push_back(a);
        }
        // Ends the shared connection while its server is still running, so that nothing after this
        // block works through it by accident.
        ktbeDisconnect();
    }
    expectSame(steps, embedded, http, "HttpTransport");
    expectSame(steps, embedded, client, "BussinessMethod");

    // The sequence is not trivial: refusals and successes both occur.
    int refusedRights = 0, succeeded = 0;
    // Counted on the embedded run only, which is enough once the comparisons above have shown the
    // other two to be equal. If a change to the seed or the rights made nearly every step fail,
    // the runs would still agree, and these counts would tell.
    for (const Answer &a : embedded) {
        refusedRights += a.code == err::NoRight;
        succeeded += a.code >= 0;
    }
    EXPECT_GT(refusedRights, 2);
    EXPECT_GT(succeeded, 20);
}

// The same comparison across two database systems: SQLite behind the embedded engine, PostgreSQL
// behind the server. Error texts are compared as well, so a database's own wording must not show
// through in them.
TEST(HttpServer, PostgresServerAnswersAsTheEmbeddedEngine)
{
    // Comes before the databases are made, so that without a PostgreSQL server the test is skipped
    // and does not fail while setting up.
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL not set: PostgreSQL tests skipped";
    TestDatabase embeddedDb, pgDb(true);
    ASSERT_TRUE(pgDb.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(pgDb.url(), {"--quiet"}));
    const std::vector<Step> steps = callSequence();
    // The two runs are arguments of one call, so either may run first. That does not matter, as
    // each has a database of its own.
    expectSame(steps, runSteps(steps, embeddedOn(embeddedDb)), runSteps(steps, httpTo(srv)), "PostgreSQL over HTTP");
}

// Sends refused calls straight to the server, with no client program in between that might hide or
// disable them, and then checks that the data stayed as it was and that permitted calls still
// work.
TEST(HttpServer, RightsAreCheckedOnTheServer)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url()));
    auto clerk = srv.connect("clerk", "demo-clerk");
    auto viewer = srv.connect("viewer", "demo-viewer");
    auto admin = srv.connect("admin", "demo-admin");
    ASSERT_TRUE(clerk && viewer && admin);
    const QByteArray item = doc({{"JGID", "002"}, {"FundID", "1001"}});
    // Subject 002 in 1001 is the one that the refused delete and the first refused edit aim at.
    // Its whole document is kept, to be compared after the refusals.
    const QByteArray before = admin->call("XSSKM_Item", item).xml;

    struct Case {
        // A borrowed pointer: the three clients above own the transports and live until the end of
        // the test.
        kt::be::HttpTransport *who;
        const char *method;
        QByteArray xml;
        int code;
    };
    // A book the clerk cannot see gives the same NoRight as a call the user may not make, for
    // writes and for the history. The last case is not about rights: an empty view name is refused
    // as a bad parameter.
    const std::vector<Case> cases = {
        {clerk.get(), "XSSKM_Del", doc({{"JGID", "002"}, {"FundID", "1001"}}), err::NoRight},    // edit, no delete
        {viewer.get(), "XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "002"}, {"KMBM", "1"}}), err::NoRight},
        {viewer.get(), "XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "005"}, {"KMBM", "1"}}), err::NoRight},
        {clerk.get(), "XSSKM_Edit", doc({{"FundID", "1004"}, {"JGID", "001"}, {"KMBM", "1"}}), err::NoRight},  // invisible
        {clerk.get(), "XSSKM_History", doc({{"JGID", "001"}, {"FundID", "1004"}}), err::NoRight},            // invisible
        {clerk.get(), "XSSKM_History", doc({{"FundID", "1004"}, {"Deleted", "1"}}), err::NoRight},
        {viewer.get(), "UserListView", doc({{"ViewName", ""}}), err::BadParameter},
    };
    for (const Case &c : cases) {
        const CallResult r = c.who->call(c.method, c.xml);
        EXPECT_EQ(r.code, c.code) << c.method << " " << r.error.toStdString();
        EXPECT_FALSE(r.error.isEmpty());
    }
    EXPECT_EQ(admin->call("XSSKM_Item", item).xml, before);
    // What the clerk may do still works.
    EXPECT_GE(clerk->call("XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "002"}, {"KMBM", "22030299"}})).code, 0);
    // The count depends on the clerk's edit just above having run. It also shows that the refused
    // edit and delete of the same subject left no entry in its history.
    EXPECT_EQ(viewer->call("XSSKM_History", doc({{"JGID", "002"}, {"FundID", "1001"}})).code, 2);  // seed, the edit
    // Each user's own views over HTTP: the viewer's save is not the clerk's.
    EXPECT_EQ(viewer->call("UserListView", doc({{"ViewName", "L"}, {"Layout", "{\"v\":1}"}})).code, 1);
    // The same method with and without a Layout: the document that has one saves the view, and
    // this one reads it back and finds one. The clerk asks for the same name and finds none.
    EXPECT_EQ(viewer->call("UserListView", doc({{"ViewName", "L"}})).code, 1);
    EXPECT_EQ(clerk->call("UserListView", doc({{"ViewName", "L"}})).code, 0);
}

// Checks the HTTP status together with the X-Kt-Result header for each kind of refusal, first with
// raw requests and then through the client, which has to turn them back into codes.
TEST(HttpServer, ErrorStatuses)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url()));
    const int port = srv.port();
    const std::string token = rawLogin(port, "admin", "demo-admin");
    ASSERT_FALSE(token.empty());
    const std::string list = doc({{"FundID", "1001"}}).toStdString();
    // 0xC3 opens a two-byte character and needs a byte from 0x80 to 0xBF after it, but 0x28 is a
    // plain bracket; 0xFF does not occur in UTF-8 at all. The string is built by hand so that
    // these bytes reach the server unchanged.
    std::string invalidUtf8 = "<param FundID=\"1001\" ywlb=\"\xC3\x28\xFF\"/>";

    struct Case {
        const char *name;
        bhttp::verb verb;
        std::string target;
        std::string body;
        std::string token;
        int status;
        const char *result;  // X-Kt-Result, "" when absent
    };
    // The 10 of the plain call is the number of entries the seed gives for 1001, so it changes
    // with the seed. The forged token has the right length and only hex digits, so its shape
    // cannot give it away. The large body is 1048577 bytes, one more than 1 MiB. An unknown method
    // carries a result code, while a wrong verb or path carries none.
    const std::vector<Case> cases = {
        {"health", bhttp::verb::get, "/health", "", "", 200, ""},
        {"call", bhttp::verb::post, "/bm/XSSKM_List", list, token, 200, "10"},
        {"no token", bhttp::verb::post, "/bm/XSSKM_List", list, "", 401, "-2"},
        {"forged token", bhttp::verb::post, "/bm/XSSKM_List", list, std::string(64, 'a'), 401, "-2"},
        {"unknown method", bhttp::verb::post, "/bm/XSSKM_Nope", list, token, 404, "-7"},
        {"too large", bhttp::verb::post, "/bm/XSSKM_List", std::string(1024 * 1024 + 1, ' '), token, 413, "-4"},
        {"doctype", bhttp::verb::post, "/bm/XSSKM_List", "<!DOCTYPE param [<!ENTITY a \"b\">]><param FundID=\"&a;\"/>", token, 400, "-8"},
        {"invalid utf-8", bhttp::verb::post, "/bm/XSSKM_List", invalidUtf8, token, 400, "-8"},
        {"not xml", bhttp::verb::post, "/bm/XSSKM_List", "FundID=1001", token, 400, "-8"},
        {"get on a method", bhttp::verb::get, "/bm/XSSKM_List", "", token, 405, ""},
        {"unknown path", bhttp::verb::get, "/nothing", "", "", 404, ""},
    };
    for (const Case &c : cases) {
        const RawAnswer a = rawRequest(port, c.verb, c.target, c.body, c.token);
        EXPECT_EQ(a.status, c.status) << c.name << " " << a.error;
        EXPECT_EQ(a.result, c.result) << c.name;
        if (c.status != 200) {
            EXPECT_FALSE(a.body.empty()) << c.name;
        }
    }
    // The client turns the statuses into the engine's codes.
    auto t = srv.connect("admin", "demo-admin");
    ASSERT_TRUE(t);
    // The status 413 must come out of the client as BadParameter and the 400 below as Malformed,
    // the codes that a caller of the embedded engine would know.
    EXPECT_EQ(t->call("XSSKM_List", QByteArray(1024 * 1024 + 1, ' ')).code, err::BadParameter);
    const CallResult bad = t->call("XSSKM_List", QByteArray::fromStdString(invalidUtf8));
    EXPECT_EQ(bad.code, err::Malformed);
    EXPECT_FALSE(bad.error.isEmpty());
    EXPECT_GE(t->call("XSSKM_List", QByteArray::fromStdString(list)).code, 0);  // still usable
}

// Compares the whole body of each refusal and not a part of it, so a change to one of these texts
// on the server has to be made here too.
TEST(HttpServer, LoginRefusalsAsDocumented)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url()));
    struct Case {
        const char *name;
        std::string form;
        int status;
        const char *body;
    };
    // The escaped blanks decode to two spaces and count as no user, and so does a login of 129
    // characters. The 20000-byte form is far below the 1 MiB that a method call may send, so a
    // login has a smaller limit of its own. Only the last case gets as far as a password check,
    // which keeps this test clear of the guessing pause.
    const std::vector<Case> cases = {
        {"empty user", "user=&password=x", 400, "请输入用户名"},
        {"blank user", "user=%20%20&password=x", 400, "请输入用户名"},
        {"user too long", "user=" + std::string(129, 'u') + "&password=x", 400, "请输入用户名"},
        {"no fields", "name=admin", 400, "登录请求格式错误：需要表单字段 user 和 password"},
        {"over the login limit", "user=admin&password=" + std::string(20000, 'p'), 413, "登录请求过大"},
        // Larger than any body the server reads: refused on its head.
        {"over every limit", "user=admin&password=" + std::string(17 * 1024 * 1024, 'p'), 413, "登录请求过大"},
        {"wrong password", "user=admin&password=wrong", 401, "用户名或密码错误"},
    };
    for (const Case &c : cases) {
        const RawAnswer a = rawRequest(srv.port(), bhttp::verb::post, "/login", c.form, {},
                                       "application/x-www-form-urlencoded");
        EXPECT_EQ(a.status, c.status) << c.name << " " << a.error;
        EXPECT_EQ(QString::fromStdString(a.body), QString::fromUtf8(c.body)) << c.name;
    }
    // Sent without a token and without a body, so /ready has to answer a caller that has not
    // logged in.
    const RawAnswer ready = rawRequest(srv.port(), bhttp::verb::get, "/ready", {}, {}, "");
    EXPECT_EQ(ready.status, 200) << ready.body;
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::post, "/ready", "", {}).status, 405);
}

// Makes a known number of requests and then expects exact totals. A request added before the
// metrics are read changes the numbers in the list below.
TEST(HttpServer, MetricsAnswerTheOperatorsFirstQuestions)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--metrics-from", "127.0.0.5", "--metrics-from", "10.0.0.0/8"}));
    const int port = srv.port();
    const std::string token = rawLogin(port, "admin", "demo-admin");
    ASSERT_FALSE(token.empty());
    const std::string list = doc({{"FundID", "1001"}}).toStdString();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(rawRequest(port, bhttp::verb::post, "/bm/XSSKM_List", list, token).status, 200);
    EXPECT_EQ(rawRequest(port, bhttp::verb::post, "/bm/XSSKM_List", list, std::string(64, 'a')).status, 401);
    const std::vector<std::pair<std::string, std::string>> key{{"Idempotency-Key", "m1e2d3c4b5a69788796a5b4c3d2e1f0"}};
    const std::string edit = doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "2203M"}}).toStdString();
    // The same edit under the same key twice: both answer 1, but the second is a repeat, which the
    // replay counter below shows as 1.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(rawRequest(port, bhttp::verb::post, "/bm/XSSKM_Edit", edit, token, "application/xml; charset=utf-8",
                             std::chrono::seconds(20), {}, key)
                      .result,
                  "1");

    // Only from the addresses named.
    EXPECT_EQ(rawRequest(port, bhttp::verb::get, "/metrics", {}, {}, "").status, 403);
    const RawAnswer m =
        rawRequest(port, bhttp::verb::get, "/metrics", {}, {}, "", std::chrono::seconds(20), "127.0.0.5");
    ASSERT_EQ(m.status, 200) << m.body;
    // Status 200 on /bm is 5, from three lists and two edits. The list with the forged token
    // counts as a 401 but not in the duration of XSSKM_List, which stays at 3; the repeated edit
    // is timed, giving 2. The newline at the end of an entry keeps a 5 from matching 50. The body
    // budget has no number, as its value is not fixed here.
    for (const char *expected : {
             "kt_http_requests_total{route=\"/login\",status=\"200\"} 1\n",
             "kt_http_requests_total{route=\"/bm\",status=\"200\"} 5\n",
             "kt_http_requests_total{route=\"/bm\",status=\"401\"} 1\n",
             "kt_http_requests_total{route=\"/metrics\",status=\"403\"} 1\n",
             "# TYPE kt_call_duration_seconds histogram\n",
             "kt_call_duration_seconds_count{method=\"XSSKM_List\"} 3\n",
             "kt_call_duration_seconds_bucket{method=\"XSSKM_List\",le=\"+Inf\"} 3\n",
             "kt_call_duration_seconds_count{method=\"XSSKM_Edit\"} 2\n",
             "kt_sessions_cached 1\n",
             "kt_worker_queue_depth 0\n",
             "kt_body_budget_bytes_in_use ",
             "kt_database_errors_total 0\n",
             "kt_idempotent_replays_total 1\n",
         })
        EXPECT_NE(m.body.find(expected), std::string::npos) << expected << "\n" << m.body;
    EXPECT_EQ(m.body.find("kt_call_duration_seconds_count{method=\"XSSKM_Del\"}"), std::string::npos)
        << "methods never called are left out";
    // The word is neither an address nor a network, so serve must end with 2 and not start with a
    // list that means something else.
    EXPECT_EQ(runAdmin({"serve", "--db", db.url(), "--listen", "127.0.0.1:0", "--metrics-from", "everyone"}), 2);
}

// Four ways in which a client finds no server: nothing listening, an address of an unknown kind, a
// listener that stays silent, and a server that goes away after the login. Each must give a text
// that tells them apart.
TEST(HttpServer, ClientFailuresAreClearTexts)
{
    // Nobody listens: a port the system gave out and took back.
    int freePort = 0;
    {
        net::io_context ioc;
        // Port 0 lets the system choose a free port. The acceptor closes at the end of this block,
        // after which a connection to that port is refused.
        tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        freePort = a.local_endpoint().port();
    }
    QString error;
    auto none = kt::be::HttpTransport::connect(QStringLiteral("http://127.0.0.1:%1").arg(freePort), "admin", "x", {}, &error);
    EXPECT_FALSE(none);
    EXPECT_TRUE(error.contains(QStringLiteral("无法连接业务服务器"))) << error.toStdString();
    EXPECT_FALSE(kt::be::HttpTransport::connect(QStringLiteral("ftp://x"), "a", "b", {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("无法识别的服务器地址"))) << error.toStdString();

    // A listener that never answers: the call times out with a text.
    net::io_context ioc;
    // It listens but does not accept. The system still completes the connection by itself, so the
    // client gets through, sends its login and waits for an answer: this tests the wait for the
    // answer and not the one for the connection.
    tcp::acceptor silent(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    kt::be::HttpTransport::Options o;
    // Short limits, so that the test does not have to sit out the default ones.
    o.callTimeoutMs = 300;
    o.connectTimeoutMs = 300;
    auto mute = kt::be::HttpTransport::connect(QStringLiteral("http://127.0.0.1:%1").arg(silent.local_endpoint().port()),
                                               "admin", "x", o, &error);
    EXPECT_FALSE(mute);
    EXPECT_TRUE(error.contains(QStringLiteral("没有应答"))) << error.toStdString();

    // A server that stops under a connected client: a text, not an exception.
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url()));
    auto t = srv.connect("admin", "demo-admin");
    ASSERT_TRUE(t);
    EXPECT_EQ(srv.stop(), 0);
    const CallResult r = t->call("XSSKM_List", doc({{"FundID", "1001"}}));
    // The code comes from the client's own set, kt::be::err, and not from the engine's, because no
    // engine has answered.
    EXPECT_EQ(r.code, kt::be::err::Unreachable);
    EXPECT_TRUE(r.error.contains(QStringLiteral("业务服务器"))) << r.error.toStdString();
}

// With the server down nothing is sent: a read and a write both say that
// the server cannot be reached and what to do, in Chinese with the
// library's words only in parentheses, never that the outcome is unknown.
TEST(HttpServer, RefusedConnectionSaysNothingHappenedAndWhatToDo)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url()));
    auto t = srv.connect("admin", "demo-admin");
    ASSERT_TRUE(t);
    // Leaves an open connection behind, so the first call after the stop starts from one that the
    // server has closed, which is a different case from connecting afresh.
    ASSERT_GE(t->call("XSSKM_List", doc({{"FundID", "1001"}})).code, 0);  // a kept-alive connection
    EXPECT_EQ(srv.stop(), 0);
    // All three go through the same client, so the write follows a failed read and the last read
    // follows a failed write. Each must give the same clear refusal.
    const struct {
        const char *method;
        QByteArray xml;
    } calls[] = {
        {"XSSKM_List", doc({{"FundID", "1001"}})},
        {"XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "2203.01"}})},
        {"XSSKM_List", doc({{"FundID", "1001"}})},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.method);
        const CallResult r = t->call(QString::fromLatin1(c.method), c.xml);
        EXPECT_EQ(r.code, kt::be::err::Unreachable);
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("无法连接业务服务器"))) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QStringLiteral("请检查网络或服务器后重试"))) << r.error.toStdString();
        EXPECT_FALSE(r.error.contains(QStringLiteral("结果未知"))) << r.error.toStdString();
        // The words in parentheses are the system's own for a refused connection, so this check
        // depends on the platform's wording.
        EXPECT_TRUE(r.error.contains(QStringLiteral("（Connection refused）"))) << r.error.toStdString();
    }
}

TEST(HttpServer, SmallCallsUseNoDelay)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    auto t = srv.connect("admin", "demo-admin");
    ASSERT_TRUE(t);
    const QByteArray item = doc({{"JGID", "001"}, {"FundID", "1001"}});
    // One finished call first, so that there is a working connection whose option can be looked
    // at.
    ASSERT_GE(t->call("XSSKM_Item", item).code, 0);
    EXPECT_TRUE(t->noDelay());
    // Kept through later calls on the kept-alive connection. What Nagle's
    // delay would cost (about 40 ms an exchange) is a speed: bench_http
    // prints it as the latency of one client's small calls.
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(t->call("XSSKM_Item", item).code, 0);
    // Asked again after three more calls, so that a connection replaced on the way without the
    // option would be noticed.
    EXPECT_TRUE(t->noDelay());
}

namespace {

// Sends a request head and then `total` body bytes (or, chunked, chunks
// until the server closes), then reads whatever answer comes. Answers the
// status (0 when none) and the number of body bytes the server took.
int floodBody(int port, const std::string &token, bool chunked, size_t total, size_t *sentOut)
{
    net::io_context ioc;
    tcp::socket s(ioc);
    beast::error_code ec;
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(port)), ec);
    // Gives -1, which the caller does not accept as a status, and leaves *sentOut untouched, so
    // the caller must have set it beforehand.
    if (ec)
        return -1;
    std::string head = "POST /bm/XSSKM_List HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n";
    // With a Content-Length the server knows the full size from the head and can refuse at once. A
    // chunked request names no total, so there the server has to decide without one.
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(total) + "\r\n\r\n";
    net::write(s, net::buffer(head), ec);
    std::string piece(64 * 1024, 'A');
    std::string chunk;
    if (chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        // One chunk is its size in hex, the data and a line end: 65536 bytes are written as 10000,
        // and with the two line ends the chunk takes 65545 bytes. The empty chunk that would end
        // the body is not sent.
        chunk = size + piece + "\r\n";
    }
    size_t sent = 0;
    // Stop when the server stops reading (write error) or at the cap.
    timeval tv{2, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Counts what the system has taken for sending, so data still waiting in the socket buffers on
    // both sides is included, and the server may have read less. With plain pieces, 256 MiB would
    // take 4096 rounds.
    while (!ec && sent < total) {
        const std::string &b = chunked ? chunk : piece;
        sent += net::write(s, net::buffer(b), ec);
    }
    *sentOut = sent;
    // Read the answer, if any, with a deadline.
    beast::tcp_stream stream(std::move(s));
    beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    beast::error_code rec;
    // The deadline of a tcp_stream works for asynchronous operations only. This is why the answer
    // is read with async_read and a run of the context, although the sending above is blocking.
    stream.expires_after(std::chrono::seconds(5));
    bhttp::async_read(stream, buf, res, [&](beast::error_code e, std::size_t) { rec = e; });
    ioc.run();
    // A server that closes with unread data waiting can reset the connection, and its answer may
    // then be lost on the way. Such a read ends in an error and is reported as 0, which the test
    // accepts.
    return rec ? 0 : res.result_int();
}

}  // namespace

// Floods the server six times, three with a declared length and three chunked, and compares its
// memory before and after.
TEST(HttpServer, OversizedAndEndlessBodiesAreRefusedWithFlatMemory)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    const std::string token = rawLogin(srv.port(), "admin", "demo-admin");
    ASSERT_FALSE(token.empty());
    // Warm up the workers' connections so that they do not count below.
    for (int i = 0; i < 8; ++i)
        rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_List", doc({{"FundID", "1001"}}).toStdString(), token);
    // Taken after the login and eight calls, so that what the server sets up once for its work is
    // already in the figure.
    const long before = residentKiB(srv.pid());
    ASSERT_GT(before, 0);

    for (bool chunked : {false, true}) {
        for (int round = 0; round < 3; ++round) {
            size_t sent = 0;
            const int status = floodBody(srv.port(), token, chunked, 256u * 1024 * 1024, &sent);
            // The refusal arrives (a chunked body is not taken at all), or
            // the connection is cut; never the whole flood taken in.
            EXPECT_TRUE(status == (chunked ? 411 : 413) || status == 0) << status;
            // Half of the flood. The limit is wide because the count includes the socket buffers,
            // so it shows that the server stopped reading and not where exactly.
            EXPECT_LT(sent, 128u * 1024 * 1024) << (chunked ? "chunked" : "content-length");
        }
    }
    const long after = residentKiB(srv.pid());
    // 24 MiB for all six floods together, while a single one offers 256 MiB. A server that kept
    // even one body in memory would go past it.
    EXPECT_LT(after - before, 24 * 1024) << "VmRSS " << before << " -> " << after << " KiB";
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::get, "/health").status, 200);
}

// Sixty-four clients at once on four worker threads, each with a connection of its own, and not
// one call may fail.
TEST(HttpServer, SixtyFourConcurrentClients)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--threads", "4"}));
    constexpr int kClients = 64, kCalls = 15;
    std::atomic<int> failed{0}, done{0};
    // Sized before the threads start and written by each thread at its own index only, so it needs
    // no lock. It is read after the threads have been joined.
    std::vector<std::string> firstError(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs; the rest is shared by reference and outlives the joins below.
        threads.emplace_back([&, c] {
            const char *user = c % 3 == 0 ? "admin" : c % 3 == 1 ? "clerk" : "viewer";
            QString e;
            auto t = kt::be::HttpTransport::connect(srv.address(), user, demoPassword(user), {}, &e);
            // A client that cannot log in adds one failure, and its 15 calls are missing from the
            // total of 960 at the end.
            if (!t) {
                ++failed;
                firstError[c] = e.toStdString();
                return;
            }
            for (int i = 0; i < kCalls; ++i) {
                // Even calls fetch an item and odd ones a list, so small and larger answers are
                // under way at the same time.
                const CallResult r = i % 2 ? t->call("XSSKM_List", doc({{"FundID", "1001"}}))
                                           : t->call("XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1001"}}));
                if (r.code < 0) {
                    ++failed;
                    if (firstError[c].empty())
                        firstError[c] = r.error.toStdString();
                } else {
                    ++done;
                }
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    // Shows one message only: when something breaks, many clients are likely to report the same
    // text.
    for (const std::string &e : firstError)
        if (!e.empty()) {
            ADD_FAILURE() << e;
            break;
        }
    EXPECT_EQ(done.load(), kClients * kCalls);
}

// Sends documents made to exhaust the parser or to slip SQL into a statement. Each must be
// answered in a bounded size, and the data may differ afterwards by one subject at most.
TEST(HttpServer, HostileDocuments)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    // A body limit large enough that the documents reach the engine.
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--body-limit", "32M"}));
    auto t = srv.connect("admin", "demo-admin");
    ASSERT_TRUE(t);
    const QByteArray listAll = doc({{"FundID", "-1"}, {"ywlb", "0"}});
    const CallResult before = t->call("XSSKM_List", listAll);
    ASSERT_GT(before.code, 0);

    QByteArray bomb = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    // Each entity is two of the one before, and the replace() turns the 0 of the first round into
    // nothing, so lol1 refers twice to plain lol. The attribute's lol9 therefore stands for 2 to
    // the 9th, or 512, copies: 1536 characters.
    for (int i = 1; i < 10; ++i)
        bomb += QByteArray("<!ENTITY lol") + QByteArray::number(i) + " \"" + QByteArray("&lol") + QByteArray::number(i - 1).replace("0", "") + ";"
                + QByteArray("&lol") + QByteArray::number(i - 1).replace("0", "") + ";\">";
    bomb += "]><param FundID=\"&lol9;\"/>";
    // One million elements inside each other, 7 million bytes in all. A reader that called itself
    // for each level would run out of stack.
    QByteArray nested;
    nested.reserve(8 * 1000 * 1000);
    for (int i = 0; i < 1000000; ++i)
        nested += "<a>";
    for (int i = 0; i < 1000000; ++i)
        nested += "</a>";
    const QByteArray huge = doc({{"FundID", "1001"}, {"JGID", QString(10 * 1000 * 1000, QLatin1Char('7'))}, {"KMBM", "1"}});

    struct Case {
        const char *name;
        const char *method;
        QByteArray xml;
        std::vector<int> codes;  // acceptable answers
    };
    // Where two codes are listed, either is a proper answer. Pasted into a statement, the delete's
    // institution would match all rows and comment out the rest, so NotFound shows that it was
    // taken as a value. The last code may be refused or stored, as long as it remains text.
    const std::vector<Case> cases = {
        {"entity bomb", "XSSKM_List", bomb, {err::Malformed}},
        {"nested elements", "XSSKM_List", nested, {err::Malformed, err::BadParameter}},
        {"10 MB attribute", "XSSKM_Add", huge, {err::BadParameter, err::NotFound}},
        {"invalid UTF-8", "XSSKM_Item", QByteArray("<param JGID=\"\xFF\xFE\" FundID=\"1001\"/>"), {err::Malformed}},
        {"SQL as institution", "XSSKM_Item", doc({{"JGID", "001' OR '1'='1"}, {"FundID", "1001"}}), {0, err::NotFound}},
        {"SQL in delete", "XSSKM_Del", doc({{"JGID", "001' OR 1=1 --"}, {"FundID", "1001"}}), {err::NotFound}},
        {"SQL in FundID", "XSSKM_List", doc({{"FundID", "1001 OR 1=1"}}), {err::BadParameter}},
        {"SQL as code", "XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "005"}, {"KMBM", "x'); DROP TABLE kt_subject; --"}}), {1, err::BadParameter}},
    };
    for (const Case &c : cases) {
        const CallResult r = t->call(c.method, c.xml);
        EXPECT_TRUE(std::find(c.codes.begin(), c.codes.end(), r.code) != c.codes.end())
            << c.name << ": " << r.code << " " << r.error.left(200).toStdString();
        // The limits on the answer make sure that the 10 MB attribute is not sent back inside an
        // error message.
        EXPECT_LT(r.error.size(), 2000) << c.name;
        EXPECT_LT(r.xml.size(), 100000) << c.name;
    }
    // Nothing else changed; the list grew by the one literal code at most.
    const CallResult after = t->call("XSSKM_List", listAll);
    EXPECT_TRUE(after.code == before.code || after.code == before.code + 1) << after.code << " vs " << before.code;
    const CallResult item = t->call("XSSKM_Item", doc({{"JGID", "005"}, {"FundID", "1001"}}));
    if (item.code > 0) {
        // Looks for the middle of the code only: these words hold no quote or other character that
        // XML might write differently.
        EXPECT_TRUE(item.xml.contains("DROP TABLE kt_subject")) << "stored literally";
    }
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::get, "/health").status, 200);
}

// Eight threads guess one user's password a thousand times while another user goes on working, and
// the slowest of that user's calls is measured.
TEST(HttpServer, GuessingPasswordsIsSlowedWithoutSlowingOthers)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    // Logged in before the guessing starts, so the measured calls need no login of their own.
    auto admin = srv.connect("admin", "demo-admin");
    ASSERT_TRUE(admin);

    std::atomic<int> attempts{0}, checked{0}, paused{0}, other{0};
    std::atomic<bool> guessing{true};
    std::vector<std::thread> guessers;
    for (int g = 0; g < 8; ++g) {
        guessers.emplace_back([&, g] {
            // The threads share the numbers 0 to 999 in steps of eight: thread 3 takes 3, 11 and
            // so on up to 995. Each makes 125 guesses, and no password is tried twice.
            for (int i = g; i < 1000; i += 8) {
                int status = 0;
                rawLogin(srv.port(), "clerk", "guess" + std::to_string(i), &status);
                ++attempts;
                // 401 means that the password was looked at and found wrong, 429 that the pause
                // refused the attempt. A connection that failed counts as other, of which there
                // must be none.
                if (status == 401)
                    ++checked;
                else if (status == 429)
                    ++paused;
                else
                    ++other;
            }
        });
    }
    // Another user's calls meanwhile: every one answered, none held up.
    qint64 slowest = 0;
    int calls = 0;
    QElapsedTimer whole;
    whole.start();
    // Goes on until the last guess has been answered, so the calls cover the whole time of the
    // guessing. The limit of a minute ends the loop if the guesses get stuck.
    while (attempts.load() < 1000 && whole.elapsed() < 60000) {
        QElapsedTimer one;
        one.start();
        const CallResult r = admin->call("XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1001"}}));
        EXPECT_GE(r.code, 0) << r.error.toStdString();
        slowest = std::max(slowest, one.elapsed());
        ++calls;
    }
    for (auto &t : guessers)
        t.join();
    guessing = false;
    EXPECT_EQ(attempts.load(), 1000);
    EXPECT_EQ(other.load(), 0);
    // Only a handful of the thousand guesses were checked at all.
    EXPECT_LE(checked.load(), 30) << "checked " << checked << ", paused " << paused;
    EXPECT_GE(paused.load(), 950);
    // Without one finished call the slowest time would still be 0, and the check on it would pass
    // without having measured a thing.
    EXPECT_GT(calls, 0);
    // A call held up behind the guessers' pauses would wait seconds; one
    // answered in its turn takes milliseconds, also on a busy machine.
    EXPECT_LT(slowest, 3000) << "ms for one call of another user";
    // Even the right password is not checked during the pause, so a lucky
    // guess would not tell.
    int status = 0;
    rawLogin(srv.port(), "clerk", "demo-clerk", &status);
    EXPECT_EQ(status, 429);
    // Another user logs in at once.
    auto viewer = srv.connect("viewer", "demo-viewer");
    // The viewer comes from the same machine as the guessers, so the pause must not cover
    // everybody at that address.
    EXPECT_TRUE(viewer);
}

// Uses a server with as little room as possible to reach three limits: the full queue, the size of
// a request's head, and the wait for a client that stops sending.
TEST(HttpServer, FullQueueAnswersBusyAndSlowClientsAreCut)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--threads", "1", "--queue", "1", "--read-timeout", "1"}));
    const std::string token = rawLogin(srv.port(), "admin", "demo-admin");
    ASSERT_FALSE(token.empty());

    // One worker, one waiting place: a burst gets answers or "busy", nothing else.
    std::atomic<int> ok{0}, busy{0}, other{0};
    std::vector<std::thread> burst;
    // Twenty-four threads with ten requests each, so up to 24 compete for one worker and one
    // waiting place. That overlap is what makes a busy answer certain enough to require one below.
    for (int c = 0; c < 24; ++c) {
        burst.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const RawAnswer a = rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_List",
                                               doc({{"FundID", "-1"}}).toStdString(), token);
                // Busy has to be both the status 503 and the result -9. A 503 with another result,
                // or a lost connection, counts as other and fails the test.
                if (a.status == 200)
                    ++ok;
                else if (a.status == 503 && a.result == "-9")
                    ++busy;
                else
                    ++other;
            }
        });
    }
    for (auto &t : burst)
        t.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(ok.load(), 0);
    EXPECT_GT(busy.load(), 0);

    // A header past the limit.
    net::io_context ioc;
    {
        bhttp::request<bhttp::string_body> req{bhttp::verb::get, "/health", 11};
        // 20000 bytes in a single field of a GET without a body, so no limit other than that on
        // the head can be the one that answers.
        req.set("X-Filler", std::string(20000, 'x'));
        tcp::socket s(ioc);
        s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(srv.port())));
        bhttp::write(s, req);
        beast::flat_buffer b;
        bhttp::response<bhttp::string_body> res;
        bhttp::read(s, b, res);
        EXPECT_EQ(res.result_int(), 431);
    }
    // Half a request, then silence: the server hangs up after its read timeout.
    {
        beast::tcp_stream s(ioc);
        s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(srv.port())));
        // The empty line that ends a request's head is missing, so the server must go on waiting
        // for more until its timeout of one second.
        net::write(s.socket(), net::buffer(std::string("POST /bm/XSSKM_List HTTP/1.1\r\nHost: x\r\n")));
        char c;
        beast::error_code ec;
        // The test's own limit, well above the server's. If it ran out first, the read would end
        // with a timeout error, which the check below does not accept.
        s.expires_after(std::chrono::seconds(15));
        s.async_read_some(net::buffer(&c, 1), [&](beast::error_code e, std::size_t) { ec = e; });
        ioc.restart();
        ioc.run();
        // A close and a reset both count as hanging up. If the server sent even one byte, the read
        // would succeed with no error, and the check would fail.
        EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();
    }
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::get, "/health").status, 200);
}
