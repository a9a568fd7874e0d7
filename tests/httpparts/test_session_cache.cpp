// The session cache against clocks the test moves: staleness, the idle and
// the absolute limit, a full table.
#include "server/http/SessionCache.h"

#include <gtest/gtest.h>

#include <memory>

using kt::http::ServerClock;
using kt::http::SessionCache;
using namespace std::chrono_literals;

namespace {

// Holds a steady clock and a wall clock in milliseconds. Both are shared with the closures given
// to the cache, so moving them here moves the cache's time too.
struct ManualClocks {
    std::shared_ptr<ServerClock::Steady::time_point> steady =
        std::make_shared<ServerClock::Steady::time_point>(ServerClock::Steady::now());
    std::shared_ptr<qint64> wall = std::make_shared<qint64>(1'800'000'000'000);
    ServerClock clock() const
    {
        ServerClock c;
        auto s = steady;
        auto w = wall;
        c.steady = [s] { return *s; };
        c.wallMs = [w] { return *w; };
        return c;
    }
    // Both clocks move by the same amount, so a limit comes due at the same moment whichever clock
    // measures it.
    void advance(std::chrono::milliseconds d)
    {
        *steady += d;
        *wall += d.count();
    }
};

const QString kHash = SessionCache::hashOf(std::string(64, 'a'));

}  // namespace

TEST(SessionCache, TrustsTheDatabaseAnswerForTheStalenessOnly)
{
    ManualClocks mc;
    SessionCache cache(2000ms, 100, mc.clock());
    // The absolute end is a wall time one hour ahead and the idle limit is 600 s. Both lie far
    // beyond the 2 s staleness, so staleness alone decides here.
    cache.put(kHash, 7, QStringLiteral("anna"), *mc.wall + 3600'000, 600);
    auto who = cache.fresh(kHash);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->user, 7);
    EXPECT_EQ(who->login, QStringLiteral("anna"));
    mc.advance(1999ms);
    EXPECT_TRUE(cache.fresh(kHash));
    // 1999 ms was still fresh and 2001 ms is not; the exact edge of 2000 ms is left open.
    mc.advance(2ms);
    EXPECT_FALSE(cache.fresh(kHash)) << "past the staleness the database is asked again";
    EXPECT_EQ(cache.size(), 1u) << "a stale entry is kept for the answer to refresh";
    // A second put for the same hash renews the stale entry.
    cache.put(kHash, 7, QStringLiteral("anna"), *mc.wall + 3600'000, 600);
    EXPECT_TRUE(cache.fresh(kHash));
    cache.drop(kHash);
    EXPECT_FALSE(cache.fresh(kHash));
}

TEST(SessionCache, IdleAndAbsoluteLimitsEndTheEntry)
{
    // Each pair of rows sits on either side of one limit while the other is far away. The idle
    // limit of 60 s is tried at 59 s and 61 s. The absolute end is exclusive: a life of 30 s is
    // already over at exactly 30 s.
    const struct {
        const char *what;
        int idleSeconds;
        qint64 lifeMs;
        std::chrono::milliseconds wait;
        bool alive;
    } cases[] = {
        {"used within the idle limit", 60, 3600'000, 59s, true},
        {"idle too long", 60, 3600'000, 61s, false},
        {"at the absolute end", 3600, 30'000, 30s, false},
        {"before the absolute end", 3600, 30'000, 29s, true},
    };
    for (const auto &c : cases) {
        ManualClocks mc;
        // A staleness of one hour keeps it from being the reason an entry is refused.
        SessionCache cache(3600'000ms, 100, mc.clock());
        cache.put(kHash, 1, QStringLiteral("bob"), *mc.wall + c.lifeMs, c.idleSeconds);
        mc.advance(c.wait);
        EXPECT_EQ(bool(cache.fresh(kHash)), c.alive) << c.what;
        // An entry past its idle or absolute limit is removed by the lookup above, unlike a merely
        // stale one, which stays in the table.
        EXPECT_EQ(cache.size(), c.alive ? 1u : 0u) << c.what;
    }
}

TEST(SessionCache, FullTableDropsStaleEntriesThenRefusesToRemember)
{
    ManualClocks mc;
    SessionCache cache(1000ms, 2, mc.clock());
    const QString a = SessionCache::hashOf(std::string(64, '1'));
    const QString b = SessionCache::hashOf(std::string(64, '2'));
    const QString c = SessionCache::hashOf(std::string(64, '3'));
    cache.put(a, 1, QStringLiteral("a"), *mc.wall + 3600'000, 3600);
    cache.put(b, 2, QStringLiteral("b"), *mc.wall + 3600'000, 3600);
    // The table holds two and both entries are fresh, so this put is ignored without an error and
    // the older entries stay.
    cache.put(c, 3, QStringLiteral("c"), *mc.wall + 3600'000, 3600);
    EXPECT_FALSE(cache.fresh(c)) << "no room and nothing stale";
    EXPECT_TRUE(cache.fresh(a));
    // Takes both entries past the 1000 ms staleness, though their hour of life and idle limit
    // still run. The put below may then drop them both, which leaves only the new one.
    mc.advance(1500ms);
    cache.put(c, 3, QStringLiteral("c"), *mc.wall + 3600'000, 3600);
    EXPECT_TRUE(cache.fresh(c));
    EXPECT_EQ(cache.size(), 1u) << "the stale entries made room";
}

TEST(SessionCache, TokensAreRandomHexAndOnlyTheirHashIsKept)
{
    const std::string t1 = SessionCache::newToken();
    const std::string t2 = SessionCache::newToken();
    EXPECT_TRUE(SessionCache::wellFormed(t1));
    EXPECT_NE(t1, t2);
    EXPECT_EQ(SessionCache::hashOf(t1).size(), 64);
    // The hash is as long as a token, so the length alone would not show that the token itself was
    // not returned.
    EXPECT_NE(SessionCache::hashOf(t1), QString::fromStdString(t1));
    // Empty, too short, upper case, and a 'g' in an otherwise valid 64 characters: only lower-case
    // hex is accepted.
    const char *refused[] = {"", "abc", "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789",
                             "g123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
    for (const char *t : refused)
        EXPECT_FALSE(SessionCache::wellFormed(t)) << t;
}
