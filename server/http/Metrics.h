#pragma once
// Metrics: what one server process counts for GET /metrics, in the
// Prometheus text format (version 0.0.4): requests by route and status,
// business-call latency by method (a histogram), the sessions this process
// holds in its cache, the worker queues' depth, the body budget in use,
// database errors and the writes answered from their Idempotency-Key.
//
// Counting is lock-free: fixed arrays of relaxed atomics, one slot per
// route and status (100-599) and per method and bucket; the method table
// is built once at start from the engine's method names and never changes,
// so a call's name is one hash lookup. Rendering walks the arrays
// (O(routes x statuses + methods x buckets)) and prints only what is not
// zero.
//
// Not supported: labels beyond these, per-user figures, resetting.

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kt::http {

class Metrics {
public:
    enum Route { Health, Ready, Login, Logout, Business, MetricsRoute, Other, RouteCount };
    static Route routeOf(std::string_view path);

    explicit Metrics(const QStringList &methods);

    void request(Route route, unsigned status);
    void call(const QString &method, double seconds);
    void databaseError() { m_databaseErrors.fetch_add(1, std::memory_order_relaxed); }
    void replay() { m_replays.fetch_add(1, std::memory_order_relaxed); }

    struct Gauges {
        std::uint64_t sessions = 0;
        std::uint64_t connections = 0;
        std::uint64_t workerQueue = 0;
        std::uint64_t loginQueue = 0;
        std::uint64_t bodyBytes = 0;
        std::uint64_t bodyBudget = 0;
        std::uint64_t answerBytes = 0;
        std::uint64_t answerBudget = 0;
    };
    std::string render(const Gauges &g) const;

private:
    static constexpr unsigned kMinStatus = 100, kStatuses = 500;
    static constexpr std::array<double, 12> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                        0.05,   0.1,   0.25,   0.5,   1.0,  2.5};
    struct Histogram {
        std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> counts{};  // the last: +Inf
        std::atomic<std::uint64_t> microsTotal{0};
    };
    std::unique_ptr<std::array<std::atomic<std::uint64_t>, RouteCount * kStatuses>> m_requests;
    std::vector<std::string> m_methodNames;
    std::unordered_map<QString, size_t> m_methodIndex;
    std::unique_ptr<Histogram[]> m_histograms;
    std::atomic<std::uint64_t> m_databaseErrors{0};
    std::atomic<std::uint64_t> m_replays{0};
};

}  // namespace kt::http
