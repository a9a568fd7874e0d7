// Writes that name the code the user saw ("OldCode" of "XSSKM_Edit" and
// "XSSKM_Del") and the change feed of an open list ("XSSKM_Changes"), on
// SQLite and (with KT_TEST_PG_URL) on PostgreSQL.

#include "tests/server/EngineFixture.h"
#include "tests/support/EngineTestAccess.h"

#include <latch>
#include <mutex>
#include <thread>

namespace kt::test {
namespace err = kt::engine::err;
namespace {

QString s(const char *t) { return QString::fromUtf8(t); }

class ChangesTest : public EngineTest {
protected:
    CallResult edit(Engine &e, const char *login, const QString &jgid, const QString &code, const QString &oldCode)
    {
        return e.call(QString::fromLatin1(login), QStringLiteral("XSSKM_Edit"),
                      doc({{"FundID", "1003"}, {"JGID", jgid}, {"KMBM", code}, {"OldCode", oldCode}}));
    }
    CallResult changes(const char *login, const QString &fund, qint64 since)
    {
        return call(login, "XSSKM_Changes",
                    doc({{"FundID", fund}, {"Since", QString::number(since)}}, "Params"));
    }
    QString code(const char *jgid, int ztbh = 1003)
    {
        return kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = %1 AND vc_jgid = '%2'")
                                       .arg(ztbh)
                                       .arg(QLatin1String(jgid)));
    }
    int auditRows(const char *jgid)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_key = 'L_ZTBH=1003,VC_JGID=%1'")
                         .arg(QLatin1String(jgid)));
    }
    qint64 newestAudit() { return kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT MAX(l_id) FROM kt_audit")).toLongLong(); }
    // "action|jgid|code|name" per change row, and the mark.
    static QStringList lines(const RecordsetPtr &rs, qint64 *mark)
    {
        QStringList out;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            auto text = [&](const char *f) {
                const Variant v = rs->value(QString::fromLatin1(f));
                return v.isEmptyOrNull() ? QStringLiteral("-") : v.toString();
            };
            if (text("VC_ACTION") == s("最新")) {
                *mark = rs->value(QStringLiteral("L_ID")).toInt();
                continue;
            }
            out << QStringList{text("VC_ACTION"), text("VC_JGID"), text("VC_CODE"), text("VC_JGMC")}.join(QLatin1Char('|'));
        }
        return out;
    }
};

TEST_P(ChangesTest, TwoSessionsRacingOnOneSubjectOneWins)
{
    seed();
    const QString seen = code("001");
    ASSERT_FALSE(seen.isEmpty());
    const int auditBefore = auditRows("001");
    constexpr int kRounds = 6;
    int wins = 0, refused = 0;
    QString lastRefusal;
    std::mutex m;
    for (int round = 0; round < kRounds; ++round) {
        const QString was = code("001");
        std::latch ready(2);
        auto worker = [&](const char *login, const QString &newCode) {
            QString e;
            auto mine = Engine::open(m_backend->url(), &e);
            ASSERT_TRUE(mine) << e.toStdString();
            ready.arrive_and_wait();
            const CallResult r = edit(*mine, login, QStringLiteral("001"), newCode, was);
            std::lock_guard<std::mutex> g(m);
            if (r.code >= 0) {
                ++wins;
            } else if (r.code == err::Changed) {
                ++refused;
                lastRefusal = r.error;
            } else {
                ADD_FAILURE() << r.error.toStdString();
            }
        };
        std::thread a(worker, "clerk", QStringLiteral("C%1").arg(round)),
            b(worker, "admin", QStringLiteral("A%1").arg(round));
        a.join();
        b.join();
    }
    EXPECT_EQ(wins, kRounds);
    EXPECT_EQ(refused, kRounds);
    // One audit row per round: the refused call wrote nothing.
    EXPECT_EQ(auditRows("001"), auditBefore + kRounds);
    // The loser is told the new code and who wrote it.
    const QString now = code("001");
    const QString winner = now.startsWith(QLatin1Char('C')) ? QStringLiteral("clerk") : QStringLiteral("admin");
    EXPECT_TRUE(lastRefusal.startsWith(s("该销售商科目已被「") + winner + s("」于 "))) << lastRefusal.toStdString();
    EXPECT_TRUE(lastRefusal.endsWith(s("改为「") + now + s("」，请刷新后重试"))) << lastRefusal.toStdString();
}

TEST_P(ChangesTest, OldCodeRefusesAChangedOrGoneSubjectAndIsOptional)
{
    seed();
    const QString was = code("002");
    ASSERT_EQ(edit(*engine, "clerk", QStringLiteral("002"), QStringLiteral("220399"), was).code, 1);
    const int audit = auditRows("002");

    // An edit over the old code: refused, nothing written; the text says
    // who changed it to what, and when (to the minute, local time).
    const CallResult late = edit(*engine, "admin", QStringLiteral("002"), QStringLiteral("ADMIN-LATE"), was);
    EXPECT_EQ(late.code, err::Changed);
    const QString when =
        QDateTime::fromString(kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT MAX(d_time) FROM kt_audit")), Qt::ISODateWithMs)
            .toLocalTime()
            .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    EXPECT_EQ(late.error, s("该销售商科目已被「clerk」于 ") + when + s(" 改为「220399」，请刷新后重试"));
    EXPECT_EQ(code("002"), QStringLiteral("220399"));
    EXPECT_EQ(auditRows("002"), audit);

    // A delete over the old code: refused, the subject stays.
    const CallResult del = call("admin", "XSSKM_Del", doc({{"JGID", "002"}, {"FundID", "1003"}, {"OldCode", was}}, "Params"));
    EXPECT_EQ(del.code, err::Changed);
    EXPECT_TRUE(del.error.contains(s("改为「220399」"))) << del.error.toStdString();
    EXPECT_EQ(code("002"), QStringLiteral("220399"));
    EXPECT_EQ(auditRows("002"), audit);

    // With the code shown now both go through.
    EXPECT_EQ(edit(*engine, "admin", QStringLiteral("002"), QStringLiteral("220400"), QStringLiteral("220399")).code, 1);
    EXPECT_EQ(call("admin", "XSSKM_Del", doc({{"JGID", "002"}, {"FundID", "1003"}, {"OldCode", "220400"}}, "Params")).code, 1);

    // A subject deleted meanwhile: an edit that names what the user saw
    // says who deleted it.
    const CallResult gone = edit(*engine, "clerk", QStringLiteral("002"), QStringLiteral("X"), QStringLiteral("220400"));
    EXPECT_EQ(gone.code, err::Changed);
    EXPECT_TRUE(gone.error.startsWith(s("该销售商科目已被「admin」于 "))) << gone.error.toStdString();
    EXPECT_TRUE(gone.error.endsWith(s(" 删除，请刷新后重试"))) << gone.error.toStdString();
    // Without OldCode: as before (the last write wins; a gone subject is -5).
    EXPECT_EQ(call("clerk", "XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "002"}, {"KMBM", "X"}})).code, err::NotFound);
    EXPECT_EQ(call("clerk", "XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "001"}, {"KMBM", "LAST-WINS"}})).code, 1);
    EXPECT_EQ(code("001"), QStringLiteral("LAST-WINS"));
}

TEST_P(ChangesTest, ChangesAfterAnAddAnEditAndADeleteByAnotherUser)
{
    seed();
    // Nothing new: no change rows, the mark is the newest audit row.
    const qint64 start = newestAudit();
    const CallResult none = changes("viewer", QStringLiteral("1003"), start);
    qint64 mark = -1;
    EXPECT_EQ(none.code, 0);
    EXPECT_TRUE(lines(rows(none), &mark).isEmpty());
    EXPECT_EQ(mark, start);
    // Without Since only the mark.
    const CallResult bare = call("viewer", "XSSKM_Changes", doc({{"FundID", "1003"}}, "Params"));
    EXPECT_EQ(bare.code, 0);
    mark = -1;
    EXPECT_TRUE(lines(rows(bare), &mark).isEmpty());
    EXPECT_EQ(mark, start);

    const QString name8 = kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_jgmc FROM kt_institution WHERE vc_jgid = '008'"));
    const QString name1 = kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_jgmc FROM kt_institution WHERE vc_jgid = '001'"));
    ASSERT_GE(call("clerk", "XSSKM_Add", doc({{"FundID", "1003"}, {"JGID", "008"}, {"KMBM", "220308"}})).code, 0);
    ASSERT_GE(call("clerk", "XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "001"}, {"KMBM", "77"}})).code, 0);
    ASSERT_GE(call("clerk", "XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "001"}, {"KMBM", "78"}})).code, 0);
    ASSERT_GE(call("clerk", "XSSKM_Del", doc({{"JGID", "002"}, {"FundID", "1003"}}, "Params")).code, 0);
    // Another account set's change stays out of this one's feed.
    ASSERT_GE(call("admin", "XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "OTHER"}})).code, 0);

    const CallResult r = changes("viewer", QStringLiteral("1003"), start);
    EXPECT_EQ(r.code, 3);
    mark = -1;
    // One row per subject, by its newest audit row, with its present state.
    EXPECT_EQ(lines(rows(r), &mark),
              (QStringList{s("新增|008|220308|") + name8, s("修改|001|78|") + name1, s("删除|002|-|-")}));
    EXPECT_EQ(mark, newestAudit());
    // From the mark: nothing more.
    EXPECT_EQ(changes("viewer", QStringLiteral("1003"), mark).code, 0);
    // Every visible account set (-1): 1001's change too; the viewer sees 1001.
    const CallResult all = changes("viewer", QStringLiteral("-1"), start);
    EXPECT_EQ(all.code, 4);
    EXPECT_EQ(lines(rows(all), &mark).last(), s("修改|001|OTHER|") + name1);
}

TEST_P(ChangesTest, AWriteStillOpenHoldsTheMarkBackUntilItCommits)
{
    if (!m_backend->isPg())
        GTEST_SKIP() << "SQLite has one writer per file: its audit ids commit in order";
    seed();
    // Writers do not wait for one another: the commit-order trigger of an
    // earlier schema is gone.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM pg_trigger WHERE tgname = 'kt_audit_commit_order'")), 0);
    const qint64 start = newestAudit();
    // A write on another server's connection draws its audit id first and
    // commits last.
    auto slow = open();
    ASSERT_TRUE(slow);
    QString e;
    for (const char *sql :
         {"BEGIN", "UPDATE kt_subject SET vc_code = 'SLOW' WHERE l_ztbh = 1003 AND vc_jgid = '002'",
          "INSERT INTO kt_audit (vc_login, d_time, vc_method, vc_key, vc_before, vc_after) VALUES "
          "('clerk', '2026-12-31T10:00:00.000Z', 'XSSKM_Edit', 'L_ZTBH=1003,VC_JGID=002', 'x', 'SLOW')"}) {
        kt::engine::EngineTestAccess::queryScalar(*slow, QString::fromLatin1(sql), &e);
        ASSERT_TRUE(e.isEmpty()) << sql << ": " << e.toStdString();
    }
    const qint64 openId = kt::engine::EngineTestAccess::queryScalar(*slow, QStringLiteral("SELECT MAX(l_id) FROM kt_audit")).toLongLong();
    ASSERT_EQ(call("admin", "XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "001"}, {"KMBM", "FAST"}})).code, 1);
    ASSERT_GT(newestAudit(), openId);

    // The later write is not reported past the open one.
    qint64 mark = -1;
    EXPECT_TRUE(lines(rows(changes("viewer", QStringLiteral("1003"), start)), &mark).isEmpty());
    EXPECT_EQ(mark, openId - 1);
    kt::engine::EngineTestAccess::queryScalar(*slow, QStringLiteral("COMMIT"), &e);
    ASSERT_TRUE(e.isEmpty()) << e.toStdString();
    // From the mark, both.
    const CallResult r = changes("viewer", QStringLiteral("1003"), mark);
    EXPECT_EQ(r.code, 2);
    const QStringList got = lines(rows(r), &mark);
    ASSERT_EQ(got.size(), 2);
    EXPECT_TRUE(got.at(0).startsWith(s("修改|002|SLOW|"))) << got.at(0).toStdString();
    EXPECT_TRUE(got.at(1).startsWith(s("修改|001|FAST|"))) << got.at(1).toStdString();
    EXPECT_EQ(mark, newestAudit());
}

TEST_P(ChangesTest, AnAccountSetTheCallerMayNotSeeIsRefusedAsByTheList)
{
    seed();
    // The viewer has no rights row on 2001; 4242 does not exist.
    const qint64 start = newestAudit();
    const QString jgid = kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT MIN(vc_jgid) FROM kt_subject WHERE l_ztbh = 2001"));
    ASSERT_FALSE(jgid.isEmpty());
    ASSERT_GE(call("admin", "XSSKM_Edit", doc({{"FundID", "2001"}, {"JGID", jgid}, {"KMBM", "SECRET"}})).code, 0);
    const CallResult list = call("viewer", "XSSKM_List", doc({{"FundID", "2001"}}));
    const CallResult r = changes("viewer", QStringLiteral("2001"), start);
    EXPECT_EQ(r.code, err::NoRight);
    EXPECT_EQ(r.error, list.error);
    EXPECT_EQ(changes("viewer", QStringLiteral("4242"), start).code, err::NotFound);
    // Nor does -1 show it.
    qint64 mark = -1;
    EXPECT_TRUE(lines(rows(changes("viewer", QStringLiteral("-1"), start)), &mark).isEmpty());
    EXPECT_EQ(mark, newestAudit());
    EXPECT_EQ(call("viewer", "XSSKM_Changes", doc({{"FundID", "1003"}, {"Since", "x"}})).code, err::BadParameter);
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangesTest, ::testing::Values("sqlite", "pg"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
}  // namespace kt::test
