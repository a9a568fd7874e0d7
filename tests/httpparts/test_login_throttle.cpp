// The login throttle against a clock the test moves: pauses, side-by-side
// checks, forgetting, and the ticket that gives its place back.
#include "server/http/LoginThrottle.h"

#include <gtest/gtest.h>

#include <memory>

using kt::http::LoginThrottle;
using kt::http::ServerClock;
using namespace std::chrono_literals;

namespace {

// The time sits behind a shared pointer. A clock already handed to a throttle therefore sees each
// later advance().
struct ManualClock {
    std::shared_ptr<ServerClock::Steady::time_point> now =
        std::make_shared<ServerClock::Steady::time_point>(ServerClock::Steady::now());
    ServerClock clock() const
    {
        ServerClock c;
        // The closure copies the pointer instead of capturing this, so it stays valid on its own.
        auto p = now;
        c.steady = [p] { return *p; };
        return c;
    }
    void advance(std::chrono::milliseconds d) { *now += d; }
};

// Runs one whole failed attempt. The key must not be paused at that moment, and a failed ASSERT
// here leaves only this helper, not the calling test.
void fail(LoginThrottle &t, const std::string &key)
{
    LoginThrottle::Ticket ticket = t.begin(key);
    ASSERT_TRUE(ticket.admitted());
    ticket.finish(false);
}

}  // namespace

TEST(LoginThrottle, PauseDoublesAfterTheFreeFailuresUpToTheCeiling)
{
    ManualClock mc;
    // A ceiling of 10 s, three free failures, and room for 1000 keys, which this test never fills.
    LoginThrottle t(10s, 3, 1000, mc.clock());
    // failures so far -> seconds the next attempt waits, asked at once.
    const struct {
        int failures;
        int wait;
    } cases[] = {{4, 1}, {5, 1}, {6, 2}, {7, 4}, {8, 8}, {9, 10}, {12, 10}};
    // Counts the failures charged so far over the whole table, because the rows build on one
    // another instead of starting afresh.
    int done = 0;
    for (int i = 0; i < 3; ++i, ++done)
        fail(t, "anna\x1f" "10.0.0.1");
    // The temporary ticket dies at the end of the statement without a verdict, so this probe adds
    // no failure to the count.
    EXPECT_TRUE(t.begin("anna\x1f" "10.0.0.1").admitted()) << "the free failures cost no pause";
    for (const auto &c : cases) {
        // Time moves between failures but not after the last one. For the row {12, 10}, failures
        // 10 and 11 are each followed by 11 s, and the question after failure 12 meets the full
        // pause. From five failures on the waits run 1, 2, 4, 8, and the next doubling to 16 is
        // cut to 10.
        while (done < c.failures) {
            fail(t, "anna\x1f" "10.0.0.1");
            ++done;
            if (done < c.failures)
                mc.advance(11s);
        }
        const LoginThrottle::Ticket early = t.begin("anna\x1f" "10.0.0.1");
        EXPECT_FALSE(early.admitted()) << c.failures;
        EXPECT_EQ(early.waitSeconds(), c.wait) << c.failures;
        // Eleven seconds outlast even the 10 s ceiling, so the next row's first failure is
        // admitted.
        mc.advance(11s);
    }
    // Another address is not paused by this one's failures.
    EXPECT_TRUE(t.begin("anna\x1f" "10.0.0.2").admitted());
}

TEST(LoginThrottle, PausedPairRunsOneCheckAtATime)
{
    ManualClock mc;
    LoginThrottle t(10s, 3, 1000, mc.clock());
    // Before any failure, checks of one pair run side by side.
    LoginThrottle::Ticket a = t.begin("bob\x1fx");
    LoginThrottle::Ticket b = t.begin("bob\x1fx");
    EXPECT_TRUE(a.admitted());
    EXPECT_TRUE(b.admitted());
    // These two and the one below make three failures. All are free, so no pause follows, but the
    // pair has now lost its side-by-side checks.
    a.finish(false);
    b.finish(false);
    fail(t, "bob\x1fx");
    mc.advance(1s);
    LoginThrottle::Ticket running = t.begin("bob\x1fx");
    ASSERT_TRUE(running.admitted());
    const LoginThrottle::Ticket second = t.begin("bob\x1fx");
    EXPECT_FALSE(second.admitted());
    // The refusal comes from the check still running; the caller is told to come back in a second.
    EXPECT_EQ(second.waitSeconds(), 1);
}

TEST(LoginThrottle, TicketGoneWithoutVerdictGivesItsPlaceBack)
{
    ManualClock mc;
    LoginThrottle t(10s, 3, 1000, mc.clock());
    // Using up the free failures limits the key to one check at a time, which is what makes a held
    // place visible below.
    for (int i = 0; i < 3; ++i)
        fail(t, "carl\x1fx");
    {
        LoginThrottle::Ticket held = t.begin("carl\x1fx");
        ASSERT_TRUE(held.admitted());
        EXPECT_FALSE(t.begin("carl\x1fx").admitted());
        // The move hands the place over: held no longer counts as admitted, and the place is
        // returned when moved leaves the scope.
        LoginThrottle::Ticket moved = std::move(held);
        EXPECT_FALSE(held.admitted());
        EXPECT_TRUE(moved.admitted());
    }
    LoginThrottle::Ticket again = t.begin("carl\x1fx");
    EXPECT_TRUE(again.admitted()) << "the dropped ticket counted as no check";
    // Gives the place back while the ticket object is still alive; otherwise the last begin()
    // would be refused.
    again.abandon();
    EXPECT_FALSE(again.admitted());
    // Abandoned checks charged nothing: still the free failures, no pause.
    EXPECT_TRUE(t.begin("carl\x1fx").admitted());
}

TEST(LoginThrottle, SuccessForgivenFailuresAndQuietTimeClearThePair)
{
    ManualClock mc;
    LoginThrottle t(10s, 3, 1000, mc.clock());
    // The first three cost no pause, so all four pass without moving the clock; the fourth starts
    // a pause of 1 s.
    for (int i = 0; i < 4; ++i)
        fail(t, "dora\x1fx");
    EXPECT_FALSE(t.begin("dora\x1fx").admitted());
    mc.advance(1s);
    t.begin("dora\x1fx").finish(true);
    for (int i = 0; i < 3; ++i)
        fail(t, "dora\x1fx");
    EXPECT_TRUE(t.begin("dora\x1fx").admitted()) << "a good login starts the count again";

    for (int i = 0; i < 5; ++i) {
        // Advancing before each failure outlasts the previous pause, and the last failure is left
        // with its pause still running.
        mc.advance(11s);
        fail(t, "eve\x1fx");
    }
    EXPECT_FALSE(t.begin("eve\x1fx").admitted());
    mc.advance(16min);
    EXPECT_TRUE(t.begin("eve\x1fx").admitted()) << "forgotten after a quiet quarter hour";

    for (int i = 0; i < 5; ++i) {
        mc.advance(11s);
        fail(t, "finn\x1fx");
    }
    mc.advance(11s);
    {
        LoginThrottle::Ticket ticket = t.begin("finn\x1fx");
        ASSERT_TRUE(ticket.admitted());
        // Cuts the five recorded failures to one. The failure below makes two, which is within the
        // free three; without the cut it would be the sixth and cost 2 s.
        ticket.limitFailures(1);  // the database forgave the rest elsewhere
        ticket.finish(false);
    }
    EXPECT_TRUE(t.begin("finn\x1fx").admitted()) << "two failures cost no pause";
}

TEST(LoginThrottle, FullTableKeepsTheChecksInFlight)
{
    ManualClock mc;
    LoginThrottle t(10s, 3, 4, mc.clock());
    // Four keys fill the table of four, each with its free failures used up, so each admits a
    // single check at a time.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i)
            fail(t, "gus\x1f" + std::to_string(k));
    LoginThrottle::Ticket held = t.begin("gus\x1f" "3");
    ASSERT_TRUE(held.admitted());
    // New keys in a full table sweep idle entries, never the running check.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(t.begin("new\x1f" + std::to_string(i)).admitted());
    // Had the entry been swept, the key would look new and be admitted, so the refusal proves that
    // it survived.
    EXPECT_FALSE(t.begin("gus\x1f" "3").admitted()) << "the check in flight is kept";
}
