// Data layer at scale: 1,000,000 distributor-subject rows (VC_JGID text,
// L_ZTBH int, VC_JGMC text, L_SCLB int, VC_CODE text) through the rowset
// writer and reader, sort, locate, clone and deletes. Prints each figure in
// ms and ns per record, and the reader's speed against pugixml's own parse
// of the same buffer.
//
// The codec is measured in two heaps, each side three rounds or more,
// printed as min and median:
//   warm   in this process, after the recordset was built and earlier
//          rounds freed their memory (the allocator has pages to reuse);
//   fresh  each round a new process of this program that holds only its
//          input (the XML file read into one buffer, or the recordset read
//          from it), as a client that has just started.
// A read is what the business client does with a result: the parse, then
// the heap trim that gives the parser's freed memory back (its time is part
// of the read). Every side prints its peak and settled resident size.
//
//   bench_data [rows] [rounds]     (default 1000000, 3)
//   bench_data --fresh write|read|readInPlace <file> <rows>   (one round, for the parent)

#include "bench/BenchSupport.h"

#include "platform/data/Recordset.h"
#include "platform/data/RowsetXml.h"
#include "platform/data/TADODataSet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pugixml.hpp>

#include <cstdio>
#include <functional>
#include <random>

using namespace kt;

namespace {

double g_lastMs = 0;

void report(const char *what, qint64 ns, qint64 records)
{
    g_lastMs = double(ns) / 1e6;
    std::printf("%-44s %10.1f ms %10.1f ns/record\n", what, double(ns) / 1e6, double(ns) / double(records));
    std::fflush(stdout);
}

RecordsetPtr buildSource(int n)
{
    auto src = Recordset::create();
    src->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
    src->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
    src->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 100);
    src->addField(QStringLiteral("L_SCLB"), FieldType::Integer);
    src->addField(QStringLiteral("VC_CODE"), FieldType::WString, 30);
    src->reserve(n);
    std::mt19937 rng(42);
    const int accounts = 50;
    for (int i = 0; i < n; ++i) {
        const int jg = i / accounts, zt = i % accounts + 1;
        src->appendRow({QStringLiteral("JG%1").arg(jg, 6, 10, QLatin1Char('0')), zt,
                        QStringLiteral("销售机构%1号").arg(int(rng() % 100000)), int(rng() % 3),
                        QStringLiteral("2203.%1.%2").arg(zt).arg(jg)});
    }
    return src;
}

// One codec round and what it did to the resident size.
struct Round {
    double ms = -1;
    double peakMb = 0;     // peak over the size before the round
    double settledMb = 0;  // resident size kept after the round, over the size before it
    qint64 rows = -1;
};

// The client's read: the parse, then the heap trim.
Round readRound(const std::function<rowset::ReadResult()> &parse, RecordsetPtr *keep)
{
    Round r;
    bench::MemoryWatch mem;
    QElapsedTimer t;
    t.start();
    const rowset::ReadResult res = parse();
    bench::trimHeap();
    r.ms = t.nsecsElapsed() / 1e6;
    r.peakMb = mem.peak() - mem.before;
    r.settledMb = mem.settled() - mem.before;
    r.rows = res.recordset ? res.recordset->recordCount() : -1;
    if (!res.ok())
        std::printf("  read failed: %s\n", qPrintable(res.error));
    if (keep)
        *keep = res.recordset;
    return r;
}

Round writeRound(const Recordset &rs, QByteArray *keep)
{
    Round r;
    bench::MemoryWatch mem;
    QElapsedTimer t;
    t.start();
    QByteArray xml = rowset::write(rs);
    r.ms = t.nsecsElapsed() / 1e6;
    r.peakMb = mem.peak() - mem.before;
    r.settledMb = mem.settled() - mem.before;
    r.rows = rs.recordCount();
    if (keep)
        *keep = std::move(xml);
    return r;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The child's side of a fresh round: prints "ROUND ms peak settled rows".
int freshChild(const QByteArray &side, const QString &file)
{
    QByteArray xml = readFile(file);
    if (xml.isEmpty())
        return 2;
    Round r;
    if (side == "write") {
        RecordsetPtr rs = rowset::read(xml).recordset;
        xml = QByteArray();
        if (!rs)
            return 3;
        r = writeRound(*rs, nullptr);
    } else if (side == "read") {
        r = readRound([&] { return rowset::read(xml); }, nullptr);
    } else if (side == "readInPlace") {
        r = readRound([&] { return rowset::readInPlace(xml); }, nullptr);
    } else {
        return 2;
    }
    std::printf("ROUND %.3f %.3f %.3f %lld\n", r.ms, r.peakMb, r.settledMb, r.rows);
    return 0;
}

Round freshRound(const char *side, const QString &file, int n)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--fresh"), QString::fromLatin1(side), file, QString::number(n)});
    p.waitForFinished(-1);
    Round r;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 5 && f[0] == "ROUND") {
            r.ms = f[1].toDouble();
            r.peakMb = f[2].toDouble();
            r.settledMb = f[3].toDouble();
            r.rows = f[4].toLongLong();
        }
    }
    if (r.ms < 0)
        std::printf("  fresh %s round failed (exit %d)\n", side, p.exitCode());
    return r;
}

void printRounds(const char *heap, const char *what, const std::vector<Round> &rounds, int n)
{
    bench::Series s;
    double peak = 0, settled = 0;
    for (const Round &r : rounds) {
        if (r.ms >= 0)
            s.add(r.ms);
        peak = std::max(peak, r.peakMb);
        settled = std::max(settled, r.settledMb);
        if (r.rows >= 0 && r.rows != n)
            std::printf("  %s %s: %lld rows instead of %d\n", heap, what, r.rows, n);
    }
    char label[96];
    std::snprintf(label, sizeof label, "%s %s", heap, what);
    bench::printSeries("codec", label, s);
    std::printf("      %.0f ns/record (median); peak +%.0f MB, settled +%.0f MB\n", s.median() * 1e6 / n, peak,
                settled);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--fresh")
        return freshChild(argv[2], QString::fromLocal8Bit(argv[3]));
    const int n = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    const int rounds = std::max(3, argc > 2 ? QByteArray(argv[2]).toInt() : 3);
    std::printf("rows: %d, %d rounds per codec side\n", n, rounds);
    QElapsedTimer t;
    std::mt19937 rng(7);
    const int accounts = 50;

    // Build the recordset as the server would.
    bench::MemoryWatch buildMem;
    t.start();
    RecordsetPtr src = buildSource(n);
    report("build recordset (appendRow)", t.nsecsElapsed(), n);
    buildMem.print("building the recordset");

    // ---- the codec, warm heap ----
    QByteArray xml;
    std::vector<Round> writes, reads, inPlace;
    for (int i = 0; i < rounds; ++i)
        writes.push_back(writeRound(*src, &xml));
    std::printf("XML size: %.1f MB\n", double(xml.size()) / 1e6);
    {
        bench::MemoryWatch mem;
        t.restart();
        const QByteArray dom = rowset::writeDom(*src);
        report("rowset::writeDom (the DOM writer, for comparison)", t.nsecsElapsed(), n);
        mem.print("of the DOM writer");
        if (dom != xml)
            std::printf("  the DOM writer's document differs from the streaming writer's\n");
    }
    src.reset();
    bench::trimHeap();

    bench::Series pugi;
    for (int i = 0; i < rounds; ++i) {
        QByteArray copy = xml;
        copy.detach();
        t.restart();
        pugi::xml_document doc;
        const auto res = doc.load_buffer_inplace(copy.data(), size_t(copy.size()), pugi::parse_default,
                                                 pugi::encoding_utf8);
        pugi.add(t.nsecsElapsed() / 1e6);
        if (!res)
            std::printf("pugixml failed: %s\n", res.description());
    }
    RecordsetPtr rs;
    for (int i = 0; i < rounds; ++i)
        reads.push_back(readRound([&] { return rowset::read(xml); }, nullptr));
    for (int i = 0; i < rounds; ++i) {
        QByteArray copy = xml;
        copy.detach();
        inPlace.push_back(readRound([&] { return rowset::readInPlace(copy); }, &rs));
    }

    std::printf("\n");
    bench::printSeries("codec", "pugixml parse in place (no values)", pugi);
    printRounds("warm", "rowset::write", writes, n);
    printRounds("warm", "rowset::read + trim", reads, n);
    printRounds("warm", "rowset::readInPlace + trim", inPlace, n);

    // ---- the codec, fresh heap ----
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/rows.xml");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size()) {
            std::printf("cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    for (const char *side : {"write", "read", "readInPlace"}) {
        std::vector<Round> fresh;
        for (int i = 0; i < rounds; ++i)
            fresh.push_back(freshRound(side, file, n));
        const QByteArray what = QByteArray("rowset::") + side + (QByteArray(side) == "write" ? "" : " + trim");
        printRounds("fresh", what.constData(), fresh, n);
    }
    {
        bench::Series r;
        for (const Round &x : inPlace)
            r.add(x.ms);
        std::printf("codec reader reaches %.0f%% of pugixml's in-place parse speed (median, warm, trim included)\n",
                    100.0 * pugi.median() / std::max(1e-9, r.median()));
    }
    xml = QByteArray();
    if (!rs) {
        std::printf("read failed\n");
        return 1;
    }
    bench::trimHeap();
    std::printf("resident memory with the recordset read back: %.0f MB (values %.1f MB)\n\n", bench::rssMb(),
                bench::valueMb(*rs));

    TADODataSet ds;
    ds.setRecordset(rs);

    t.restart();
    ds.SetSort(QStringLiteral("VC_JGMC"));
    report("sort by VC_JGMC (text)", t.nsecsElapsed(), n);

    // Locates on the two-field key, random keys that exist.
    std::vector<std::pair<QString, int>> keys;
    keys.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const int row = int(rng() % unsigned(n));
        keys.emplace_back(QStringLiteral("JG%1").arg(row / accounts, 6, 10, QLatin1Char('0')), row % accounts + 1);
    }
    const QString keyFields = QStringLiteral("VC_JGID;L_ZTBH");
    t.restart();
    int found = ds.Locate(keyFields, Variant::array({keys[0].first, keys[0].second}), {true, false}) ? 1 : 0;
    report("first Locate (builds the hash index)", t.nsecsElapsed(), n);
    t.restart();
    for (const auto &[jg, zt] : keys)
        found += ds.Locate(keyFields, Variant::array({jg, zt}), {true, false}) ? 1 : 0;
    report("1,000,000 random Locate on VC_JGID;L_ZTBH", t.nsecsElapsed(), n);
    found -= 1;
    if (found != n)
        std::printf("  only %d of %d found!\n", found, n);

    t.restart();
    RecordsetPtr clone = rs->clone();
    report("clone", t.nsecsElapsed(), n);

    t.restart();
    ds.DisableControls();
    for (int p = ds.RecordCount(); p >= 1; p -= 2) {
        ds.SetRecNo(p);
        ds.Delete();
    }
    ds.EnableControls();
    report("delete every second row, last to first", t.nsecsElapsed(), n);
    std::printf("rows left: %d (clone sees %d)\n", ds.RecordCount(), clone->recordCount());

    t.restart();
    qint64 sum = 0;
    for (clone->moveFirst(); !clone->eof(); clone->moveNext())
        sum += clone->value(1).toInt();
    report("walk the clone after the deletes", t.nsecsElapsed(), n / 2);
    std::printf("(checksum %lld)\n", static_cast<long long>(sum));
    // (Each side above started its own peak, so only the settled size
    // speaks for the whole run.)
    std::printf("resident memory at the end, settled: %.0f MB\n", buildMem.settled());
    return 0;
}
