// The row store's text columns: Latin-1 while every text fits, UTF-16 from
// the first one that does not, packed offsets until an earlier row is
// rewritten. Whatever the column holds them as, values, sort, locate,
// filter and the written rowset are those of the same texts in UTF-16.

#include "platform/data/Recordset.h"
#include "platform/data/RecordsetInternal.h"
#include "platform/data/RowsetXml.h"

#include <gtest/gtest.h>

#include <optional>

using kt::Column;
using kt::FieldType;
using kt::Recordset;
using kt::RecordsetAccess;
using kt::RecordsetPtr;
using kt::RowStore;
using kt::Variant;

namespace {

constexpr int kName = 1;
constexpr int kAmount = 2;

QString u(const char16_t *s)
{
    return QString::fromUtf16(s);
}

const Column &nameColumn(const Recordset &rs)
{
    return RecordsetAccess::store(rs).cols[size_t(kName)];
}

Variant amountOf(int i)
{
    return Variant::fromDecimalText(QStringLiteral("%1.%2").arg(i % 3 - 1).arg(i * 7 % 10));
}

// ID, NAME (text), AMOUNT (decimal): one row per name (nullopt for NULL),
// the amount a decimal text per row. With `wideFirst` NAME is UTF-16 before
// the first of them (a row with a CJK name came first and is deleted): the
// reference the Latin-1 store must match. *widenedAt: the first of the rows
// after which NAME was UTF-16 (-1: never).
RecordsetPtr build(const QList<std::optional<QString>> &names, bool wideFirst, int *widenedAt = nullptr)
{
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("ID"), FieldType::Integer);
    rs->addField(QStringLiteral("NAME"), FieldType::WString, 200000);
    rs->addField(QStringLiteral("AMOUNT"), FieldType::Decimal);
    const RowStore &st = RecordsetAccess::store(*rs);
    if (wideFirst) {
        rs->appendRow({0, u(u"\u4e2d"), Variant::null()});
        EXPECT_TRUE(st.cols[size_t(kName)].wide);
    }
    if (widenedAt)
        *widenedAt = -1;
    for (int i = 0; i < names.size(); ++i) {
        const Variant name = names[i] ? Variant(*names[i]) : Variant::null();
        rs->appendRow({i + 1, name, amountOf(i)});
        if (widenedAt && *widenedAt < 0 && st.cols[size_t(kName)].wide)
            *widenedAt = i;
    }
    if (wideFirst) {
        rs->moveFirst();
        EXPECT_TRUE(rs->deleteCurrent());
    }
    rs->moveFirst();
    return rs;
}

QList<qint64> ids(Recordset &rs)
{
    QList<qint64> out;
    for (int p = 1; p <= rs.recordCount(); ++p)
        out << rs.valueAt(p, 0).toInt();
    return out;
}

void expectValues(const Recordset &rs, const QList<std::optional<QString>> &names, const char *what)
{
    ASSERT_EQ(rs.recordCount(), names.size()) << what;
    for (int i = 0; i < names.size(); ++i) {
        const Variant v = rs.valueAt(i + 1, kName);
        if (!names[i]) {
            EXPECT_TRUE(v.isNull()) << what << ", row " << i;
            continue;
        }
        EXPECT_EQ(v.kind(), Variant::Kind::String) << what << ", row " << i;
        EXPECT_EQ(v.toString(), *names[i]) << what << ", row " << i;
        EXPECT_EQ(rs.textAt(i + 1, kName), *names[i]) << what << ", row " << i;
    }
}

}  // namespace

// A table of columns: plain ASCII, Latin-1 beyond ASCII, one that turns
// UTF-16 midway (by a CJK text, by a character outside the BMP), one UTF-16
// from its first row, long texts. Each is compared with the same rows in a
// store that was UTF-16 from the start, and read back from its rowset.
TEST(TextStore, LatinOneColumnsAnswerAsTheirUtf16Twin)
{
    const QString longLatin = QString(70000, QLatin1Char('x')) + u(u"\u00e9nd");
    struct Case {
        const char *what;
        QList<std::optional<QString>> names;
        int widenedAt;  // -1: stays Latin-1
    } cases[] = {
        {"plain ASCII",
         {QStringLiteral("beta"), QStringLiteral("Alpha"), std::nullopt, QString(), QStringLiteral("alpha2"),
          QStringLiteral("gamma"), QStringLiteral("O'Brien"), QStringLiteral("<&\"\t>")},
         -1},
        {"Latin-1 beyond ASCII",
         {u(u"caf\u00e9"), u(u"\u00c6r\u00f8"), std::nullopt, QString(), u(u"na\u00efve"), u(u"\u00ff"),
          u(u"\u0080x"), u(u"Z\u00fcrich"), u(u"z\u00dcRICH"), QStringLiteral("beta")},
         -1},
        {"UTF-16 from the fifth row",
         {QStringLiteral("beta"), u(u"caf\u00e9"), std::nullopt, QString(), u(u"\u5317\u4eac"), QStringLiteral("alpha"),
          u(u"\u03a9mega"), u(u"\u00ff"), QStringLiteral("Beta2")},
         4},
        {"a character outside the BMP midway",
         {QStringLiteral("b1"), QStringLiteral("a1"), u(u"x\U0001F600y"), QStringLiteral("c1"), std::nullopt},
         2},
        {"UTF-16 from the first row", {u(u"\u4e2d"), QStringLiteral("a"), QString(), u(u"\u00e9")}, 0},
        {"long texts", {longLatin, QStringLiteral("short"), longLatin + QLatin1Char('2'), std::nullopt}, -1},
        {"a long Latin-1 column turning UTF-16",
         {longLatin, QStringLiteral("short"), QString(5000, QLatin1Char('y')) + u(u"\u9577"), QStringLiteral("a")},
         2},
    };
    for (const Case &c : cases) {
        int widenedAt = 0;
        RecordsetPtr rs = build(c.names, false, &widenedAt);
        RecordsetPtr ref = build(c.names, true);
        EXPECT_EQ(widenedAt, c.widenedAt) << c.what;
        EXPECT_FALSE(RecordsetAccess::store(*rs).cols[size_t(kAmount)].wide) << c.what << ": decimals are ASCII";
        EXPECT_TRUE(RecordsetAccess::store(*rs).cols[size_t(kAmount)].ascii) << c.what;
        expectValues(*rs, c.names, c.what);
        expectValues(*ref, c.names, c.what);

        // The rowset as written, and read back (through the reader's UTF-8
        // path, which turns the column UTF-16 at the same row).
        const QByteArray xml = kt::rowset::write(*rs);
        EXPECT_EQ(xml, kt::rowset::write(*ref)) << c.what;
        EXPECT_EQ(kt::rowset::writeDom(*rs), kt::rowset::writeDom(*ref)) << c.what;
        const kt::rowset::ReadResult back = kt::rowset::read(xml);
        ASSERT_TRUE(back.recordset) << c.what << ": " << back.error.toStdString();
        expectValues(*back.recordset, c.names, c.what);
        EXPECT_EQ(nameColumn(*back.recordset).wide, c.widenedAt >= 0) << c.what;
        EXPECT_EQ(kt::rowset::write(*back.recordset), xml) << c.what;

        for (const char *sort : {"NAME", "NAME DESC", "NAME, ID DESC", "AMOUNT, NAME", "AMOUNT DESC, ID"}) {
            ASSERT_TRUE(rs->setSort(QString::fromLatin1(sort)));
            ASSERT_TRUE(ref->setSort(QString::fromLatin1(sort)));
            ASSERT_TRUE(back.recordset->setSort(QString::fromLatin1(sort)));
            EXPECT_EQ(ids(*rs), ids(*ref)) << c.what << ", sort " << sort;
            EXPECT_EQ(ids(*back.recordset), ids(*ref)) << c.what << ", sort " << sort;
        }
        // Decimals (kept as Latin-1 text) in their numeric order.
        QList<qint64> byAmount;
        for (int i = 0; i < c.names.size(); ++i)
            byAmount << i + 1;
        std::stable_sort(byAmount.begin(), byAmount.end(),
                         [](qint64 a, qint64 b) { return amountOf(int(a - 1)).toDouble() < amountOf(int(b - 1)).toDouble(); });
        ASSERT_TRUE(rs->setSort(QStringLiteral("AMOUNT, ID")));
        EXPECT_EQ(ids(*rs), byAmount) << c.what;
        rs->setSort(QString());
        ref->setSort(QString());

        for (const std::optional<QString> &name : c.names) {
            if (name) {
                EXPECT_GT(rs->find({kName}, {Variant(*name)}), 0) << c.what;
            }
            const Variant key = name ? Variant(*name) : Variant::null();
            for (const Variant &k : {key, Variant(name.value_or(QString()).toUpper()),
                                     Variant(name.value_or(QString()).left(2))}) {
                for (const bool ci : {false, true}) {
                    for (const bool partial : {false, true}) {
                        const int found = rs->find({kName}, {k}, ci, partial);
                        EXPECT_EQ(found, ref->find({kName}, {k}, ci, partial))
                            << c.what << ", find " << k.toString().left(20).toStdString() << " ci " << ci << " partial " << partial;
                    }
                }
            }
        }
        for (const QString &amount : {QStringLiteral("-1.0"), QStringLiteral("0.4"), QStringLiteral("1.1")})
            EXPECT_EQ(rs->find({kAmount}, {Variant::fromDecimalText(amount)}), ref->find({kAmount}, {Variant::fromDecimalText(amount)}))
                << c.what << ", find amount " << amount.toStdString();
        EXPECT_EQ(rs->find({kName, 0}, {Variant(c.names.value(1).value_or(QString())), 2}, true),
                  ref->find({kName, 0}, {Variant(c.names.value(1).value_or(QString())), 2}, true))
            << c.what;

        const QString first = c.names.front().value_or(QString());
        const QStringList filters = {
            QStringLiteral("NAME = '%1'").arg(first.toUpper()),
            QStringLiteral("NAME <> '%1'").arg(first),
            QStringLiteral("NAME > 'b'"),
            QStringLiteral("NAME <= '%1'").arg(u(u"caf\u00c9")),
            QStringLiteral("NAME LIKE '%1*'").arg(first.left(1)),
            QStringLiteral("NAME LIKE '*%1'").arg(u(u"\u00e9")),
            QStringLiteral("NAME = NULL"),
            QStringLiteral("NAME <> NULL"),
            QStringLiteral("AMOUNT > 0"),
            QStringLiteral("AMOUNT = -1.0 OR NAME = ''"),
        };
        for (const QString &f : filters) {
            ASSERT_TRUE(rs->setFilter(f)) << f.toStdString();
            ASSERT_TRUE(ref->setFilter(f)) << f.toStdString();
            EXPECT_EQ(ids(*rs), ids(*ref)) << c.what << ", filter " << f.left(40).toStdString();
        }
    }
}

// NULL and the empty text stay apart through every way of setting a cell,
// in a Latin-1 column and in a UTF-16 one, and in the rowset written.
TEST(TextStore, NullAndEmptyTextStayApart)
{
    for (const bool wide : {false, true}) {
        RecordsetPtr rs = build({QString(), std::nullopt, QStringLiteral("x"), QString()}, wide);
        const QList<std::optional<QString>> written = {QString(), std::nullopt, QStringLiteral("x"), QString()};
        expectValues(*rs, written, wide ? "UTF-16" : "Latin-1");
        EXPECT_FALSE(rs->valueAt(1, kName).isNull());
        EXPECT_TRUE(rs->valueAt(2, kName).isNull());

        // Swapped: the NULL row made empty, the empty row NULL, the text
        // NULL and back to empty (the last row).
        ASSERT_TRUE(rs->setAbsolutePosition(1));
        ASSERT_TRUE(rs->setValue(kName, Variant::null()));
        ASSERT_TRUE(rs->setAbsolutePosition(2));
        ASSERT_TRUE(rs->setValue(kName, Variant(QString())));
        ASSERT_TRUE(rs->setAbsolutePosition(4));
        ASSERT_TRUE(rs->setValue(kName, Variant::null()));
        const QList<std::optional<QString>> swapped = {std::nullopt, QString(), QStringLiteral("x"), std::nullopt};
        expectValues(*rs, swapped, wide ? "UTF-16, swapped" : "Latin-1, swapped");

        const kt::rowset::ReadResult back = kt::rowset::read(kt::rowset::write(*rs));
        ASSERT_TRUE(back.recordset) << back.error.toStdString();
        expectValues(*back.recordset, swapped, "read back");
        ASSERT_TRUE(rs->setFilter(QStringLiteral("NAME = NULL")));
        EXPECT_EQ(ids(*rs), (QList<qint64>{1, 4}));
        ASSERT_TRUE(rs->setFilter(QStringLiteral("NAME = ''")));
        EXPECT_EQ(ids(*rs), (QList<qint64>{2}));
        rs->setFilter(QString());
        EXPECT_EQ(rs->find({kName}, {Variant(QString())}), 2);
        EXPECT_EQ(rs->find({kName}, {Variant::null()}), 1);
    }
}

// Rewriting cells: the last row of a packed column in place, an earlier
// row (the column then keeps lengths and appends), the column turning
// UTF-16 by a rewrite; every other row keeps its text.
TEST(TextStore, RewrittenCellsKeepTheOtherRows)
{
    QList<std::optional<QString>> names = {QStringLiteral("alpha"), u(u"b\u00e9ta"), std::nullopt, QStringLiteral("delta"),
                                           QStringLiteral("epsilon")};
    RecordsetPtr rs = build(names, false);
    const Column &c = nameColumn(*rs);
    auto set = [&](int position, const std::optional<QString> &v) {
        ASSERT_TRUE(rs->setAbsolutePosition(position));
        ASSERT_TRUE(rs->setValue(kName, v ? Variant(*v) : Variant::null()));
        names[position - 1] = v;
    };
    const size_t packed = c.latin1.size();

    set(5, QStringLiteral("eps"));  // the last row, shorter
    set(5, QString());               // emptied
    EXPECT_EQ(c.latin1.size(), packed - 7);
    expectValues(*rs, names, "last row emptied");
    set(5, QStringLiteral("epsilon-longer"));
    EXPECT_FALSE(c.lengths) << "the last row of a packed column is rewritten in place";
    EXPECT_EQ(c.latin1.size(), packed - 7 + 14);
    expectValues(*rs, names, "last row rewritten");

    set(2, u(u"B\u00c9TA-2"));  // an earlier row
    EXPECT_TRUE(c.lengths);
    EXPECT_FALSE(c.wide);
    expectValues(*rs, names, "earlier row rewritten");

    set(3, QStringLiteral("gamma"));  // NULL to a text
    set(1, std::nullopt);            // a text to NULL
    set(4, u(u"\u0394elta"));        // turns the column UTF-16
    EXPECT_TRUE(c.wide);
    expectValues(*rs, names, "rewritten to UTF-16");

    rs->appendRow({6, QStringLiteral("zeta"), amountOf(5)});
    names << QStringLiteral("zeta");
    set(6, QStringLiteral("zeta-2"));
    expectValues(*rs, names, "appended and rewritten");

    RecordsetPtr ref = build(names, true);
    EXPECT_EQ(kt::rowset::write(*rs), kt::rowset::write(*ref));
    for (const char *sort : {"NAME", "NAME DESC"}) {
        ASSERT_TRUE(rs->setSort(QString::fromLatin1(sort)));
        ASSERT_TRUE(ref->setSort(QString::fromLatin1(sort)));
        EXPECT_EQ(ids(*rs), ids(*ref)) << sort;
    }
    EXPECT_EQ(rs->find({kName}, {Variant(u(u"b\u00e9ta-2"))}, true), ref->find({kName}, {Variant(u(u"b\u00e9ta-2"))}, true));
}

// U+0080 .. U+00FF arrive from UTF-8 as two bytes and are kept as one;
// what is no UTF-8 is refused, also where the column is still Latin-1; the
// first character beyond Latin-1 widens the column with its earlier texts.
TEST(TextStore, Utf8IntoALatinOneColumn)
{
    QList<std::optional<QString>> names;
    for (char16_t ch = 0x80; ch <= 0xFF; ++ch)
        names << QString(QChar(ch)) + QLatin1String("-a");
    names << QStringLiteral("@bad@");
    const QByteArray xml = kt::rowset::write(*build(names, false));
    ASSERT_TRUE(xml.contains("\xC3\xBF-a")) << "U+00FF written as UTF-8";

    names.removeLast();
    kt::rowset::ReadResult latin = kt::rowset::read(QByteArray(xml).replace("@bad@", "\xC3\xA9t\xC3\xA9"));
    ASSERT_TRUE(latin.recordset) << latin.error.toStdString();
    EXPECT_FALSE(nameColumn(*latin.recordset).wide);
    EXPECT_EQ(nameColumn(*latin.recordset).latin1.size(), 128u * 3 + 3);
    expectValues(*latin.recordset, names + QList<std::optional<QString>>{u(u"\u00e9t\u00e9")}, "Latin-1");

    kt::rowset::ReadResult wide = kt::rowset::read(QByteArray(xml).replace("@bad@", "\xC3\xA9\xE4\xB8\xAD"));
    ASSERT_TRUE(wide.recordset) << wide.error.toStdString();
    EXPECT_TRUE(nameColumn(*wide.recordset).wide);
    expectValues(*wide.recordset, names + QList<std::optional<QString>>{u(u"\u00e9\u4e2d")}, "UTF-16");

    for (const QByteArray &bad : {QByteArray("a\xC3"), QByteArray("\xC3\x28"), QByteArray("\xC0\x80"), QByteArray("\xC1\xBF"),
                                  QByteArray("\xE4\xB8"), QByteArray("\xED\xA0\x80"), QByteArray("ok\xFF"),
                                  QByteArray("\xC3\xA9\x80"), QByteArray("\xF4\x90\x80\x80")}) {
        const kt::rowset::ReadResult r = kt::rowset::read(QByteArray(xml).replace("@bad@", bad));
        EXPECT_FALSE(r.recordset) << bad.toHex().toStdString();
        EXPECT_FALSE(r.error.isEmpty()) << bad.toHex().toStdString();
    }
}
