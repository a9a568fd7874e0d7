// ktbe-server's administration commands, HTTPS, and the clean stop.

#include "HttpTestSupport.h"

#include <QRegularExpression>

#include <atomic>
#include <thread>

using namespace kt::httptest;
namespace err = kt::engine::err;

// Administration commands first change the database, then a server started on the same database
// shows their effect through calls. Across the commands, exit 2 marks a wrong command line
// (unknown command, unknown right, a non-numeric account set) and exit 1 a well-formed request
// that is refused.
TEST(HttpAdmin, UsersPasswordsAndGrants)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    const QString url = db.url();
    QString out;
    ASSERT_EQ(runAdmin({"--help"}, {}, &out), 0);
    EXPECT_TRUE(out.contains("grant LOGIN book ZTBH RIGHTS"));
    EXPECT_EQ(runAdmin({"frobnicate", "--db", url}, {}, &out), 2);

    // The password goes in as input, not as an argument, and the output must not echo it.
    ASSERT_EQ(runAdmin({"user", "add", "li", "--name", "李四", "--db", url}, "first-pw-7q\n", &out), 0) << out.toStdString();
    EXPECT_FALSE(out.contains("first-pw-7q"));
    EXPECT_EQ(runAdmin({"user", "add", "li", "--db", url}, "x\n", &out), 1);
    EXPECT_EQ(runAdmin({"user", "add", "wang", "--db", url}, "\n", &out), 1) << "empty password";
    EXPECT_EQ(runAdmin({"user", "passwd", "nobody", "--db", url}, "x\n", &out), 1);
    // Replaces the first password; the two logins below check that the old one stops working and
    // the new one is accepted.
    ASSERT_EQ(runAdmin({"user", "passwd", "li", "--db", url}, "second-pw-7q\n", &out), 0) << out.toStdString();

    // Rights: none yet, so every account set is invisible.
    ASSERT_EQ(runAdmin({"grant", "li", "book", "1001", "edit", "book", "1002", "all", "form", "FrmXSSKM", "edit,delete",
                        "--db", url},
                       {}, &out),
              0)
        << out.toStdString();
    EXPECT_EQ(runAdmin({"grant", "li", "book", "1001", "superuser", "--db", url}, {}, &out), 2);
    EXPECT_EQ(runAdmin({"grant", "li", "book", "x", "all", "--db", url}, {}, &out), 2);
    EXPECT_EQ(runAdmin({"grant", "nobody", "book", "1001", "all", "--db", url}, {}, &out), 1);

    // Started only after the grants, so the first calls below already run under them.
    ServerProcess srv;
    ASSERT_TRUE(srv.start(url, {"--quiet"}));
    EXPECT_FALSE(srv.connect("li", "first-pw-7q"));
    auto li = srv.connect("li", "second-pw-7q");
    ASSERT_TRUE(li);
    EXPECT_GT(li->call("XSSKM_List", doc({{"FundID", "1001"}})).code, 0);
    EXPECT_GE(li->call("XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "7"}})).code, 0);
    // Deleting needs the right on the account set as well as on the form: li may delete in
    // FrmXSSKM but holds only edit on 1001, so this is NoRight, while the same call on 1002,
    // granted all, succeeds.
    EXPECT_EQ(li->call("XSSKM_Del", doc({{"JGID", "001"}, {"FundID", "1001"}})).code, err::NoRight);
    EXPECT_EQ(li->call("XSSKM_Del", doc({{"JGID", "001"}, {"FundID", "1002"}})).code, 1);
    // The form grant "edit,delete" from above reads back as 3.
    EXPECT_EQ(li->call("GetFormGrant", doc({{"FormName", "FrmXSSKM"}})).code, 3);
    // 1003 was never granted, so the call fails although the form right covers edit.
    EXPECT_LT(li->call("XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "001"}, {"KMBM", "7"}})).code, 0);

    // Taking the row away makes the account set invisible again.
    ASSERT_EQ(runAdmin({"grant", "li", "book", "1001", "none", "--db", url}, {}, &out), 0) << out.toStdString();
    // Goes through the connection opened before the grant was removed, so this also checks that a
    // change of rights reaches a session that is already logged in. The same call on 1001
    // succeeded earlier.
    const CallResult gone = li->call("XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "8"}}));
    EXPECT_LT(gone.code, 0);
    EXPECT_FALSE(gone.error.isEmpty());
}

// One server with a self-signed certificate is tried by a client that trusts it, and then by
// clients that each get one thing wrong: no trusted certificate, another host name, plain HTTP.
// Each of those must fail to connect.
TEST(HttpAdmin, HttpsWithVerifiedCertificate)
{
    QTemporaryDir dir;
    const QString key = dir.path() + "/key.pem", cert = dir.path() + "/cert.pem";
    if (!makeSelfSignedCertificate(key, cert))
        GTEST_SKIP() << "openssl cannot make a test certificate";

    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--tls-cert", cert, "--tls-key", key})) << srv.log().toStdString();
    // Status 0 stands for no HTTP answer at all. The short timeout keeps the test from waiting
    // long on a port that expects a TLS handshake.
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::get, "/health", {}, {}, "", std::chrono::seconds(3)).status, 0)
        << "no plain answer on the TLS port";
    const QString address = QStringLiteral("https://localhost:%1").arg(srv.port());

    kt::be::HttpTransport::Options o;
    // A self-signed certificate is its own issuer, so the certificate file itself serves as the CA
    // file.
    o.caFile = cert;
    QString error;
    auto t = kt::be::HttpTransport::connect(address, "admin", "demo-admin", o, &error);
    ASSERT_TRUE(t) << error.toStdString();
    EXPECT_GT(t->call("XSSKM_List", doc({{"FundID", "1001"}})).code, 0);
    EXPECT_TRUE(t->noDelay());

    // Without trusting the certificate: refused with a text.
    EXPECT_FALSE(kt::be::HttpTransport::connect(address, "admin", "demo-admin", {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("无法连接业务服务器"))) << error.toStdString();
    // Another host name than the certificate's.
    EXPECT_FALSE(kt::be::HttpTransport::connect(QStringLiteral("https://127.0.0.1:%1").arg(srv.port()), "admin",
                                                "demo-admin", o, &error));
    // Plain HTTP against the TLS port.
    EXPECT_FALSE(kt::be::HttpTransport::connect(QStringLiteral("http://127.0.0.1:%1").arg(srv.port()), "admin",
                                                "demo-admin", {}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(srv.stop(), 0);
}

// Eight clients call without pause while the server is told to stop. A call may succeed or find
// the server gone; any other result counts as a broken answer and fails the test.
TEST(HttpAdmin, SigtermFinishesCallsInProgressAndStops)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    constexpr int kClients = 8;
    std::vector<std::unique_ptr<kt::be::HttpTransport>> ts;
    for (int c = 0; c < kClients; ++c) {
        // All clients log in before the first thread starts, so a failed ASSERT returns while no
        // thread is running yet.
        ts.push_back(srv.connect("admin", "demo-admin"));
        ASSERT_TRUE(ts.back());
    }
    std::atomic<int> ok{0}, unreachable{0}, other{0};
    std::atomic<bool> stop{false};
    // Sized in advance with one slot per client: each thread writes only its own element and the
    // vector never grows, so no lock is needed. The slots are read only after the joins.
    std::vector<std::string> others(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        // c is captured by value because the loop goes on changing it while the thread runs; the
        // rest is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, c] {
            while (!stop) {
                const CallResult r = ts[c]->call("XSSKM_List", doc({{"FundID", "-1"}}));
                if (r.code >= 0) {
                    ++ok;
                } else if (r.code == kt::be::err::Unreachable) {
                    ++unreachable;
                    return;  // the server is gone
                } else {
                    ++other;
                    others[c] = r.error.toStdString();
                    return;
                }
            }
        });
    }
    QDeadlineTimer deadline(20000);
    // Waits until 100 calls have succeeded, or 20 seconds have passed, so that the stop meets
    // clients in full flow and not ones still warming up.
    while (ok.load() < 100 && !deadline.hasExpired())
        QThread::msleep(1);
    // The flag is set only after the server has stopped; setting it first would let the clients
    // finish and leave no calls in progress. EXPECT matters here: an ASSERT would return with
    // joinable threads, and destroying those terminates the whole process.
    EXPECT_EQ(srv.stop(), 0) << "clean exit on SIGTERM";
    stop = true;
    for (auto &t : threads)
        t.join();
    // Every call was answered whole, or found no server: none broken.
    EXPECT_EQ(other.load(), 0);
    for (const std::string &e : others)
        if (!e.empty())
            ADD_FAILURE() << e;
    EXPECT_GE(ok.load(), 100);
    EXPECT_TRUE(srv.log().contains(QStringLiteral("ktbe-server: 已停止")));
}

// Sets up a database with init alone, without demo data, and runs a table of commands in order
// against it. The totals in the table count only what the earlier steps made.
TEST(HttpAdmin, WhatARealDeploymentNeeds)
{
    TestDatabase db;
    const QString url = db.url();
    QString out;
    ASSERT_EQ(runAdmin({"init", "--db", url}, {}, &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("已就绪"))) << out.toStdString();

    // One command line, the input fed to it, and the exit code and text expected from it.
    struct Step {
        QStringList args;
        QByteArray input;
        int exit;
        QString says;  // part of what it prints
    };
    QTemporaryDir dir;
    const QString csv = dir.path() + "/inst.csv";
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Covers what a spreadsheet export may hold: a byte order mark, a header, CRLF line ends
        // and a quoted comma. A01 already exists when the import runs, so of three records two are
        // imported and one is skipped.
        f.write("\xEF\xBB\xBF机构编号,名称,清算点\r\nB01,\"北方银行,总行\",1\r\nB02,南方证券,2\r\nA01,重复的机构,0\r\n");
    }
    const QString broken = dir.path() + "/broken.csv";
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The first record is good, the second never closes its quote. The import must be all or
        // nothing: the later list still counts 3 institutions (A01, B01, B02), so C01 was not
        // kept.
        f.write("C01,好的机构,1\nC02,\"没有结束的引号,2\nC03,清算点错误,7\n");
    }
    // The order matters, as each step relies on the ones before. Two account sets are added and
    // the bad attempts refused, so the list says 2; ann is the only user accepted, so that list
    // says 1; her second removal fails because the first one worked.
    const std::vector<Step> steps = {
        {{"book", "add", "7001", "甲稳健基金"}, {}, 0, "已新增账套 7001「甲稳健基金」（管理账套）"},
        {{"book", "add", "7002", "甲稳健基金侧袋", "--kind", "side-pocket"}, {}, 0, "（侧袋账套）"},
        {{"book", "add", "7001", "再来一次"}, {}, 1, "账套7001已存在"},
        {{"book", "add", "x", "名称"}, {}, 2, "必须是正整数"},
        {{"book", "add", "7003", "名称", "--kind", "weird"}, {}, 2, "账套类型"},
        {{"book", "list"}, {}, 0, "共 2 个账套"},
        {{"institution", "add", "A01", "甲银行", "--venue", "1"}, {}, 0, "已新增机构 A01「甲银行」（清算点 1 上海）"},
        {{"institution", "add", "A02", "乙银行", "--venue", "5"}, {}, 2, "清算点只能是"},
        {{"institution", "import", csv}, {}, 0, "已导入 2 个机构，跳过 1 个已存在的机构"},
        {{"institution", "import", broken}, {}, 1, "没有导入任何机构"},
        {{"institution", "list"}, {}, 0, "北方银行,总行"},
        {{"institution", "list"}, {}, 0, "共 3 个机构"},
        {{"user", "add", "ann", "--name", "安"}, "short\n", 1, "密码至少需要 8 个字符"},
        {{"user", "add", "ann", "--min-password-length", "12"}, "eleven-char\n", 1, "密码至少需要 12 个字符"},
        {{"user", "add", "ann"}, "12345678\n", 1, "密码过于简单或有规律（如 12345678、abcdefgh）"},
        {{"user", "add", "ann"}, "        \n", 1, "密码不能全是空白字符"},
        {{"user", "add", "annabelle"}, "Annabelle\n", 1, "密码不能是登录名，也不能包含登录名"},
        {{"user", "add", "ann"}, "password\n", 1, "密码不能是字典中的单词或其简单变形"},
        {{"user", "add", "ann"}, "aaaabbbb\n", 1, "密码中不同的字符太少"},
        {{"user", "add", "ann"}, "abc1221cba\n", 1, "密码不能是回文（正读反读都一样）"},
        {{"user", "add", "ann", "--name", "安"}, "long-enough-pw\n", 0, "已新增用户 ann（安）"},
        {{"user", "passwd", "ann"}, "Password1\n", 1, "密码不能是字典中的单词或其简单变形"},
        {{"user", "add", "ANN"}, "long-enough-pw\n", 1, "不区分大小写"},
        {{"user", "list"}, {}, 0, "共 1 个用户"},
        {{"grant", "ann", "form", "FrmNope", "view"}, {}, 1, "未知的窗体名称「FrmNope」"},
        {{"grant", "ghost", "book", "7001", "edit"}, {}, 1, "用户 ghost 不存在"},
        {{"grant", "Ann", "book", "7001", "edit"}, {}, 1, "是否指 ann"},
        {{"grant", "ann", "book", "7001", "edit", "form", "FrmXSSKM", "view"}, {}, 0, "已设置用户 ann 对账套 7001 的权限：修改、新增"},
        {{"rights", "ann"}, {}, 0, "甲稳健基金"},
        {{"rights", "ann"}, {}, 0, "FrmXSSKM"},
        {{"rights", "ghost"}, {}, 1, "用户 ghost 不存在"},
        {{"audit", "--user", "(admin)", "--csv"}, {}, 0, "grant form"},
        {{"audit", "--book", "7001"}, {}, 0, "新增 账套"},
        {{"audit", "--since", "2999-01-01"}, {}, 0, "共 0 条审计记录"},
        {{"audit", "--since", "yesterday"}, {}, 2, "--since"},
        {{"book", "remove", "7002"}, {}, 0, "已删除账套 7002"},
        {{"user", "logout", "ann"}, {}, 0, "已结束用户 ann 的 0 个会话"},
        {{"user", "remove", "ann"}, {}, 0, "已删除用户 ann"},
        {{"user", "remove", "ann"}, {}, 1, "用户 ann 不存在"},
        {{"--version"}, {}, 0, "ktbe-server"},
        {{"-h"}, {}, 0, "用法"},
        {{"frobnicate"}, {}, 2, "未知的命令"},
    };
    for (const Step &s : steps) {
        QStringList args = s.args;
        // These two must work with no database named, so they run without --db.
        if (!args.startsWith("--version") && !args.startsWith("-h"))
            args << "--db" << url;
        // EXPECT lets the remaining steps run after a failure, but since they build on each other,
        // the first failure reported is the one to look at.
        EXPECT_EQ(runAdmin(args, s.input, &out), s.exit) << args.join(' ').toStdString() << "\n" << out.toStdString();
        EXPECT_TRUE(out.contains(s.says)) << args.join(' ').toStdString() << ": " << out.toStdString();
    }
    // The CSV audit is one header and one record per line.
    ASSERT_EQ(runAdmin({"audit", "--book", "7001", "--csv", "--db", url}, {}, &out), 0);
    const QStringList lines = out.trimmed().split('\n');
    // The header and at least two records: the account set being added and the right granted on
    // it.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("序号,时间(UTC),用户,操作,键,修改前,修改后")));
    // The key contains a comma, so the CSV has to quote it. The record is still there although
    // user ann has been removed by then.
    EXPECT_TRUE(out.contains(QStringLiteral("\"VC_LOGIN=ann,L_ZTBH=7001\""))) << out.toStdString();
}

// Each command line is wrong in its words, by a missing, extra or unknown one, and must be
// answered with exit 2 and a text before the database is touched.
TEST(HttpAdmin, WrongWordsAnswerTheUsageBeforeAnyDatabaseIsMade)
{
    QTemporaryDir dir;
    // Opening an SQLite database normally creates its file, so the file's absence shows that the
    // command stopped before opening it. All cases share the path, so one that creates it makes
    // the later ones fail too.
    const QString file = dir.path() + "/never.db";
    struct Case {
        QStringList words;
        QString says;
    };
    // Two kinds of answer are expected: some commands explain their own usage when their words are
    // wrong, while others, such as "rights" without a login, count as unknown.
    const QString unknown = QStringLiteral("未知的命令");
    const QString userUsage = QStringLiteral("用法：user add|passwd|remove|logout LOGIN，或 user list");
    const QString bookUsage = QStringLiteral("用法：book add ZTBH NAME");
    const QString institutionUsage = QStringLiteral("用法：institution add JGID NAME");
    const std::vector<Case> cases = {
        {{"user"}, unknown},
        {{"user", "list", "ann"}, userUsage},
        {{"user", "add"}, userUsage},
        {{"user", "add", "ann", "bob"}, userUsage},
        {{"user", "rename", "ann"}, userUsage},
        {{"book", "add", "7001"}, bookUsage},
        {{"book", "remove"}, bookUsage},
        {{"book", "list", "all"}, bookUsage},
        {{"institution", "import"}, institutionUsage},
        {{"institution", "add", "A01"}, institutionUsage},
        {{"grant"}, unknown},
        {{"grant", "ann", "book", "7001"}, QStringLiteral("用法：grant LOGIN")},
        {{"rights"}, unknown},
        {{"rights", "ann", "bob"}, unknown},
        {{"audit", "all"}, unknown},
        {{"serve", "now"}, unknown},
        {{"init", "again"}, unknown},
        {{"seed-demo", "twice"}, unknown},
    };
    for (const Case &c : cases) {
        QString out;
        EXPECT_EQ(runAdmin(QStringList(c.words) << "--db" << "sqlite:" + file, {}, &out), 2) << c.words.join(' ').toStdString();
        EXPECT_TRUE(out.contains(c.says)) << c.words.join(' ').toStdString() << ": " << out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file)) << c.words.join(' ').toStdString();
    }
}

// Port 0 lets the system pick a free port, so the test has to learn the number from what the
// server prints.
TEST(HttpAdmin, ListenOnAHostNameWithAPortOfItsChoosing)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    QProcess p;
    // Keeps error output apart, so it cannot break into the line the port is read from.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(serverBinary(), {"serve", "--db", db.url(), "--listen", "localhost:0", "--quiet"});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray said;
    int port = 0;
    QDeadlineTimer deadline(30000);
    // Ends when the port is known, after 30 seconds, or as soon as the server exits, so a failed
    // start does not use up the whole wait.
    while (port == 0 && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        // Output may arrive in pieces, so it is collected and searched again from the start each
        // time.
        said += p.readAllStandardOutput();
        const int at = said.indexOf("http://127.0.0.1:");
        const int end = said.indexOf('\n', at);
        if (at >= 0 && end > at)
            port = said.mid(at + 17, end - at - 17).toInt();
    }
    ASSERT_GT(port, 0) << said.toStdString() << p.readAllStandardError().toStdString();
    EXPECT_EQ(rawRequest(port, bhttp::verb::get, "/health").status, 200);
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(HttpAdmin, BusinessWorkersDefaultToTheMachinesCores)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    // hardware_concurrency may return 0 when the count is unknown; at least one worker is expected
    // then.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    struct Case {
        QStringList extra;
        unsigned workers;
    };
    // Without --threads the start message must name the number of cores, with it the number given.
    for (const Case &c : {Case{{"--quiet"}, cores}, Case{{"--quiet", "--threads", "3"}, 3u}}) {
        ServerProcess srv;
        ASSERT_TRUE(srv.start(db.url(), c.extra));
        const QString said = QStringLiteral("（%1 个业务线程").arg(c.workers);
        EXPECT_TRUE(srv.log().contains(said)) << c.extra.join(' ').toStdString() << ": " << srv.log().toStdString();
        EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::get, "/health").status, 200);
    }
}

// Makes four known audit records through a server, then reads them twice: as CSV for the stored
// ids and times, and as text in another time zone. The text rows are checked against the CSV ones.
TEST(HttpAdmin, AuditSpeaksTheUsersWordsInLocalTimeAndLimitGivesTheNewest)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    {
        ServerProcess srv;
        ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
        auto admin = srv.connect("admin", "demo-admin");
        ASSERT_TRUE(admin);
        ASSERT_GE(admin->call("XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "A-1"}})).code, 0);
        // 002 is deleted before it is added again, so the add does not meet an existing row. The
        // order of these calls is the order expected in the audit below.
        ASSERT_GE(admin->call("XSSKM_Del", doc({{"JGID", "002"}, {"FundID", "1001"}})).code, 0);
        ASSERT_GE(admin->call("XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "002"}, {"KMBM", "B-2"}})).code, 0);
        // The failed login comes last and so becomes the newest record.
        EXPECT_FALSE(srv.connect("admin", "not-the-password"));
    }
    auto audit = [&](const QStringList &extra, const char *tz) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for the child process only, so one test can read the same records in different zones
        // without changing its own.
        env.insert("TZ", tz);
        p.setProcessEnvironment(env);
        p.start(serverBinary(), QStringList{"audit", "--db", db.url()} + extra);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    const QStringList csv = audit({"--csv"}, "UTC");
    ASSERT_GE(csv.size(), 4);
    // The header and at least the four records made above, so that counting back four from the end
    // never reaches the header.
    ASSERT_GE(csv.size(), 5);
    const QStringList lines = audit({"--limit", "4"}, "Asia/Shanghai");
    ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();  // header, 4 records, the count
    const QString all = lines.join('\n');
    EXPECT_FALSE(all.contains(QLatin1String("XSSKM_"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QLatin1String("L_ZTBH"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QLatin1String("VC_JGID"))) << all.toStdString();
    struct Expected {
        const char *operation;
        const char *institution;
        const char *before;
        const char *after;
    };
    // The newest four, oldest first: three writes and the failed login.
    const Expected expected[] = {
        {"修改 销售商科目", "001", "", "A-1"}, {"删除 销售商科目", "002", "", ""}, {"新增 销售商科目", "002", "", "B-2"}};
    // Only the three writes; the failed login has no account set or institution and is checked
    // separately below.
    for (int i = 0; i < 3; ++i) {
        const QString &row = lines[i + 1];
        const QString id = csv[csv.size() - 4 + i].section(',', 0, 0);
        // The space after the id keeps record 12 from matching a row of record 123.
        EXPECT_TRUE(row.startsWith(id + ' ')) << "record " << id.toStdString() << ": " << row.toStdString();
        EXPECT_TRUE(row.contains(QString::fromUtf8(expected[i].operation))) << row.toStdString();
        EXPECT_TRUE(row.contains(QRegularExpression(QStringLiteral("1001 \\S+"))))
            << "the account set by number and name: " << row.toStdString();
        EXPECT_TRUE(row.contains(QRegularExpression(QStringLiteral("机构 ") + expected[i].institution + " \\S+")))
            << "the institution by code and name: " << row.toStdString();
        // The delete leaves no new value, so there is no ending to compare.
        if (*expected[i].after) {
            EXPECT_TRUE(row.trimmed().endsWith(QString::fromUtf8(expected[i].after))) << row.toStdString();
        }
        // The time in the server's zone: eight hours ahead of the stored UTC.
        const QDateTime utc =
            QDateTime::fromString(csv[csv.size() - 4 + i].section(',', 1, 1), Qt::ISODateWithMs);
        ASSERT_TRUE(utc.isValid());
        // Shanghai is at a fixed eight hours with no summer time, so plain addition is enough. A
        // record stored at 20:15 must show 04:15 on the next day.
        const QString local = utc.toUTC().addSecs(8 * 3600).toString("yyyy-MM-dd HH:mm:ss");
        EXPECT_TRUE(row.contains(local)) << local.toStdString() << " in " << row.toStdString();
    }
    // Index 4 is the fourth record after the header; the count follows it as the last line.
    const QString &failed = lines[4];
    EXPECT_TRUE(failed.contains(QStringLiteral("登录失败"))) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("地址 "))) << failed.toStdString();
    EXPECT_FALSE(failed.contains(QLatin1String("login failed"))) << failed.toStdString();
    EXPECT_TRUE(lines.last().contains(QStringLiteral("共 4 条审计记录"))) << lines.last().toStdString();
}
