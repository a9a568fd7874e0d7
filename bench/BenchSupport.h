#pragma once
// What the benchmarks share: resident memory (current, peak, peak reset),
// series of timings printed as min and median, the bare SELECT of the list
// through the databases' own C APIs (sqlite3, libpq), and the size of the
// values a recordset holds (the store's own size and the raw values).
//
// Ratios are taken per round: product and anchor run back to back in each
// round, the ratio of that round is product/anchor, and the line printed is
// the median of those ratios with their spread. Such a line reads
//     ratio <name> <median> (min .., max .., N rounds)
// which scripts/bench-compare.sh reads to compare with bench/baseline.txt.
// The machine's load average is printed with the figures, since other
// builds share the machine.
//
// The bare SELECT is the floor a business method is compared with: the
// statement is prepared once, every column of every row is read (integers
// converted, texts touched through pointer and length), and nothing is kept.
// Linux only (/proc).

#include "platform/data/RecordsetInternal.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QUrl>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace bench {

// ---- memory ----

inline double statusMb(const char *key, const QString &path = QStringLiteral("/proc/self/status"))
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}
inline double rssMb() { return statusMb("VmRSS:"); }
inline double peakRssMb() { return statusMb("VmHWM:"); }
inline double peakRssMbOf(qint64 pid)
{
    return statusMb("VmHWM:", QStringLiteral("/proc/%1/status").arg(pid));
}
inline double rssMbOf(qint64 pid) { return statusMb("VmRSS:", QStringLiteral("/proc/%1/status").arg(pid)); }

// Starts a new peak from the current resident size.
inline void resetPeakRss()
{
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Gives freed heap back to the system, as the business client does after a
// large result, so that "settled" means what the process really keeps.
inline void trimHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Peak and settled resident size around one piece of work.
struct MemoryWatch {
    double before = 0;
    MemoryWatch()
    {
        trimHeap();
        resetPeakRss();
        before = rssMb();
    }
    double peak() const { return peakRssMb(); }
    double settled() const
    {
        trimHeap();
        return rssMb();
    }
    void print(const char *what) const
    {
        const double p = peak(), s = settled();
        std::printf("  memory %s: before %.0f MB, peak %.0f MB (+%.0f), settled %.0f MB (+%.0f)\n", what, before, p,
                    p - before, s, s - before);
    }
};

// The bytes of values a recordset's columns hold (payloads, NULL flags,
// text arenas as stored, Latin-1 or UTF-16, with their offsets and
// lengths), capacity not counted.
inline double valueMb(const kt::Recordset &rs)
{
    const kt::RowStore &st = kt::RecordsetAccess::store(rs);
    double bytes = 0;
    for (const kt::Column &c : st.cols) {
        bytes += double(c.num.size()) * 8 + double(c.nulls.size()) + double(c.latin1.size()) +
                 double(c.utf16.size()) * 2 + double(c.off.size()) * 4 + double(c.len.size()) * 4 +
                 double(c.var.size()) * sizeof(kt::Variant);
    }
    return bytes / (1024.0 * 1024.0);
}

// The raw values, as a file or a wire would carry them without markup:
// texts as their UTF-8 bytes, 8 bytes per number that is not NULL, nothing
// for a NULL. This, not valueMb, is what a decode's memory is divided by.
inline double rawValueMb(const kt::Recordset &rs)
{
    const kt::RowStore &st = kt::RecordsetAccess::store(rs);
    double bytes = 0;
    for (const kt::Column &c : st.cols) {
        if (c.storage == kt::Column::Storage::Text) {
            for (quint32 r = 0; r < quint32(c.nulls.size()); ++r) {
                if (c.textIsNull(r))
                    continue;
                c.visitText(r, [&bytes](const auto *p, quint32 n) {
                    for (quint32 k = 0; k < n; ++k) {
                        const char16_t u = p[k];
                        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : (u >= 0xD800 && u < 0xDC00) ? 2 : (u >= 0xDC00 && u < 0xE000) ? 2 : 3;
                    }
                });
            }
        } else if (c.storage == kt::Column::Storage::Num) {
            for (quint8 null : c.nulls)
                bytes += null ? 0 : 8;
        } else {
            for (const kt::Variant &v : c.var)
                bytes += v.isEmptyOrNull() ? 0 : v.isText() ? double(v.toString().toUtf8().size()) : 8;
        }
    }
    return bytes / (1024.0 * 1024.0);
}

// ---- the machine ----

// "load 12.3 10.1 8.0 (15 cores)": the load averages over 1, 5 and 15
// minutes, to print beside figures measured on a shared machine.
inline QByteArray loadText()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    QByteArray out = "load ?";
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> v = f.readAll().split(' ');
        if (v.size() >= 3)
            out = "load " + v[0] + ' ' + v[1] + ' ' + v[2];
    }
    return out + " (" + QByteArray::number(std::max(1u, std::thread::hardware_concurrency())) + " cores)";
}
inline void printLoad(const char *when)
{
    std::printf("machine %s: %s\n", when, loadText().constData());
    std::fflush(stdout);
}

// ---- timings ----

struct Series {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double min() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
    double median() const
    {
        if (ms.empty())
            return 0;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        const size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
};

inline void printSeries(const char *label, const char *what, const Series &s)
{
    std::printf("%s %-34s min %8.1f ms  median %8.1f ms  (%zu rounds)\n", label, what, s.min(), s.median(), s.ms.size());
}

// Times `repeat` calls of an engine method (anything answering as a
// CallResult does: ok(), code, error): the milliseconds of each call are
// added to ms and the code of the last one (its row count) is left in rows;
// false at the first failed call, with its error.
template <typename Call>
bool timeCalls(int repeat, const Call &call, std::vector<double> &ms, int &rows, QString &error)
{
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer t;
        t.start();
        const auto r = call();
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (!r.ok()) {
            error = r.error;
            return false;
        }
        rows = r.code;
    }
    return true;
}

// "a / b" as min/min and median/median.
inline void printRatio(const char *label, const char *what, const Series &a, const Series &b)
{
    std::printf("%s %-34s min %6.2fx  median %6.2fx\n", label, what, b.min() > 0 ? a.min() / b.min() : 0,
                b.median() > 0 ? a.median() / b.median() : 0);
}

// The per-round ratios a[i] / b[i] of two series timed back to back in
// the same rounds.
inline Series roundRatios(const Series &a, const Series &b)
{
    Series r;
    for (size_t i = 0; i < std::min(a.ms.size(), b.ms.size()); ++i)
        if (b.ms[i] > 0)
            r.add(a.ms[i] / b.ms[i]);
    return r;
}

inline double maxOf(const Series &s) { return s.ms.empty() ? 0 : *std::max_element(s.ms.begin(), s.ms.end()); }

// Prints "ratio <name> <median> (min, max, rounds)" for the per-round
// ratios of a over b; name is one word (the key of bench/baseline.txt).
inline void printRoundRatio(const char *name, const Series &a, const Series &b, const char *what = "")
{
    const Series r = roundRatios(a, b);
    std::printf("ratio %-40s %7.3f   (per round: min %.3f, max %.3f, %zu rounds) %s\n", name, r.median(), r.min(),
                maxOf(r), r.ms.size(), what);
    std::fflush(stdout);
}

// A figure that is not a ratio but is compared with a baseline all the
// same (a size, a time at a given link speed): "figure <name> <value>".
inline void printFigure(const char *name, double value, const char *unit)
{
    std::printf("figure %-39s %9.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// ---- the bare SELECT ----

// The statement's placeholders '?' as libpq's $1, $2 ... (outside quotes).
inline std::string dollarPlaceholders(const QString &sql)
{
    const std::string in = sql.toStdString();
    std::string out;
    int n = 0;
    bool quoted = false;
    for (char c : in) {
        if (c == '\'')
            quoted = !quoted;
        if (c == '?' && !quoted)
            out += '$' + std::to_string(++n);
        else
            out += c;
    }
    return out;
}

inline qint64 toInt(const char *s, size_t n)
{
    qint64 v = 0;
    std::from_chars(s, s + n, v);
    return v;
}

// intColumns: which columns are integers (converted); the others are text.
class BareSqlite {
public:
    bool open(const QString &path, const QString &sql)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return false;
        const QByteArray text = sql.toUtf8();
        return sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_st, nullptr) == SQLITE_OK;
    }
    ~BareSqlite()
    {
        sqlite3_finalize(m_st);
        sqlite3_close(m_db);
    }
    qint64 select(qint64 param, const std::vector<bool> &intColumns)
    {
        sqlite3_reset(m_st);
        sqlite3_bind_int64(m_st, 1, param);
        qint64 rows = 0, sum = 0;
        const int n = int(intColumns.size());
        while (sqlite3_step(m_st) == SQLITE_ROW) {
            for (int i = 0; i < n; ++i) {
                if (intColumns[size_t(i)]) {
                    sum += sqlite3_column_int64(m_st, i);
                } else {
                    const unsigned char *t = sqlite3_column_text(m_st, i);
                    sum += sqlite3_column_bytes(m_st, i) + (t ? t[0] : 0);
                }
            }
            ++rows;
        }
        m_sink = sum;
        return rows;
    }
    qint64 sink() const { return m_sink; }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_st = nullptr;
    qint64 m_sink = 0;
};

class BarePg {
public:
    bool open(const QString &url, const QString &sql)
    {
        m_conn = PQconnectdb(url.toUtf8().constData());
        if (PQstatus(m_conn) != CONNECTION_OK)
            return false;
        PGresult *r = PQprepare(m_conn, "bare", dollarPlaceholders(sql).c_str(), 0, nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok;
    }
    ~BarePg() { PQfinish(m_conn); }
    QString error() const { return QString::fromUtf8(PQerrorMessage(m_conn)); }
    qint64 select(qint64 param, const std::vector<bool> &intColumns)
    {
        const std::string p = std::to_string(param);
        const char *values[1] = {p.c_str()};
        PGresult *r = PQexecPrepared(m_conn, "bare", 1, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            PQclear(r);
            return -1;
        }
        const int rows = PQntuples(r), n = int(intColumns.size());
        qint64 sum = 0;
        for (int row = 0; row < rows; ++row) {
            for (int i = 0; i < n; ++i) {
                const char *v = PQgetvalue(r, row, i);
                const int len = PQgetlength(r, row, i);
                sum += intColumns[size_t(i)] ? toInt(v, size_t(len)) : len + v[0];
            }
        }
        PQclear(r);
        m_sink = sum;
        return rows;
    }
    qint64 sink() const { return m_sink; }

private:
    PGconn *m_conn = nullptr;
    qint64 m_sink = 0;
};

}  // namespace bench
