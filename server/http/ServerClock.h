#pragma once
// ServerClock: where the server's tables (LoginThrottle, SessionCache) read
// the time. The server uses the real clocks; a test hands in its own and
// moves it forward instead of sleeping.

#include <QDateTime>

#include <chrono>
#include <functional>

namespace kt::http {

struct ServerClock {
    using Steady = std::chrono::steady_clock;
    // Intervals: pauses, staleness, idle limits.
    std::function<Steady::time_point()> steady = [] { return Steady::now(); };
    // Wall time in ms since the epoch: the absolute end of a session, as
    // the database keeps it.
    std::function<qint64()> wallMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
};

}  // namespace kt::http
