/*
 * Adds up requests and call times in tables of fixed size and prints them as Prometheus text. The
 * constructor lays out one histogram per method name; after that, request() and call() only add to
 * atomic slots and take no lock, and render() reads the same slots while counting goes on. Its
 * figures are therefore read one after another, not frozen at one moment.
 */
#include "server/http/Metrics.h"

#include "server/engine/Protocol.h"

#include <cstdio>

namespace kt::http {

namespace {

// Indexed by Metrics::Route, so the order must follow the enum: a route added there needs its
// label at the same place here.
const char *const kRouteNames[] = {"/health", "/ready", "/login", "/logout", "/bm", "/metrics", "other"};

// The arguments go to snprintf as they are, so strings must be passed as char pointers and
// integers in the exact type the format names.
void line(std::string &out, const char *fmt, auto... args)
{
    // snprintf returns the length it wanted, not what it stored, hence the cap: a wanted 600
    // appends 511 bytes. A line has to fit in that, its newline included. A negative result, a
    // formatting error, appends nothing.
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0)
        out.append(buf, size_t(std::min(n, int(sizeof buf) - 1)));
}

// A method name as a label value: backslash, quote and line ends escaped.
std::string labelValue(const std::string &s)
{
    std::string out;
    for (char c : s) {
        // The backslash goes in first and the character itself follows below: a"b becomes a\"b. A
        // line end skips that last step, because a raw one would break the sample in two.
        if (c == '\\' || c == '"')
            out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

// Expects the path without its query, as the fixed paths are compared whole. The business test
// looks at four bytes and so relies on a prefix of that length. Whatever matches nothing counts as
// Other, so invented paths add no labels.
Metrics::Route Metrics::routeOf(std::string_view path)
{
    if (path == kt::protocol::kHealthPath)
        return Health;
    if (path == kt::protocol::kReadyPath)
        return Ready;
    if (path == kt::protocol::kLoginPath)
        return Login;
    if (path == kt::protocol::kLogoutPath)
        return Logout;
    if (path == kt::protocol::kMetricsPath)
        return MetricsRoute;
    if (path.substr(0, 4) == kt::protocol::kBusinessPrefix)
        return Business;
    return Other;
}

Metrics::Metrics(const QStringList &methods)
    : m_requests(std::make_unique<std::array<std::atomic<std::uint64_t>, RouteCount * kStatuses>>()),
      m_histograms(std::make_unique<Histogram[]>(size_t(methods.size())))
{
    // The index is the size of the name list before the name is added, so names, index and
    // histograms share one numbering. A repeated name keeps its first index; its second slot stays
    // at zero and is not printed.
    for (const QString &m : methods) {
        m_methodIndex.emplace(m, m_methodNames.size());
        m_methodNames.push_back(m.toStdString());
    }
}

void Metrics::request(Route route, unsigned status)
{
    // One flat array holds 500 statuses per route. Login (2) with status 404 lands in slot 2 * 500
    // + 304 = 1304. A status outside 100-599 would reach into another route's slots, so it is not
    // counted.
    if (status < kMinStatus || status >= kMinStatus + kStatuses)
        return;
    (*m_requests)[size_t(route) * kStatuses + (status - kMinStatus)].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::call(const QString &method, double seconds)
{
    // A name the engine does not know is ignored, so callers cannot grow the table.
    const auto it = m_methodIndex.find(method);
    if (it == m_methodIndex.end())
        return;
    Histogram &h = m_histograms[it->second];
    // Finds the first bound not below the time: 0.003 s passes three bounds and lands in slot 3
    // (0.005). 3 s passes all twelve and lands in the last slot, +Inf.
    size_t b = 0;
    while (b < kBuckets.size() && seconds > kBuckets[b])
        ++b;
    h.counts[b].fetch_add(1, std::memory_order_relaxed);
    h.microsTotal.fetch_add(std::uint64_t(seconds * 1e6), std::memory_order_relaxed);
}

std::string Metrics::render(const Gauges &g) const
{
    std::string out;
    out += "# HELP kt_http_requests_total HTTP requests answered, by route and status.\n"
           "# TYPE kt_http_requests_total counter\n";
    for (size_t r = 0; r < RouteCount; ++r)
        for (unsigned s = 0; s < kStatuses; ++s)
            if (const auto n = (*m_requests)[r * kStatuses + s].load(std::memory_order_relaxed))
                line(out, "kt_http_requests_total{route=\"%s\",status=\"%u\"} %llu\n", kRouteNames[r], s + kMinStatus,
                     static_cast<unsigned long long>(n));
    out += "# HELP kt_call_duration_seconds Business calls on a worker, by method.\n"
           "# TYPE kt_call_duration_seconds histogram\n";
    for (size_t m = 0; m < m_methodNames.size(); ++m) {
        const Histogram &h = m_histograms[m];
        std::uint64_t total = 0;
        for (const auto &c : h.counts)
            total += c.load(std::memory_order_relaxed);
        if (!total)
            continue;
        const std::string name = labelValue(m_methodNames[m]);
        // Slots hold separate counts, while the format wants running totals: slots of 2, 3 and 1
        // print as 2, 5 and 6.
        std::uint64_t cumulative = 0;
        for (size_t b = 0; b < kBuckets.size(); ++b) {
            cumulative += h.counts[b].load(std::memory_order_relaxed);
            line(out, "kt_call_duration_seconds_bucket{method=\"%s\",le=\"%g\"} %llu\n", name.c_str(), kBuckets[b],
                 static_cast<unsigned long long>(cumulative));
        }
        line(out, "kt_call_duration_seconds_bucket{method=\"%s\",le=\"+Inf\"} %llu\n", name.c_str(),
             static_cast<unsigned long long>(total));
        line(out, "kt_call_duration_seconds_sum{method=\"%s\"} %.6f\n", name.c_str(),
             double(h.microsTotal.load(std::memory_order_relaxed)) / 1e6);
        line(out, "kt_call_duration_seconds_count{method=\"%s\"} %llu\n", name.c_str(),
             static_cast<unsigned long long>(total));
    }
    // Unlike the samples above, gauges are printed at zero too.
    const auto gauge = [&out](const char *name, const char *help, std::uint64_t v) {
        line(out, "# HELP %s %s\n# TYPE %s gauge\n%s %llu\n", name, help, name, name, static_cast<unsigned long long>(v));
    };
    gauge("kt_sessions_cached", "Sessions this process holds in its cache.", g.sessions);
    gauge("kt_connections_open", "Connections open now.", g.connections);
    gauge("kt_worker_queue_depth", "Business calls and session checks waiting for a worker.", g.workerQueue);
    gauge("kt_login_queue_depth", "Logins waiting for a password check.", g.loginQueue);
    gauge("kt_body_budget_bytes_in_use", "Request body bytes held now, all connections together.", g.bodyBytes);
    gauge("kt_body_budget_bytes", "The body budgets (calls and logins).", g.bodyBudget);
    gauge("kt_answer_budget_bytes_in_use", "Answer bytes built and waiting to be sent.", g.answerBytes);
    gauge("kt_answer_budget_bytes", "The answer budget.", g.answerBudget);
    line(out,
         "# HELP kt_database_errors_total Answers that a database failure decided (-9, -1).\n"
         "# TYPE kt_database_errors_total counter\nkt_database_errors_total %llu\n",
         static_cast<unsigned long long>(m_databaseErrors.load(std::memory_order_relaxed)));
    line(out,
         "# HELP kt_idempotent_replays_total Writes answered from their Idempotency-Key without writing.\n"
         "# TYPE kt_idempotent_replays_total counter\nkt_idempotent_replays_total %llu\n",
         static_cast<unsigned long long>(m_replays.load(std::memory_order_relaxed)));
    return out;
}

}  // namespace kt::http
