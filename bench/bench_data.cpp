// Data layer at scale: 1,000,000 distributor-subject rows (VC_JGID text,
// L_ZTBH int, VC_JGMC text, L_SCLB int, VC_CODE text) through the rowset
// writer and reader, sort, locate, clone and deletes. Prints each figure in
// ms and ns per record, and the reader's speed against pugixml's own parse
// of the same buffer.

#include "platform/data/Recordset.h"
#include "platform/data/RowsetXml.h"
#include "platform/data/TADODataSet.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <malloc.h>
#include <QFile>

#include <pugixml.hpp>

#include <cstdio>
#include <random>

using namespace kt;

namespace {

double g_lastMs = 0;

// Resident memory of the process in MB (Linux).
double rssMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * 4096.0 / 1e6 : -1;
}

void report(const char *what, qint64 ns, qint64 records)
{
    g_lastMs = double(ns) / 1e6;
    std::printf("%-44s %10.1f ms %10.1f ns/record\n", what, double(ns) / 1e6, double(ns) / double(records));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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
    std::printf("resident memory with the recordset: %.0f MB\n", rssMb());

    t.restart();
    QByteArray xml = rowset::write(*src);
    report("rowset::write (pugixml DOM)", t.nsecsElapsed(), n);
    std::printf("XML size: %.1f MB\n", double(xml.size()) / 1e6);
    src.reset();

    double pugiMs = 0;
    {
        QByteArray copy = xml;
        t.restart();
        pugi::xml_document doc;
        const auto res = doc.load_buffer(copy.constData(), size_t(copy.size()), pugi::parse_default, pugi::encoding_utf8);
        report("pugixml raw parse (parse_default)", t.nsecsElapsed(), n);
        pugiMs = g_lastMs;
        if (!res)
            std::printf("pugixml failed: %s\n", res.description());
    }

    t.restart();
    const rowset::ReadResult r = rowset::read(xml);
    report("rowset::read to Recordset", t.nsecsElapsed(), n);
    const double readMs = g_lastMs;
    if (!r.recordset) {
        std::printf("read failed: %s\n", qPrintable(r.error));
        return 1;
    }
    std::printf("codec / pugixml speed ratio: %.2f (reader reaches %.0f%% of pugixml's parse speed)\n", pugiMs / readMs,
                100.0 * pugiMs / readMs);
    RecordsetPtr rs = r.recordset;
    const double withXml = rssMb();
    xml = QByteArray();
    std::printf("resident memory after read: %.0f MB with the XML text, %.0f MB without it\n", withXml, rssMb());
    {
        // What the business client does after decoding a large result.
        QElapsedTimer t;
        t.start();
        malloc_trim(0);
        std::printf("malloc_trim after read: %.1f ms, resident memory then %.0f MB\n", t.nsecsElapsed() / 1e6, rssMb());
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
    return 0;
}
