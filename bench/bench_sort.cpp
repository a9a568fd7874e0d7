// The sort of a text column at 1,000,000 records, as a title click runs it
// (Recordset::setSort with one key): Chinese institution names, ascending
// and descending, and plain codes (digits and Latin letters). Each figure
// is the min and median of a few rounds on the same recordset, the sort
// cleared in between; ns per record beside it.

#include "BenchSupport.h"

#include "platform/data/Recordset.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <random>

using namespace kt;

namespace {

constexpr int kRounds = 5;

// Names as distributors are called: a brand of two to four characters, a
// city now and then, and one of a few legal suffixes.
QString randomName(std::mt19937 &rng)
{
    static const QString brand = QString::fromUtf8(
        "华夏嘉实易方达南方博时广发汇添富国招商工银瑞信建中欧鹏大成诺安长城景顺江泰海通证券天弘兴业"
        "平安民生光大浦银交银农东吴西部北辰白鹭晨光重庆云帆东篱南湖蚂蚁盈米好买众禄同花顺和讯金");
    static const QStringList cities = {QString(), QString(), QStringLiteral("北京"), QStringLiteral("上海"),
                                       QStringLiteral("深圳"), QStringLiteral("杭州"), QStringLiteral("成都")};
    static const QStringList suffix = {QStringLiteral("基金销售有限公司"), QStringLiteral("证券股份有限公司"),
                                       QStringLiteral("银行股份有限公司"), QStringLiteral("财富管理有限公司")};
    QString s = cities[int(rng() % unsigned(cities.size()))];
    const int n = 2 + int(rng() % 3);
    for (int k = 0; k < n; ++k)
        s += brand[int(rng() % unsigned(brand.size()))];
    return s + suffix[int(rng() % unsigned(suffix.size()))];
}

void timeSort(Recordset &rs, const QString &sort, qint64 n)
{
    bench::Series series;
    for (int k = 0; k < kRounds; ++k) {
        rs.setSort(QString());
        QElapsedTimer t;
        t.start();
        rs.setSort(sort);
        rs.setAbsolutePosition(1);  // the view is built on first use
        series.add(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("%-36s min %8.1f ms  median %8.1f ms  %7.1f ns/record\n", qPrintable(sort), series.min(),
                series.median(), series.median() * 1e6 / double(n));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    std::mt19937 rng(20261231);
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
    rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 60);
    rs->reserve(n);
    for (int i = 0; i < n; ++i) {
        // Codes in random order, so that their sort has work to do.
        const unsigned code = rng() % 10000000u;
        rs->appendRow({Variant(QStringLiteral("JG%1").arg(code, 7, 10, QLatin1Char('0'))), Variant(randomName(rng))});
    }
    std::printf("%d records; first name %s\n", n, qPrintable(rs->textAt(1, 1)));
    timeSort(*rs, QStringLiteral("VC_JGMC ASC"), n);
    timeSort(*rs, QStringLiteral("VC_JGMC DESC"), n);
    timeSort(*rs, QStringLiteral("VC_JGID ASC"), n);
    rs->setSort(QStringLiteral("VC_JGMC ASC"));
    QStringList head;
    for (int i = 1; i <= 5; ++i)
        head << rs->textAt(i, 1);
    std::printf("first names ascending: %s\n", qPrintable(head.join(QStringLiteral(", "))));
    return 0;
}
