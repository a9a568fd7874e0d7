// The engine's public face holds what clients and server commands use and
// nothing for tests: the statement runner and the list SELECT are reached
// through EngineTestAccess only, and scale data is made by the benchmarks'
// seeder on the public calls.

#include "EngineFixture.h"
#include "bench/BenchSeed.h"

#include <algorithm>

namespace kt::test {
namespace {

template <class E>
concept PublicStatementRunner = requires(E &e, QString *error) { e.queryScalar(QString(), error); };
template <class E>
concept PublicListSelect = requires { E::listSelectSql(); };
template <class E>
concept PublicScaleSeeder = requires(E &e, QString *error) { e.seedScale(qint64(), QString(), 0, error); };

static_assert(!PublicStatementRunner<Engine>, "running any SQL is for tests and benchmarks only");
static_assert(!PublicListSelect<Engine>, "the list SELECT is for benchmarks only");
static_assert(!PublicScaleSeeder<Engine>, "scale data is the benchmarks' seeder's");

using kt::engine::EngineTestAccess;
using EngineHooks = EngineTest;

TEST_P(EngineHooks, TheScaleSeederAddsItsRowsOnceWithOneAuditRecord)
{
    QString e;
    ASSERT_TRUE(bench::seedScale(*engine, 7101, QStringLiteral("规模账套"), 500, &e)) << e.toStdString();
    // A second run over the same account set keeps what is there.
    ASSERT_TRUE(bench::seedScale(*engine, 7101, QStringLiteral("规模账套"), 600, &e)) << e.toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 7101")), 600);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_institution WHERE vc_jgid LIKE 'S%'")), 600);
    EXPECT_EQ(EngineTestAccess::queryScalar(
                  *engine, QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 7101 AND vc_jgid = 'S0000123'")),
              QStringLiteral("220323"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_method = 'seed scale' AND vc_login = '(seed)' "
                                   "AND vc_key = 'L_ZTBH=7101'")),
              2);
    QList<kt::engine::AccountSetInfo> books;
    ASSERT_TRUE(engine->listAccountSets(&books, &e));
    EXPECT_EQ(std::count_if(books.cbegin(), books.cend(), [](const auto &b) { return b.ztbh == 7101; }), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, EngineHooks, ::testing::Values("sqlite", "pg"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace kt::test
