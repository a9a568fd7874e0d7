// Recordset: cursor, positions, bookmarks, sort, filter, clones, deletes.

#include "platform/data/Recordset.h"
#include "platform/data/RecordsetInternal.h"

#include <QCollator>
#include <QLocale>

#include <gtest/gtest.h>

#include <functional>

using kt::FieldType;
using kt::Recordset;
using kt::RecordsetPtr;
using kt::Variant;

namespace {

// ID, NAME, AMOUNT, WHEN
RecordsetPtr sample()
{
    // Five rows whose ID equals their load position, with ties and gaps for the tests: IDs 1 and 3
    // share AMOUNT 10.5, IDs 1 and 5 share a WHEN, IDs 2 and 3 differ in NAME only by case, ID 3
    // has no WHEN and ID 4 no AMOUNT.
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("ID"), FieldType::Integer);
    rs->addField(QStringLiteral("NAME"), FieldType::WString, 20);
    rs->addField(QStringLiteral("AMOUNT"), FieldType::Currency);
    rs->addField(QStringLiteral("WHEN"), FieldType::DateTime);
    double d1 = 0, d2 = 0, d3 = 0;
    Variant::parseDateTime(QStringLiteral("2020-01-15"), &d1);
    Variant::parseDateTime(QStringLiteral("2021-06-01"), &d2);
    Variant::parseDateTime(QStringLiteral("2019-12-31"), &d3);
    rs->appendRow({1, "beta", Variant::fromCurrency(10.5), Variant::fromDateTime(d1)});
    rs->appendRow({2, "Alpha", Variant::fromCurrency(3), Variant::fromDateTime(d2)});
    rs->appendRow({3, "alpha", Variant::fromCurrency(10.5), Variant::null()});
    rs->appendRow({4, "gamma", Variant::null(), Variant::fromDateTime(d3)});
    rs->appendRow({5, "O'Brien", Variant::fromCurrency(-1), Variant::fromDateTime(d1)});
    // The tests start with the cursor on position 1, so they need no move of their own after the
    // load.
    rs->moveFirst();
    return rs;
}

// Lists the IDs in view order. It reads by position, counted from 1, and so leaves the cursor
// where the caller put it.
QList<qint64> ids(Recordset &rs)
{
    QList<qint64> out;
    for (int p = 1; p <= rs.recordCount(); ++p)
        out << rs.valueAt(p, 0).toInt();
    return out;
}

}  // namespace

TEST(Recordset, FieldsAndValues)
{
    auto rs = sample();
    EXPECT_EQ(rs->fieldCount(), 4);
    EXPECT_EQ(rs->fieldIndex(QStringLiteral("name")), 1);
    EXPECT_EQ(rs->fieldIndex(QStringLiteral("missing")), -1);
    EXPECT_EQ(rs->recordCount(), 5);
    EXPECT_EQ(rs->value(0).kind(), Variant::Kind::Integer);
    EXPECT_EQ(rs->value(QStringLiteral("Name")).toString(), QStringLiteral("beta"));
    EXPECT_EQ(rs->value(2).kind(), Variant::Kind::Currency);
    // Currency is held as a whole number of ten-thousandths, so 10.5 becomes 105000.
    EXPECT_EQ(rs->value(2).currencyUnits(), 105000);
    EXPECT_TRUE(rs->valueAt(3, 3).isNull());
    EXPECT_TRUE(rs->valueAt(4, 2).isNull());
    // Position 6 is past the last row and gives an empty value, which is told apart from the
    // stored NULLs checked just above.
    EXPECT_TRUE(rs->valueAt(6, 0).isEmpty());
    EXPECT_EQ(rs->textAt(5, 1), QStringLiteral("O'Brien"));
}

// A field's type does not reject input: text that is no number stays readable as text in an
// Integer field, and the row is still appended.
TEST(Recordset, ValuesThatDoNotFitAreKept)
{
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("N"), FieldType::Integer);
    rs->appendRow({"12"});
    rs->appendRow({"not a number"});
    EXPECT_EQ(rs->valueAt(1, 0).toInt(), 12);
    EXPECT_EQ(rs->valueAt(2, 0).toString(), QStringLiteral("not a number"));
}

TEST(Recordset, CursorBofEofAndPositions)
{
    auto rs = sample();
    EXPECT_EQ(rs->absolutePosition(), 1);
    EXPECT_FALSE(rs->bof());
    // BOF and EOF are places of their own, one step outside the rows. From position 1 a step back
    // lands on BOF, where values read as empty, and the next step forward returns to 1.
    rs->movePrevious();
    EXPECT_TRUE(rs->bof());
    EXPECT_EQ(rs->absolutePosition(), Recordset::PosBOF);
    EXPECT_TRUE(rs->value(0).isEmpty());
    rs->moveNext();
    EXPECT_EQ(rs->absolutePosition(), 1);
    rs->moveLast();
    EXPECT_EQ(rs->absolutePosition(), 5);
    rs->moveNext();
    EXPECT_TRUE(rs->eof());
    EXPECT_EQ(rs->absolutePosition(), Recordset::PosEOF);
    // Stepping on at EOF changes nothing, so a single step back is enough to reach row 5 again.
    rs->moveNext();
    EXPECT_TRUE(rs->eof());
    rs->movePrevious();
    EXPECT_EQ(rs->absolutePosition(), 5);
    EXPECT_TRUE(rs->setAbsolutePosition(3));
    EXPECT_EQ(rs->value(0).toInt(), 3);
    // A position past the end is refused, but the cursor still moves: it leaves row 3 and stands
    // at EOF.
    EXPECT_FALSE(rs->setAbsolutePosition(9));
    EXPECT_TRUE(rs->eof());

    auto empty = Recordset::create();
    empty->addField(QStringLiteral("A"), FieldType::Integer);
    // With no rows both flags are true at once, so a loop that runs until eof() does not start.
    EXPECT_TRUE(empty->bof());
    EXPECT_TRUE(empty->eof());
    EXPECT_EQ(empty->recordCount(), 0);
    empty->moveFirst();
    EXPECT_TRUE(empty->eof());
}

TEST(Recordset, Bookmarks)
{
    auto rs = sample();
    rs->setAbsolutePosition(4);
    const qint64 bm = rs->bookmark();
    rs->moveFirst();
    EXPECT_TRUE(rs->setBookmark(bm));
    EXPECT_EQ(rs->value(0).toInt(), 4);
    // Bookmarks survive a sort.
    ASSERT_TRUE(rs->setSort(QStringLiteral("NAME DESC")));
    // NAME DESC gives the IDs 5, 4, 1, 2, 3, so the same bookmark now leads to position 2 and
    // still to ID 4.
    rs->moveFirst();
    EXPECT_TRUE(rs->setBookmark(bm));
    EXPECT_EQ(rs->value(0).toInt(), 4);
    // ...and are shared with clones, but not with rows the filter hides.
    auto c = rs->clone();
    EXPECT_TRUE(c->setBookmark(bm));
    EXPECT_EQ(c->value(0).toInt(), 4);
    // The filter leaves IDs 1 and 2. The row with ID 4 still exists, but this view cannot go to
    // it, while rs is not affected by the clone's filter.
    ASSERT_TRUE(c->setFilter(QStringLiteral("ID < 3")));
    EXPECT_FALSE(c->setBookmark(bm));
    EXPECT_FALSE(rs->setBookmark(999));
    EXPECT_FALSE(rs->setBookmark(-1));
}

// The cases run one after another on the same recordset, which also shows that ties fall back to
// load order and not to the previous sort: after "ID DESC" has put 3 before 2, "NAME" must still
// give 2 before 3.
TEST(Recordset, SortSeveralKeysStable)
{
    auto rs = sample();
    struct Case {
        const char *sort;
        QList<qint64> expect;
    } cases[] = {
        {"ID DESC", {5, 4, 3, 2, 1}},
        {"NAME", {2, 3, 1, 4, 5}},            // case-insensitive, ties keep their order
        {"NAME DESC", {5, 4, 1, 2, 3}},       // stable within the tie Alpha/alpha
        {"AMOUNT ASC, ID DESC", {4, 5, 2, 3, 1}},  // NULL first
        {"AMOUNT DESC, NAME ASC", {3, 1, 2, 5, 4}},
        {"[WHEN] DESC", {2, 1, 5, 4, 3}},
        {"", {1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(rs->setSort(QString::fromLatin1(c.sort))) << c.sort;
        EXPECT_EQ(ids(*rs), c.expect) << c.sort;
    }
    QString err;
    // An unknown field is refused with a message, and the sort text stays what the last case left,
    // which is empty.
    EXPECT_FALSE(rs->setSort(QStringLiteral("NOPE"), &err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_EQ(rs->sort(), QString());
}

// The cursor follows the row and not the position: ID 2 stands at position 2 before the sort and
// at position 4 in the order 5, 4, 3, 2, 1.
TEST(Recordset, SortKeepsCurrentRow)
{
    auto rs = sample();
    rs->setAbsolutePosition(2);  // ID 2
    ASSERT_TRUE(rs->setSort(QStringLiteral("ID DESC")));
    EXPECT_EQ(rs->value(0).toInt(), 2);
    EXPECT_EQ(rs->absolutePosition(), 4);
    EXPECT_EQ(rs->sort(), QStringLiteral("ID DESC"));
}

// Rules the cases pin down: text compares without case, * and % are both wildcards in LIKE, a
// doubled quote stands for one, and #1/15/2020# is read month first. Unlike in SQL, = NULL and <>
// NULL do match, while a NULL cell fails an order comparison: AMOUNT > 5 skips ID 4, and WHEN <
// '2020-01-01' skips ID 3.
TEST(Recordset, FilterSyntax)
{
    struct Case {
        const char *filter;
        QList<qint64> expect;
    } cases[] = {
        {"ID = 3", {3}},
        {"ID <> 3", {1, 2, 4, 5}},
        {"ID >= 4", {4, 5}},
        {"ID < 2 OR ID > 4", {1, 5}},
        {"ID > 1 AND ID < 4", {2, 3}},
        {"(ID = 1 OR ID = 2) AND NAME = 'alpha'", {2}},
        {"ID = 1 OR (ID = 2 AND NAME = 'x')", {1}},
        {"NAME = 'ALPHA'", {2, 3}},
        {"NAME LIKE 'al*'", {2, 3}},
        {"NAME LIKE '%a'", {1, 2, 3, 4}},
        {"NAME LIKE '*mm*'", {4}},
        {"NAME = 'O''Brien'", {5}},
        {"[NAME] = \"beta\"", {1}},
        {"AMOUNT = NULL", {4}},
        {"AMOUNT <> NULL", {1, 2, 3, 5}},
        {"AMOUNT IS NULL", {4}},
        {"AMOUNT > 5", {1, 3}},
        {"AMOUNT = 10.5", {1, 3}},
        {"WHEN > #2020-01-01#", {1, 2, 5}},
        {"WHEN = #1/15/2020#", {1, 5}},
        {"WHEN < '2020-01-01'", {4}},
        {"  ", {1, 2, 3, 4, 5}},
        {"", {1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        // A new recordset for each case, so that no filter or cursor position carries over from
        // the one before.
        auto rs = sample();
        QString err;
        ASSERT_TRUE(rs->setFilter(QString::fromUtf8(c.filter), &err)) << c.filter << ": " << err.toStdString();
        EXPECT_EQ(ids(*rs), c.expect) << c.filter;
        // Setting a filter leaves the cursor on the first visible row even when the row it stood
        // on is hidden: with ID >= 4 it goes from ID 1 to ID 4, now position 1.
        EXPECT_EQ(rs->absolutePosition(), c.expect.isEmpty() ? Recordset::PosEOF : 1);
    }
}

// A refused filter must change nothing. ID > 2 shows the three rows 3, 4 and 5, and both its text
// and its row count have to be the same after each bad expression, whether the fault is an unknown
// field, a missing operand, an impossible date or leftover text.
TEST(Recordset, FilterErrorsKeepThePreviousFilter)
{
    const char *bad[] = {
        "NOPE = 1", "ID =", "ID = 'abc'", "NAME = 'open", "(ID = 1", "ID = 1 AND", "ID ~ 1", "WHEN = #32/1/2020#",
        "ID > NULL", "ID = 1 extra",
    };
    for (const char *f : bad) {
        auto rs = sample();
        ASSERT_TRUE(rs->setFilter(QStringLiteral("ID > 2")));
        QString err;
        EXPECT_FALSE(rs->setFilter(QString::fromLatin1(f), &err)) << f;
        EXPECT_FALSE(err.isEmpty()) << f;
        EXPECT_EQ(rs->filter(), QStringLiteral("ID > 2")) << f;
        EXPECT_EQ(rs->recordCount(), 3) << f;
    }
    // Deep nesting is refused, not a stack overflow.
    auto rs = sample();
    // The parentheses balance and the inner comparison is valid, so the depth of 100000 is the
    // only ground for the refusal.
    const QString deep = QString(100000, QLatin1Char('(')) + QStringLiteral("ID = 1") + QString(100000, QLatin1Char(')'));
    EXPECT_FALSE(rs->setFilter(deep));
}

// Views made by clone() share the rows but each has its own cursor, sort and filter. The test
// follows one set of rows through deletes made from several views, so each block depends on what
// the blocks before it left.
TEST(Recordset, CloneSharesRowsAndSeesDeletes)
{
    auto rs = sample();
    auto c = rs->clone();
    EXPECT_TRUE(c->readOnly());
    EXPECT_EQ(c->recordCount(), 5);
    EXPECT_EQ(c->absolutePosition(), 1);
    EXPECT_EQ(c->filter(), QString());
    // A read-only clone refuses to delete.
    EXPECT_FALSE(c->deleteCurrent());

    // Position 2 is ID 2. Its delete leaves 1, 3, 4, 5 in both views, and the cursor keeps
    // position 2, which is now ID 3.
    rs->setAbsolutePosition(2);
    ASSERT_TRUE(rs->deleteCurrent());
    EXPECT_EQ(rs->recordCount(), 4);
    EXPECT_EQ(rs->value(0).toInt(), 3);  // the next row became current
    EXPECT_EQ(c->recordCount(), 4);
    EXPECT_EQ(ids(*c), (QList<qint64>{1, 3, 4, 5}));

    // A writable clone deletes for everybody; a view standing on the row
    // moves on to the next one.
    auto w = rs->clone(Recordset::LockType::Optimistic);
    // Both views stand on ID 5 when w deletes it. No row follows, so both fall back to the new
    // last row, ID 4.
    rs->setAbsolutePosition(4);  // ID 5, the last
    w->moveLast();
    ASSERT_TRUE(w->deleteCurrent());
    EXPECT_EQ(w->value(0).toInt(), 4);  // the new last row
    EXPECT_EQ(rs->recordCount(), 3);
    EXPECT_EQ(rs->value(0).toInt(), 4);
    EXPECT_EQ(ids(*rs), (QList<qint64>{1, 3, 4}));

    // A filtered and sorted clone sees deletes too.
    auto f = rs->clone();
    // The clone shows 4, 3, 1, and the delete of ID 1 through rs must take the last row out of
    // this order without disturbing the others.
    ASSERT_TRUE(f->setSort(QStringLiteral("ID DESC")));
    rs->moveFirst();
    ASSERT_TRUE(rs->deleteCurrent());
    EXPECT_EQ(ids(*f), (QList<qint64>{4, 3}));
    rs->moveFirst();
    // Two deletes need no move between them: after ID 3 is gone the cursor already stands on ID 4.
    // The second one empties the set and puts both views at EOF.
    rs->deleteCurrent();
    rs->deleteCurrent();
    EXPECT_EQ(rs->recordCount(), 0);
    EXPECT_TRUE(rs->eof());
    EXPECT_TRUE(f->eof());
    EXPECT_EQ(f->recordCount(), 0);
}

TEST(Recordset, ManyDeletesBackwardsKeepPositionsRight)
{
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("N"), FieldType::Integer);
    const int n = 5000;
    for (int i = 1; i <= n; ++i)
        rs->appendRow({i});
    auto c = rs->clone();
    // Going backwards keeps the lower positions untouched, so position p still holds the value p
    // when its turn comes. The values 5000, 4998 and so on down to 2 go, and position p of the
    // rest holds 2p - 1: position 3 holds 5.
    for (int p = n; p >= 1; p -= 2) {
        ASSERT_TRUE(rs->setAbsolutePosition(p));
        ASSERT_TRUE(rs->deleteCurrent());
    }
    ASSERT_EQ(rs->recordCount(), n / 2);
    ASSERT_EQ(c->recordCount(), n / 2);
    for (int p = 1; p <= n / 2; ++p) {
        ASSERT_EQ(rs->valueAt(p, 0).toInt(), 2 * p - 1);
        ASSERT_EQ(c->valueAt(p, 0).toInt(), 2 * p - 1);
    }
    // Walks the clone with its cursor, since stepping has to agree with the access by position
    // checked above. The clone was made before the deletes and took no part in them.
    c->moveFirst();
    int count = 0;
    while (!c->eof()) {
        ++count;
        c->moveNext();
    }
    EXPECT_EQ(count, n / 2);
}

// find() returns a position counted from 1, or 0 for no match. Case counts unless the third
// argument is true, and the fourth accepts a key that is only the beginning of the text, as "gam"
// for "gamma".
TEST(Recordset, FindByKey)
{
    auto rs = sample();
    const QList<int> byName{1};
    EXPECT_EQ(rs->find(byName, {"alpha"}), 3);
    EXPECT_EQ(rs->find(byName, {"ALPHA"}), 0);
    EXPECT_EQ(rs->find(byName, {"ALPHA"}, true), 2);  // first in view order
    EXPECT_EQ(rs->find(byName, {"gam"}, false, true), 4);
    EXPECT_EQ(rs->find({0}, {"3"}), 3);       // text key on an integer field
    EXPECT_EQ(rs->find({0}, {3.0}), 3);
    EXPECT_EQ(rs->find({0, 1}, {3, "Alpha"}, true), 3);
    // With several fields one row has to match them all: ID 3 exists and so does "beta", but not
    // in the same row.
    EXPECT_EQ(rs->find({0, 1}, {3, "beta"}), 0);
    EXPECT_EQ(rs->find({2}, {Variant::null()}), 4);
    // After a sort the first match in the new order is found; the index
    // follows the sort.
    ASSERT_TRUE(rs->setSort(QStringLiteral("ID DESC")));
    EXPECT_EQ(rs->find(byName, {"alpha"}, true), 3);  // ID 3 is now before ID 2
    // After a delete the deleted row is not found, the duplicate is.
    rs->setAbsolutePosition(3);
    // The view was 5, 4, 3, 2, 1, so this deletes ID 3. The view closes up to 5, 4, 2, 1 and
    // "Alpha" of ID 2 moves up to position 3, which is why find() gives the same number for
    // another row.
    ASSERT_TRUE(rs->deleteCurrent());
    EXPECT_EQ(rs->find(byName, {"alpha"}, true), 3);
    EXPECT_EQ(rs->valueAt(3, 0).toInt(), 2);
    // A changed value is found under its new key.
    rs->setAbsolutePosition(1);
    // Position 1 is ID 5. Its old name must no longer be found, so a lookup may not rely on keys
    // gathered before the change.
    ASSERT_TRUE(rs->setValue(1, Variant("delta")));
    EXPECT_EQ(rs->find(byName, {"delta"}), 1);
    EXPECT_EQ(rs->find(byName, {"O'Brien"}), 0);
}

// Texts with a long common head, different lengths, mixed case, some NULL,
// made of the given letters; the sort of both directions checked against a
// plain stable sort with the given comparison (NULL first).
void checkTextSort(const QString &alphabet, const std::function<int(const QString &, const QString &)> &compare)
{
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("T"), FieldType::WString);
    rs->addField(QStringLiteral("N"), FieldType::Integer);
    quint32 seed = 12345;
    auto next = [&seed] {
        // A small generator with a fixed seed, so that a failure repeats with the same data.
        // Unsigned overflow wraps by definition, and the upper bits are used because the low bits
        // of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    QList<Variant> ref;
    for (int i = 0; i < 3000; ++i) {
        Variant v;
        if (next() % 17 == 0) {
            v = Variant::null();
        } else {
            QString t = QStringLiteral("Branch-office-");
            // The head is 14 characters long and is followed by 0 to 11 letters. Short tails make
            // many equal texts, which are needed to test stability, and the long head makes a
            // comparison of only the first few characters useless.
            const int len = int(next() % 12);
            for (int k = 0; k < len; ++k)
                t += alphabet[int(next() % alphabet.size())];
            v = Variant(t);
        }
        // The second field keeps the load index, so rows with equal texts can still be told apart
        // when the order is checked.
        rs->appendRow({v, i});
        ref.append(v);
    }
    for (const bool desc : {false, true}) {
        std::vector<int> expect(size_t(ref.size()));
        for (size_t i = 0; i < expect.size(); ++i)
            expect[i] = int(i);
        std::stable_sort(expect.begin(), expect.end(), [&](int a, int b) {
            const bool na = ref[a].isNull(), nb = ref[b].isNull();
            // NULL against text gives 0 - 1 = -1 and comes first, text against NULL gives 1, and
            // two NULLs give 0 and count as a tie.
            const int c = na || nb ? int(nb) - int(na) : compare(ref[a].toString(), ref[b].toString());
            // Descending turns the comparison round and not the finished list, so ties keep their
            // load order in both directions and NULLs go last.
            return desc ? c > 0 : c < 0;
        });
        ASSERT_TRUE(rs->setSort(desc ? QStringLiteral("T DESC") : QStringLiteral("T")));
        for (int p = 1; p <= rs->recordCount(); ++p)
            ASSERT_EQ(rs->valueAt(p, 1).toInt(), expect[size_t(p - 1)]) << "position " << p << (desc ? " desc" : "");
    }
}

// With ASCII letters only, Variant::compare without case is the reference, and no language rules
// come into the order.
TEST(Recordset, PlainTextSortsCaseInsensitivelyByCodePoint)
{
    checkTextSort(QStringLiteral("aAbBz0_-"), [](const QString &a, const QString &b) {
        return Variant::compare(Variant(a), Variant(b), Qt::CaseInsensitive);
    });
}

// The letters now include accented and Chinese ones, so the reference is the collator. It applies
// to the whole column, including the texts that happen to hold only ASCII letters.
TEST(Recordset, TextBeyondAsciiSortsInTheChineseCollation)
{
    QCollator zh(QLocale(QLocale::Chinese, QLocale::China));
    zh.setCaseSensitivity(Qt::CaseInsensitive);
    checkTextSort(QStringLiteral("aAbBz0_\u00e9\u00c9\u4e2d\u4e1c\u5317\u91cd"),
                  [&zh](const QString &a, const QString &b) { return zh.compare(a, b); });
}

// The content of the column decides the order. Codes alone go character by character, so J10 comes
// before J9 and A1 before a_1, since 1 precedes the underscore. Names go by pinyin, with 重庆 read
// as chong and placed between 晨光 and 东篱.
TEST(Recordset, ChineseNamesSortByPinyinCodesByCodePoint)
{
    struct Case {
        const char *what;
        QStringList in, ascending;
    } cases[] = {
        {"names", {"东篱", "中信", "云帆", "北辰", "南湖", "晨光", "白鹭", "重庆"},
         {"白鹭", "北辰", "晨光", "重庆", "东篱", "南湖", "云帆", "中信"}},
        {"codes", {"J9", "a_1", "J10", "A1", "b2", "B1", "100", "99"},
         {"100", "99", "A1", "a_1", "B1", "b2", "J10", "J9"}},
        // The collation puts digits first, then Chinese, then Latin.
        {"codes and names", {"中信", "J01", "北辰", "001"}, {"001", "北辰", "中信", "J01"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // K is 1 in each row, so sorting by "K, T" has to give the same order as "T" alone
        // although it takes the other path.
        for (const bool twoKeys : {false, true}) {
            auto rs = Recordset::create();
            rs->addField(QStringLiteral("T"), FieldType::WString);
            rs->addField(QStringLiteral("K"), FieldType::Integer);
            for (const QString &t : c.in)
                rs->appendRow({t, 1});
            // One key takes the fast path of a title click, two the general one.
            const QString by = twoKeys ? QStringLiteral("K, T") : QStringLiteral("T");
            ASSERT_TRUE(rs->setSort(by));
            QStringList got;
            for (int p = 1; p <= rs->recordCount(); ++p)
                got << rs->textAt(p, 0);
            EXPECT_EQ(got, c.ascending) << qPrintable(by);
            // Reading the descending view from its last row up must give the ascending list. This
            // holds only because no two texts in a case are equal; ties would keep their load
            // order and not be reversed.
            ASSERT_TRUE(rs->setSort(twoKeys ? QStringLiteral("K, T DESC") : QStringLiteral("T DESC")));
            QStringList down;
            for (int p = rs->recordCount(); p >= 1; --p)
                down << rs->textAt(p, 0);
            EXPECT_EQ(down, c.ascending) << "descending";
        }
    }
}

TEST(Recordset, DecimalsSortAndFilterExactly)
{
    // Values that are one apart only beyond what a double holds.
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("ID"), FieldType::Integer);
    // The field is declared with scale 4, yet 12345678901234567.10001 must stay greater than
    // 12345678901234567.1, so the fifth decimal may not be lost on the way in.
    rs->addField(QStringLiteral("N"), FieldType::Numeric, 0, 38, 4);
    rs->addField(QStringLiteral("C"), FieldType::Currency);
    rs->addField(QStringLiteral("I"), FieldType::BigInt);
    rs->addField(QStringLiteral("V"), FieldType::Empty);  // values kept as given
    const char *dec[] = {"12345678901234567.2", "12345678901234567.1", "-12345678901234567.15", "12345678901234567.10001"};
    // The largest 64-bit value, its two neighbours below, and the smallest. The smallest is
    // written as a difference because 9223372036854775808 does not fit a long long before the
    // minus is applied.
    const qint64 cur[] = {9223372036854775807LL, 9223372036854775806LL, -9223372036854775807LL - 1, 9223372036854775805LL};
    // Values around 2 to the power 53, where doubles stop holding each whole number:
    // 9007199254740993 would become 9007199254740992 and tie with the next row.
    const qint64 big[] = {9007199254740993LL, 9007199254740992LL, -9007199254740993LL, 9007199254740991LL};
    for (int i = 0; i < 4; ++i)
        rs->appendRow({i + 1, Variant::fromDecimalText(QString::fromLatin1(dec[i])), Variant::fromCurrencyUnits(cur[i]),
                       Variant(big[i]), Variant::fromDecimalText(QString::fromLatin1(dec[i]))});
    auto ids = [&rs] {
        QList<int> out;
        for (int p = 1; p <= rs->recordCount(); ++p)
            out << int(rs->valueAt(p, 0).toInt());
        return out;
    };
    for (const char *field : {"N", "V"}) {
        ASSERT_TRUE(rs->setSort(QString::fromLatin1(field)));
        EXPECT_EQ(ids(), (QList<int>{3, 2, 4, 1})) << field;
        ASSERT_TRUE(rs->setSort(QString::fromLatin1(field) + QStringLiteral(" DESC")));
        EXPECT_EQ(ids(), (QList<int>{1, 4, 2, 3})) << field;
    }
    for (const char *field : {"C", "I"}) {
        ASSERT_TRUE(rs->setSort(QString::fromLatin1(field)));
        EXPECT_EQ(ids(), (QList<int>{3, 4, 2, 1})) << field;
    }
    // Back to load order, since the filter cases list their IDs in that order.
    ASSERT_TRUE(rs->setSort(QString()));
    // The literals must stay exact as well. For I < 9007199254740992.5 a double would round the
    // literal to 9007199254740992 and lose ID 2. C < 922337203685477.58055 lies half a unit above
    // ID 4 and half a unit below ID 2, so it may not be rounded to a whole unit.
    struct Case {
        const char *filter;
        QList<int> ids;
    } cases[] = {
        {"N > 12345678901234567.1", {1, 4}},
        {"N = 12345678901234567.1", {2}},
        {"N >= 12345678901234567.10001", {1, 4}},
        {"N < -12345678901234567.1", {3}},
        {"V > 12345678901234567.1", {1, 4}},
        {"V = 12345678901234567.2", {1}},
        {"C > 922337203685477.5806", {1}},
        {"C = 922337203685477.5806", {2}},
        {"C < 922337203685477.58055", {3, 4}},
        {"C <= -922337203685477.5808", {3}},
        {"I > 9007199254740992", {1}},
        {"I = 9007199254740991", {4}},
        {"I < 9007199254740992.5", {2, 3, 4}},
        {"I > 1e3", {1, 2, 4}},  // an exponent still compares as a double
    };
    for (const Case &c : cases) {
        QString error;
        ASSERT_TRUE(rs->setFilter(QString::fromLatin1(c.filter), &error)) << c.filter << ": " << error.toStdString();
        EXPECT_EQ(ids(), c.ids) << c.filter;
    }
}

// A loaded recordset without filter, sort or deletes reads its rows in
// load order without per-row order arrays; the first sort, filter, delete
// or locate builds them, and every position, bookmark and locate answers
// what an explicit order would.
TEST(Recordset, LoadOrderNeedsNoOrderArraysUntilASortFilterDeleteOrLocate)
{
    const int n = 5000;
    auto make = [n] {
        auto rs = Recordset::create();
        rs->addField(QStringLiteral("ID"), FieldType::Integer);
        rs->addField(QStringLiteral("NAME"), FieldType::WString, 20);
        // The ID is one less than the position, and the names run down from n5000 to n1, so a sort
        // by NAME cannot pass by leaving the load order as it is.
        for (int i = 0; i < n; ++i)
            rs->appendRow({i, QStringLiteral("n%1").arg(n - i)});
        return rs;
    };
    auto ids = [](const Recordset &rs) {
        std::vector<int> out;
        for (int p = 1; p <= rs.recordCount(); ++p)
            out.push_back(int(rs.valueAt(p, 0).toInt()));
        return out;
    };

    RecordsetPtr rs = make();
    ASSERT_EQ(rs->recordCount(), n);
    for (int p : {1, 2, n / 2, n})
        EXPECT_EQ(rs->valueAt(p, 0).toInt(), p - 1);
    // A full walk to EOF, so that the size check below also covers moving the cursor and not just
    // reading by position.
    for (rs->moveFirst(); !rs->eof(); rs->moveNext())
        ;
    // Bookmarks here are load indexes from 0, so 1234 is position 1235, and n is the first value
    // outside the range.
    EXPECT_TRUE(rs->setBookmark(1234));
    EXPECT_EQ(rs->absolutePosition(), 1235);
    EXPECT_FALSE(rs->setBookmark(n));
    EXPECT_FALSE(rs->setBookmark(-1));
    EXPECT_EQ(kt::RecordsetAccess::viewOrderBytes(*rs), 0u) << "a fresh load built order arrays";
    RecordsetPtr clone = rs->clone();
    EXPECT_EQ(kt::RecordsetAccess::viewOrderBytes(*clone), 0u);

    // Rows appended after the first read show at the end, still without arrays.
    rs->appendRow({n, QStringLiteral("n0")});
    EXPECT_EQ(rs->recordCount(), n + 1);
    EXPECT_EQ(rs->valueAt(n + 1, 0).toInt(), n);
    EXPECT_EQ(kt::RecordsetAccess::viewOrderBytes(*rs), 0u);

    // Deletes in load order: positions close up, the cursor moves on.
    ASSERT_TRUE(rs->setAbsolutePosition(10));
    // Position 10 holds ID 9. After the delete the cursor is still at position 10, now on ID 10,
    // and bookmark 9 leads nowhere.
    ASSERT_TRUE(rs->deleteCurrent());
    EXPECT_EQ(rs->recordCount(), n);
    EXPECT_EQ(rs->value(0).toInt(), 10);
    EXPECT_EQ(rs->valueAt(10, 0).toInt(), 10);
    EXPECT_FALSE(rs->setBookmark(9));
    EXPECT_EQ(clone->recordCount(), n);  // the clone sees the delete too
    // Bookmarks do not shift when rows go, so the loop can count on by one; with positions it
    // would skip a row after each delete.
    for (int b = 100; b < 100 + 3000; ++b)  // enough to compact
        rs->deleteBookmark(b);
    std::vector<int> want;
    // Of 5001 rows, ID 9 and the IDs 100 to 3099 are gone, which leaves 2000. The appended ID 5000
    // is among them and must show in the clone too.
    for (int i = 0; i <= n; ++i)
        if (i != 9 && (i < 100 || i >= 3100))
            want.push_back(i);
    EXPECT_EQ(ids(*rs), want);
    EXPECT_EQ(ids(*clone), want);

    // A locate, a sort and a filter on a fresh load.
    RecordsetPtr fresh = make();
    EXPECT_EQ(fresh->find({0}, {Variant(4321)}, false, false), 4322);
    EXPECT_TRUE(fresh->setSort(QStringLiteral("NAME")));
    // The row named n1 was loaded last and now comes first, which load order cannot express, so
    // the view needs its arrays.
    EXPECT_GT(kt::RecordsetAccess::viewOrderBytes(*fresh), 0u);
    EXPECT_EQ(fresh->valueAt(1, 1).toString(), QStringLiteral("n1"));
    EXPECT_TRUE(fresh->setSort(QString()));
    EXPECT_EQ(kt::RecordsetAccess::viewOrderBytes(*fresh), 0u) << "back in load order without arrays";
    EXPECT_EQ(fresh->valueAt(4322, 0).toInt(), 4321);
    EXPECT_TRUE(fresh->setFilter(QStringLiteral("ID < 3")));
    EXPECT_EQ(ids(*fresh), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(fresh->setFilter(QString()));
    EXPECT_EQ(fresh->recordCount(), n);
}

// Deleting many rows in one call leaves positions and the cursor as
// deleting them one by one does: the current row when it lives, else the
// next live row after it, else the new last row, else EOF; in load order
// and in a sorted view.
TEST(Recordset, BatchDeleteMovesTheCursorAsSingleDeletesDo)
{
    const int n = 20000;
    auto make = [n](bool sorted) {
        auto rs = Recordset::create();
        rs->addField(QStringLiteral("ID"), FieldType::Integer);
        // 7919 shares no factor with 20000, so the products give each ID from 0 to 19999 exactly
        // once, in a scattered order. The find() at the end of the test relies on the IDs being
        // unique.
        for (int i = 0; i < n; ++i)
            rs->appendRow({(i * 7919) % n});
        if (sorted)
            rs->setSort(QStringLiteral("ID DESC"));
        return rs;
    };
    // Third case: the cursor is at 15000 and the positions from 12000 on go, so no row after it is
    // left and it must fall back to 11999. Fourth case: nothing is left and it must end at EOF.
    struct Case {
        const char *what;
        int cursorAt;                       // position before the deletes
        std::function<bool(int pos)> gone;  // which positions are deleted
    } cases[] = {
        {"cursor on a kept row", 5000, [](int p) { return p % 3 != 0; }},
        {"cursor on a deleted row", 5001, [](int p) { return p % 3 != 0; }},
        {"deleted up to the end", 15000, [](int p) { return p >= 12000; }},
        {"everything", 77, [](int) { return true; }},
    };
    for (const bool sorted : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (sorted ? ", sorted" : ""));
            // Two separate loads and not a clone, because clones share their rows and the batch
            // would delete them for both. The same load order makes the bookmarks of one valid in
            // the other.
            RecordsetPtr batch = make(sorted), single = make(sorted);
            std::vector<qint64> bookmarks;
            // The bookmarks are gathered before the first delete, while the positions the case
            // speaks of still hold.
            for (int p = 1; p <= n; ++p)
                if (c.gone(p))
                    bookmarks.push_back(batch->bookmarkAt(p));
            ASSERT_TRUE(batch->setAbsolutePosition(c.cursorAt));
            ASSERT_TRUE(single->setAbsolutePosition(c.cursorAt));
            EXPECT_EQ(batch->deleteBookmarks(bookmarks), int(bookmarks.size()));
            for (qint64 bm : bookmarks)
                single->deleteBookmark(bm);
            ASSERT_EQ(batch->recordCount(), single->recordCount());
            EXPECT_EQ(batch->absolutePosition(), single->absolutePosition());
            EXPECT_EQ(batch->eof(), single->eof());
            EXPECT_EQ(batch->bookmark(), single->bookmark());
            // Comparing each 97th row keeps the test quick, and a shifted position would still
            // show because the IDs differ.
            for (int p = 1; p <= batch->recordCount(); p += 97)
                ASSERT_EQ(batch->valueAt(p, 0), single->valueAt(p, 0)) << p;
            if (batch->recordCount() > 0) {
                // Finding the last row by its ID shows that lookups count positions after the
                // batch and not before it.
                EXPECT_EQ(batch->find({0}, {batch->valueAt(batch->recordCount(), 0)}, false, false),
                          batch->recordCount());
            }
        }
    }
}

namespace {

// Row ids in view order.
std::vector<qint64> viewOrder(Recordset &rs)
{
    // Bookmarks name the row itself, so two views compare as equal only if tied rows are in the
    // same order too.
    std::vector<qint64> out;
    for (int p = 1; p <= rs.recordCount(); ++p)
        out.push_back(rs.bookmarkAt(p));
    return out;
}

}  // namespace

// A view given a list of changed and new rows must end up exactly as a view sorted and filtered
// from the start. The edits are made through a second view, and then placeRows() brings them into
// rs.
TEST(Recordset, PlacedRowsTakeTheOrderAFreshSortAndFilterWouldGive)
{
    struct Case {
        const char *sort, *filter;
        bool chinese = false;
    } cases[] = {
        {"NAME", ""}, {"NAME DESC, ID", ""}, {"AMOUNT DESC", ""}, {"", "AMOUNT > 0"},
        {"NAME", "AMOUNT > 0"}, {"WHEN, NAME DESC", "ID <> 3"}, {"NAME", "", true}, {"AMOUNT, NAME", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sort) + " / " + c.filter);
        RecordsetPtr rs = sample();
        // Names repeat after 7 rows and amounts after 5, from -2 to 2, so the sorts meet many
        // ties. These rows get the bookmarks 5 to 44.
        for (int i = 0; i < 40; ++i)  // ties and a longer run of rows
            rs->appendRow({100 + i, QStringLiteral("n%1").arg(i % 7), Variant::fromCurrency(i % 5 - 2), Variant::null()});
        ASSERT_TRUE(rs->setSort(QString::fromLatin1(c.sort)));
        ASSERT_TRUE(rs->setFilter(QString::fromLatin1(c.filter)));
        if (!QString::fromLatin1(c.sort).isEmpty()) {
            ASSERT_TRUE(rs->setSort(QString::fromLatin1(c.sort)));
        }
        rs->setAbsolutePosition(3);
        const qint64 current = rs->bookmark();

        // Through another view: values changed (sort keys and the filter's
        // field), rows appended, one deleted.
        RecordsetPtr edit = rs->clone(Recordset::LockType::Optimistic);
        std::vector<qint64> moved;
        // The current row is left unchanged, since the test expects it to stay current and an edit
        // could push it out of the filter.
        for (const qint64 bm : {qint64(1), qint64(20), qint64(33)}) {
            if (bm == current)
                continue;
            // Bookmark 20 has AMOUNT -2, so rs hides it in the AMOUNT > 0 cases, yet edit can go
            // to it: the clone does not take over the filter.
            ASSERT_TRUE(edit->setBookmark(bm));
            edit->setValue(1, Variant(QStringLiteral("moved%1").arg(bm)));
            // Odd bookmarks get 7 and even ones -7, so with AMOUNT > 0 the changed rows fall on
            // both sides of the filter.
            edit->setValue(2, Variant::fromCurrency(bm % 2 ? 7 : -7));
            moved.push_back(bm);
        }
        // appendRow() returns the bookmark of the new row, which placeRows() needs. The three rows
        // go near the start, near the end and, with n3, into a run of equal names.
        moved.push_back(edit->appendRow({900, "aaa", Variant::fromCurrency(1), Variant::null()}));
        moved.push_back(edit->appendRow({901, "zzz", Variant::fromCurrency(-1), Variant::null()}));
        moved.push_back(edit->appendRow({902, "n3", Variant::fromCurrency(4), Variant::null()}));
        if (c.chinese)  // collated from now on
            moved.push_back(edit->appendRow({903, QStringLiteral("张三"), Variant::fromCurrency(2), Variant::null()}));
        // One row is deleted, but not the current one. It is left out of the list, so rs must
        // notice the delete without being told.
        ASSERT_TRUE(edit->setBookmark(current == 25 ? 26 : 25));
        ASSERT_TRUE(edit->deleteCurrent());

        rs->placeRows(moved);
        EXPECT_EQ(rs->bookmark(), current) << "the current row stays current";
        // The reference is another view of the same rows, filtered and sorted after the edits.
        RecordsetPtr fresh = rs->clone();
        ASSERT_TRUE(fresh->setFilter(QString::fromLatin1(c.filter)));
        ASSERT_TRUE(fresh->setSort(QString::fromLatin1(c.sort)));
        EXPECT_EQ(viewOrder(*rs), viewOrder(*fresh));
        // Row 902 has AMOUNT 4 and passes each of the filters used, so a lookup has to find it at
        // its new place.
        EXPECT_GT(rs->find({0}, {Variant(902)}), 0);
    }
}
