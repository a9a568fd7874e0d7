// The worker pool's queue: bounded, fair between keys, drained on stop.
// The database address is one that cannot be opened, so the jobs run with
// a null engine and the reason.
#include "server/http/WorkerPool.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using kt::engine::Engine;
using kt::http::WorkerPool;

namespace {
const QString kNoDatabase = QStringLiteral("sqlite:");
}

TEST(WorkerPool, FullQueueRefusesAtOnce)
{
    // One worker and room for two jobs. start() is not called, so nothing leaves the queue and the
    // counts are exact.
    WorkerPool pool(kNoDatabase, 1, 2);
    EXPECT_TRUE(pool.trySubmit([](Engine *, const QString &) {}));
    EXPECT_TRUE(pool.trySubmit([](Engine *, const QString &) {}));
    EXPECT_FALSE(pool.trySubmit([](Engine *, const QString &) {}));
    // Even a key with nothing queued gets no place when the queue is full of jobs from trySubmit.
    EXPECT_FALSE(pool.trySubmitFair("a", [](Engine *, const QString &) {}, [] {}));
    EXPECT_EQ(pool.pending(), 2u);
}

TEST(WorkerPool, KeyWithFewerJobsPushesOutTheNewestOfTheBusiest)
{
    WorkerPool pool(kNoDatabase, 1, 4);
    std::vector<std::string> droppedJobs;
    // The name is copied into the drop callback, because that callback runs during a later submit,
    // when this call's argument is gone.
    auto submit = [&](const std::string &key, const std::string &name) {
        return pool.trySubmitFair(key, [](Engine *, const QString &) {}, [&droppedJobs, name] {
            droppedJobs.push_back(name);
        });
    };
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(submit("flood", "flood" + std::to_string(i)));
    // Flood holds four jobs against none, so flood4 goes; then three against one, so flood3 goes.
    // At two each the pushing ends, and the queue has stayed at four throughout.
    EXPECT_TRUE(submit("user", "user1"));
    EXPECT_TRUE(submit("user", "user2"));
    EXPECT_FALSE(submit("user", "user3")) << "two against two: the newcomer no longer has fewer";
    EXPECT_FALSE(submit("flood", "flood5"));
    EXPECT_EQ(droppedJobs, (std::vector<std::string>{"flood4", "flood3"}));
    EXPECT_EQ(pool.pending(), 4u);
}

TEST(WorkerPool, WorkersTakeTheKeysInTurnAndStopDrainsTheQueue)
{
    WorkerPool pool(kNoDatabase, 1, 16);
    std::mutex m;
    std::vector<std::string> order;
    QString reason;
    auto job = [&](std::string name) {
        // The name is copied because it is a parameter of the outer lambda and is gone when the
        // worker runs the job; the rest refers to the test's own variables.
        return [&, name](Engine *engine, const QString &openError) {
            std::lock_guard lock(m);
            order.push_back(name + (engine ? "+engine" : ""));
            reason = openError;
        };
    };
    for (const char *n : {"a1", "a2", "a3"})
        ASSERT_TRUE(pool.trySubmitFair("a", job(n), [] {}));
    ASSERT_TRUE(pool.trySubmitFair("b", job("b1"), [] {}));
    ASSERT_TRUE(pool.trySubmitFair("c", job("c1"), [] {}));
    // Starting only after everything is queued, with a single worker, makes the order depend on
    // the turns alone.
    pool.start();
    pool.stop();
    // One job from each key in turn, then the rest of a, the only key left. No name carries
    // "+engine", so each job got a null engine.
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1", "a2", "a3"}));
    EXPECT_FALSE(reason.isEmpty()) << "a job without a database is told why";
    EXPECT_FALSE(pool.trySubmit(job("late"))) << "a stopped pool takes no work";
}
