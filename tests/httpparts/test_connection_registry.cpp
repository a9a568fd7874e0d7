// The connection registry without sockets: the caps in total and per
// address, the idle connection that makes room (the one idle longest), the
// shed one uncounted at once, a proxy's connections counted under their
// clients, and the live list of the stop.
#include "server/http/ConnectionRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kt::http::ConnectionRegistry;
using kt::http::SessionBase;

namespace {

// A connection that only remembers being shed.
struct Connection : SessionBase {
    bool wasShed = false;
    void stopIdle() override {}
    void shed() override { wasShed = true; }
};

struct Fixture {
    ConnectionRegistry registry;
    std::vector<std::shared_ptr<Connection>> all;
    Fixture(int total, int perAddress) : registry(total, perAddress) {}
    // A new connection, admitted or not (*admitted).
    std::shared_ptr<Connection> open(const std::string &address, bool *admitted, bool fromProxy = false)
    {
        auto c = std::make_shared<Connection>();
        all.push_back(c);
        *admitted = registry.admit(c.get(), c, address, fromProxy);
        return c;
    }
};

}  // namespace

TEST(ConnectionRegistry, AtACapTheConnectionIdleLongestMakesRoomElseTheNewOneIsRefused)
{
    struct Case {
        const char *name;
        int total, perAddress;
        std::vector<std::string> first;  // admitted, then idle in this order (if idle)
        std::vector<bool> idle;
        std::string newcomer;
        bool admitted;
        int shed;  // index into `first`, -1: none
    };
    const std::vector<Case> cases = {
        {"total cap, nobody idle", 2, 2, {"a", "b"}, {false, false}, "c", false, -1},
        {"total cap, one idle", 2, 2, {"a", "b"}, {false, true}, "c", true, 1},
        {"total cap, the one idle longest", 2, 2, {"a", "b"}, {true, true}, "c", true, 0},
        {"address cap, nobody idle", 10, 1, {"x"}, {false}, "x", false, -1},
        {"address cap, idle of the same address", 10, 1, {"x"}, {true}, "x", true, 0},
        {"address cap, only another address idle", 10, 2, {"x", "x", "y"}, {false, false, true}, "x", false, -1},
        {"another address is not held by it", 10, 1, {"x"}, {false}, "y", true, -1},
    };
    for (const Case &c : cases) {
        Fixture f(c.total, c.perAddress);
        std::vector<std::shared_ptr<Connection>> first;
        for (const std::string &a : c.first) {
            bool ok = false;
            first.push_back(f.open(a, &ok));
            ASSERT_TRUE(ok) << c.name;
        }
        for (size_t i = 0; i < first.size(); ++i)
            if (c.idle[i])
                f.registry.setIdle(first[i].get(), true);
        bool ok = false;
        f.open(c.newcomer, &ok);
        EXPECT_EQ(ok, c.admitted) << c.name;
        for (size_t i = 0; i < first.size(); ++i)
            EXPECT_EQ(first[i]->wasShed, int(i) == c.shed) << c.name << ": connection " << i;
    }
}

TEST(ConnectionRegistry, AShedConnectionIsUncountedAtOnceAndItsRemovalChangesNothing)
{
    Fixture f(1, 1);
    bool ok = false;
    auto a = f.open("x", &ok);
    ASSERT_TRUE(ok);
    f.registry.setIdle(a.get(), true);
    auto b = f.open("x", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(a->wasShed);
    // Still closing: it neither holds a place nor makes room a second time.
    f.registry.setIdle(a.get(), true);
    f.open("x", &ok);
    EXPECT_FALSE(ok);
    f.registry.remove(a.get());
    f.open("x", &ok);
    EXPECT_FALSE(ok) << "b still holds the only place";
    f.registry.remove(b.get());
    f.open("x", &ok);
    EXPECT_TRUE(ok);
}

TEST(ConnectionRegistry, AProxysConnectionsCountUnderTheClientsTheyCarry)
{
    Fixture f(10, 1);
    bool ok = false;
    auto p1 = f.open("proxy", &ok, true);
    ASSERT_TRUE(ok);
    auto p2 = f.open("proxy", &ok, true);
    ASSERT_TRUE(ok) << "a proxy is not held to the per-address cap";
    EXPECT_TRUE(f.registry.rekey(p1.get(), "client"));
    EXPECT_FALSE(f.registry.rekey(p2.get(), "client")) << "the client is at its cap";
    EXPECT_TRUE(f.registry.rekey(p2.get(), "other"));
    f.registry.setIdle(p1.get(), true);
    auto p3 = f.open("proxy", &ok, true);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(f.registry.rekey(p3.get(), "client"));
    EXPECT_TRUE(p1->wasShed);
    EXPECT_FALSE(p2->wasShed);
    // A direct connection from the client meets the cap p3 holds.
    f.open("client", &ok);
    EXPECT_FALSE(ok);
}

TEST(ConnectionRegistry, TheStopReachesEveryConnectionStillRegistered)
{
    Fixture f(10, 10);
    bool ok = false;
    auto a = f.open("x", &ok);
    auto b = f.open("y", &ok);
    auto gone = f.open("z", &ok);
    f.registry.remove(gone.get());
    std::vector<std::shared_ptr<SessionBase>> live = f.registry.live();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_TRUE((live[0].get() == a.get() && live[1].get() == b.get())
                || (live[0].get() == b.get() && live[1].get() == a.get()));
}
