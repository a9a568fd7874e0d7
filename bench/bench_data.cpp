// Data layer at scale: 1,000,000 distributor-subject rows (VC_JGID text,
// L_ZTBH int, VC_JGMC text, L_SCLB int, VC_CODE text) through the rowset
// writer and reader, sort, locate, clone and deletes. Prints each figure in
// ms and ns per record.
//
// The codec is timed in rounds (min and median): the streaming writer, the
// DOM writer it replaced, pugixml's bare parse of the same buffer and the
// reader, back to back, in this process's warm heap; then the reader as the
// business client runs it (the answer's buffer handed over, parsed in place,
// freed, the heap trimmed: all inside the time) in a fresh process per
// round, each round next to pugixml's bare parse of the same file in a fresh
// process of its own, and the reader of pieces fed from the file as a
// list's stream brings the answer (never whole in memory). Memory: peak and settled resident size of each
// decode, against the bytes of values the recordset ends with and against
// the raw values (texts in UTF-8, 8 bytes a number). Ratios per round.

#include "BenchSupport.h"

#include "platform/data/RecordsetInternal.h"
#include "platform/data/RowsetStream.h"
#include "platform/data/RowsetXml.h"
#include "platform/data/TADODataSet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pugixml.hpp>

#include <cstdio>
#include <random>

using namespace kt;

namespace {

double g_lastMs = 0;
constexpr int kRounds = 3;

void report(const char *what, qint64 ns, qint64 records)
{
    g_lastMs = double(ns) / 1e6;
    std::printf("%-44s %10.1f ms %10.1f ns/record\n", what, double(ns) / 1e6, double(ns) / double(records));
    std::fflush(stdout);
}

// The values alone, without the store's offsets, lengths and NULL flags:
// texts as the store keeps them (Latin-1 or UTF-16), 8 bytes per number
// that is not NULL.
double payloadMb(const Recordset &rs)
{
    const RowStore &st = RecordsetAccess::store(rs);
    double bytes = 0;
    for (const Column &c : st.cols) {
        bytes += double(c.latin1.size()) + double(c.utf16.size()) * 2;
        if (c.storage == Column::Storage::Num)
            for (quint8 null : c.nulls)
                bytes += null ? 0 : 8;
    }
    return bytes / (1024.0 * 1024.0);
}

struct Decoded {
    double ms = 0;
    double peakOverXml = 0;  // MB above the resident size with the answer's buffer
    double peak = 0;         // MB, the whole process
    double settled = 0;      // MB, the whole process after the buffer is gone and the heap trimmed
    double values = 0;       // MB of values the recordset holds
    double payload = 0;      // MB of the values alone
    double raw = 0;          // MB of the raw values (UTF-8 texts)
    RecordsetPtr rs;
};

// What the business client does with an answer: the buffer is handed to
// the reader, which parses it in place; then it is freed and the heap
// trimmed.
Decoded clientDecode(QByteArray answer)
{
    Decoded d;
    bench::MemoryWatch mem;
    QElapsedTimer t;
    t.start();
    rowset::ReadResult r = rowset::readInPlace(answer);
    answer = QByteArray();
    bench::trimHeap();
    d.ms = double(t.nsecsElapsed()) / 1e6;
    d.peak = mem.peak();
    d.peakOverXml = d.peak - mem.before;
    d.settled = mem.settled();
    if (!r.recordset) {
        std::printf("read failed: %s\n", qPrintable(r.error));
        return d;
    }
    d.values = bench::valueMb(*r.recordset);
    d.payload = payloadMb(*r.recordset);
    d.raw = bench::rawValueMb(*r.recordset);
    d.rs = r.recordset;
    return d;
}

// One decode in this fresh process: the answer read from a file first, as
// it would have arrived; prints "ms peakOverXml peak settled values".
int decodeOnce(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    QByteArray answer = f.readAll();
    f.close();
    const Decoded d = clientDecode(std::move(answer));
    if (!d.rs)
        return 1;
    std::printf("%.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", d.ms, d.peakOverXml, d.peak, d.settled, d.values, d.payload,
                d.raw);
    return 0;
}

// The answer as a list's stream brings it, in this fresh process: read
// from the file in pieces of 256 KiB, each handed to the reader of pieces,
// so that the whole text is never held; prints "ms peak raw before" (the
// peak of the whole process, and its size before the first piece).
int streamOnce(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    bench::MemoryWatch mem;
    QElapsedTimer t;
    t.start();
    rowset::RowsetStreamReader reader;
    while (!f.atEnd()) {
        QByteArray piece = f.read(256 * 1024);
        if (piece.isEmpty() || !reader.feed(std::move(piece)))
            return 1;
    }
    rowset::ReadResult r = reader.finish();
    bench::trimHeap();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!r.recordset)
        return 1;
    std::printf("%.3f %.3f %.3f %.3f\n", ms, mem.peak(), bench::rawValueMb(*r.recordset), mem.before);
    return 0;
}

// pugixml's bare parse of the file in this fresh process, in place, as the
// anchor of a fresh decode; prints "ms peakOverXml".
int pugiOnce(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    QByteArray answer = f.readAll();
    f.close();
    bench::MemoryWatch mem;
    QElapsedTimer t;
    t.start();
    {
        pugi::xml_document doc;
        if (!doc.load_buffer_inplace(answer.data(), size_t(answer.size()), pugi::parse_default, pugi::encoding_utf8))
            return 1;
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    std::printf("%.3f %.3f\n", ms, mem.peak() - mem.before);
    return 0;
}

void printMemory(const char *label, double peakOverXml, double peak, double settled, double values, double payload)
{
    std::printf("%s values %.1f MB in the store (%.1f MB of texts and numbers alone); peak +%.0f MB over the XML handed over "
                "(%.2fx the values), process peak %.0f MB (%.2fx the values, %.2fx the texts and numbers), settled %.0f MB\n",
                label, values, payload, peakOverXml, values > 0 ? peakOverXml / values : 0, peak, values > 0 ? peak / values : 0,
                payload > 0 ? peak / payload : 0, settled);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--decode-once")
        return decodeOnce(QString::fromLocal8Bit(argv[2]));
    if (argc > 2 && QByteArray(argv[1]) == "--stream-once")
        return streamOnce(QString::fromLocal8Bit(argv[2]));
    if (argc > 2 && QByteArray(argv[1]) == "--pugi-once")
        return pugiOnce(QString::fromLocal8Bit(argv[2]));
    const int n = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    std::printf("rows: %d\n", n);
    QElapsedTimer t;

    // Build the recordset as the server would.
    t.start();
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
    report("build recordset (appendRow)", t.nsecsElapsed(), n);
    bench::trimHeap();
    std::printf("resident memory with the recordset: %.0f MB (values %.1f MB)\n", bench::rssMb(), bench::valueMb(*src));

    QByteArray xml;
    {
        bench::Series streaming, dom;
        for (int k = 0; k < kRounds; ++k) {
            xml = QByteArray();
            t.restart();
            xml = rowset::write(*src);
            streaming.add(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            const QByteArray viaDom = rowset::writeDom(*src);
            dom.add(double(t.nsecsElapsed()) / 1e6);
            if (k == 0 && viaDom != xml)
                std::printf("  the streaming writer and the DOM writer differ!\n");
        }
        bench::printSeries("write:", "rowset::write (streaming)", streaming);
        bench::printSeries("write:", "rowset::writeDom (pugixml DOM)", dom);
        bench::printRatio("write:", "streaming / DOM", streaming, dom);
    }
    std::printf("XML size: %.1f MB\n", double(xml.size()) / 1e6);
    src.reset();
    bench::trimHeap();

    // Warm heap: the bare parse and the reader back to back.
    RecordsetPtr rs;
    {
        bench::Series pugiSeries, readSeries, inPlaceSeries;
        double peakOverXml = 0, peak = 0, settled = 0, values = 0, payload = 0;
        for (int k = 0; k < kRounds; ++k) {
            {
                QByteArray copy = xml;
                copy.detach();
                t.restart();
                pugi::xml_document doc;
                const auto res = doc.load_buffer_inplace(copy.data(), size_t(copy.size()), pugi::parse_default, pugi::encoding_utf8);
                pugiSeries.add(double(t.nsecsElapsed()) / 1e6);
                if (!res)
                    std::printf("pugixml failed: %s\n", res.description());
            }
            bench::trimHeap();
            {
                t.restart();
                const rowset::ReadResult r = rowset::read(xml);
                readSeries.add(double(t.nsecsElapsed()) / 1e6);
                if (!r.recordset) {
                    std::printf("read failed: %s\n", qPrintable(r.error));
                    return 1;
                }
            }
            bench::trimHeap();
            QByteArray answer = xml;
            answer.detach();
            rs.reset();
            Decoded d = clientDecode(std::move(answer));
            if (!d.rs)
                return 1;
            inPlaceSeries.add(d.ms);
            peakOverXml = std::max(peakOverXml, d.peakOverXml);
            peak = std::max(peak, d.peak);
            settled = d.settled;
            values = d.values;
            payload = d.payload;
            rs = d.rs;
        }
        bench::printSeries("read, warm heap:", "pugixml bare parse (in place)", pugiSeries);
        bench::printSeries("read, warm heap:", "rowset::read (copies the text)", readSeries);
        bench::printSeries("read, warm heap:", "client decode (in place + trim)", inPlaceSeries);
        bench::printRatio("read, warm heap:", "client decode / bare parse", inPlaceSeries, pugiSeries);
        bench::printRoundRatio("decode_vs_pugixml_warm", inPlaceSeries, pugiSeries);
        std::printf("(the process holds the source XML too: %.0f MB)\n", double(xml.size()) / (1024.0 * 1024.0));
        printMemory("read, warm heap:", peakOverXml, peak, settled, values, payload);
    }

    // Fresh heap: one process per round, holding only the answer.
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("answer.xml"));
        QFile f(path);
        if (!dir.isValid() || !f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size())
            return 1;
        f.close();
        xml = QByteArray();
        bench::Series series, pugiSeries, streamSeries;
        double peakOverXml = 0, peak = 0, settled = 0, values = 0, payload = 0, raw = 0, pugiPeak = 0, streamPeak = 0,
               streamBefore = 0;
        auto runOnce = [&](const char *mode) -> QList<QByteArray> {
            QProcess p;
            p.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode), path});
            if (!p.waitForFinished(600000) || p.exitCode() != 0) {
                std::printf("the %s process failed: %s\n", mode, p.readAllStandardError().constData());
                return {};
            }
            return p.readAllStandardOutput().trimmed().split(' ');
        };
        bench::printLoad("before the fresh-process rounds");
        for (int k = 0; k < kRounds + 2; ++k) {
            const QList<QByteArray> pg = runOnce("--pugi-once");
            const QList<QByteArray> v = runOnce("--decode-once");
            const QList<QByteArray> st = runOnce("--stream-once");
            if (v.size() != 7 || pg.size() != 2 || st.size() != 4)
                return 1;
            streamSeries.add(st[0].toDouble());
            streamPeak = std::max(streamPeak, st[1].toDouble());
            streamBefore = st[3].toDouble();
            pugiSeries.add(pg[0].toDouble());
            pugiPeak = std::max(pugiPeak, pg[1].toDouble());
            series.add(v[0].toDouble());
            peakOverXml = std::max(peakOverXml, v[1].toDouble());
            peak = std::max(peak, v[2].toDouble());
            settled = v[3].toDouble();
            values = v[4].toDouble();
            payload = v[5].toDouble();
            raw = v[6].toDouble();
        }
        bench::printLoad("after the fresh-process rounds");
        bench::printSeries("read, fresh heap:", "pugixml bare parse (in place)", pugiSeries);
        bench::printSeries("read, fresh heap:", "client decode (in place + trim)", series);
        printMemory("read, fresh heap:", peakOverXml, peak, settled, values, payload);
        std::printf("read, fresh heap: raw values %.1f MB (UTF-8 texts, 8 bytes a number); decode peak +%.0f MB over the "
                    "XML (%.2fx the raw values); pugixml's parse tree +%.0f MB\n",
                    raw, peakOverXml, raw > 0 ? peakOverXml / raw : 0, pugiPeak);
        bench::printRoundRatio("decode_vs_pugixml_fresh", series, pugiSeries, "(goal 1.5)");
        bench::printFigure("decode_peak_vs_raw_values", raw > 0 ? peakOverXml / raw : 0, "x (above the XML handed over)");
        bench::printFigure("decode_process_peak_vs_raw_values", raw > 0 ? peak / raw : 0,
                           "x (the whole fresh process, the XML included; goal 1.5)");
        bench::printFigure("store_vs_raw_values", raw > 0 ? values / raw : 0, "x (what the recordset keeps)");
        // As a list's answer arrives from its stream: never whole in memory.
        bench::printSeries("read, fresh heap:", "decode in pieces of 256 KiB (the list's stream)", streamSeries);
        std::printf("read, fresh heap: decode in pieces: process peak %.0f MB (%.2fx the raw values), of which the "
                    "process held %.0f MB before the first piece (+%.0f MB, %.2fx the raw values)\n",
                    streamPeak, raw > 0 ? streamPeak / raw : 0, streamBefore, streamPeak - streamBefore,
                    raw > 0 ? (streamPeak - streamBefore) / raw : 0);
        bench::printRoundRatio("stream_decode_vs_pugixml_fresh", streamSeries, pugiSeries, "");
        bench::printFigure("stream_decode_process_peak_vs_raw_values", raw > 0 ? streamPeak / raw : 0,
                           "x (the whole fresh process, the answer read in pieces; goal 1.5)");
    }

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
    std::printf("resident memory: peak %.0f MB since the last decode, settled %.0f MB\n", bench::peakRssMb(), (bench::trimHeap(), bench::rssMb()));
    return 0;
}
