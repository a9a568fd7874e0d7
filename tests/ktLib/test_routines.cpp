/*
 * Checks the list, sorting, message box and text helpers against expected tables or against simple
 * models built beside them. The TVariantList tests apply the same steps to the list and to a plain
 * QList, then compare contents and lookups, where IndexOf must answer the position of the first
 * equal entry or -1. Random steps come from generators with fixed seeds, so a failing run repeats
 * exactly. The ktMsgBox tests swap the installed presenter within a scope, or build the box and
 * inspect it without showing it. The remaining tests pin down IIF, StrToArray and isNumeric,
 * mainly at their edge cases.
 */
#include "libraries/ktLib/Ktobjutils.h"
#include "libraries/ktLib/Ktstrutils.h"
#include "libraries/ktLib/Ktwinutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace kt;

namespace {
// Builds the two-element array of text and number that many list tests use as an entry. Two of
// these are equal only if both the text and the number are.
Variant nodeId(const char *id, int ztbh)
{
    return Variant(QList<Variant>{Variant(id), Variant(ztbh)});
}
}  // namespace

// ---- TVariantList ----

TEST(TVariantList, AddGetIndexOfWithArraysAndNumericKinds)
{
    TVariantList l;
    EXPECT_EQ(l.Count(), 0);
    // Asked before the first Add, so a lookup must also work while there are no entries to index.
    EXPECT_EQ(l.IndexOf(Variant(1)), -1);
    // Add answers the position the entry got, which is the old Count(): 0 for the first, 3 for the
    // fourth.
    EXPECT_EQ(l.Add(nodeId("A01", 1001)), 0);
    EXPECT_EQ(l.Add(nodeId("A02", 1001)), 1);
    EXPECT_EQ(l.Add(Variant(1)), 2);
    EXPECT_EQ(l.Add(Variant("x")), 3);
    EXPECT_EQ(l.Count(), 4);

    // Equality looks inside arrays element by element. Text must match in case, the lengths must
    // agree, and an Integer meets a Double of the same value, but text never meets a number.
    EXPECT_EQ(l.IndexOf(nodeId("A02", 1001)), 1);
    EXPECT_EQ(l.IndexOf(Variant(QList<Variant>{Variant("A01"), Variant(1001.0)})), 0) << "1001 == 1001.0";
    EXPECT_EQ(l.IndexOf(nodeId("a01", 1001)), -1) << "text is case-sensitive";
    EXPECT_EQ(l.IndexOf(Variant(QList<Variant>{Variant("A01")})), -1) << "shorter array";
    EXPECT_EQ(l.IndexOf(Variant(1.0)), 2) << "Integer 1 equals Double 1.0";
    EXPECT_EQ(l.IndexOf(Variant("1")), -1) << "text is not a number";
    EXPECT_EQ(l.IndexOf(Variant("x")), 3);
    EXPECT_EQ(l.IndexOf(Variant()), -1);

    EXPECT_EQ(l.Get(1), nodeId("A02", 1001));
    // Positions outside 0 to Count() - 1 answer an empty Variant. 4 is the first one past the end
    // here.
    EXPECT_TRUE(l.Get(4).isEmpty());
    EXPECT_TRUE(l.Get(-1).isEmpty());
}

TEST(TVariantList, DeleteMovesLaterEntriesDownAndReindexes)
{
    TVariantList l;
    for (int i = 0; i < 6; ++i)
        l.Add(nodeId("J", i));
    // The entries J0 to J5 become J0, J1, J3, J4, J5. Those before the gap keep their positions
    // and those after it move down by one, so J3 is now found at 2.
    l.Delete(2);
    ASSERT_EQ(l.Count(), 5);
    EXPECT_EQ(l.IndexOf(nodeId("J", 2)), -1);
    for (int i : {0, 1})
        EXPECT_EQ(l.IndexOf(nodeId("J", i)), i);
    for (int i : {3, 4, 5})
        EXPECT_EQ(l.IndexOf(nodeId("J", i)), i - 1);
    // Dropping both ends leaves J1, J3, J4, hence J1 at 0 and J4 at 2. The last position is taken
    // from Count() after the first delete has shortened the list.
    l.Delete(0);
    l.Delete(l.Count() - 1);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.IndexOf(nodeId("J", 1)), 0);
    EXPECT_EQ(l.IndexOf(nodeId("J", 4)), 2);
    EXPECT_EQ(l.IndexOf(nodeId("J", 5)), -1);
    l.Delete(7);  // out of range: nothing
    l.Delete(-1);
    EXPECT_EQ(l.Count(), 3);
}

TEST(TVariantList, DuplicatesIndexTheFirstAndTheNextAfterDelete)
{
    TVariantList l;
    l.Add(Variant("a"));
    l.Add(Variant("b"));
    l.Add(Variant("a"));
    // With a, b, a the lookup answers the first a. Deleting it must bring the other one forward:
    // b, a remain, so a is found at 1 and not reported missing.
    EXPECT_EQ(l.IndexOf(Variant("a")), 0);
    l.Delete(0);
    EXPECT_EQ(l.IndexOf(Variant("a")), 1);
    EXPECT_EQ(l.IndexOf(Variant("b")), 0);
    l.Delete(1);
    EXPECT_EQ(l.IndexOf(Variant("a")), -1);
}

TEST(TVariantList, ClearAndRemoveIfKeepIndexConsistent)
{
    TVariantList l;
    for (int i = 0; i < 10; ++i)
        l.Add(Variant(i));
    // RemoveIf answers how many entries it took out. Of 0 to 9 the five even ones go, so position
    // i then holds 2 * i + 1: position 0 holds 1 and position 4 holds 9.
    EXPECT_EQ(l.RemoveIf([](const Variant &v) { return v.toInt() % 2 == 0; }), 5);
    ASSERT_EQ(l.Count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(l.Get(i), Variant(2 * i + 1));
        EXPECT_EQ(l.IndexOf(Variant(2 * i + 1)), i);
        EXPECT_EQ(l.IndexOf(Variant(2 * i)), -1);
    }
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.IndexOf(Variant(1)), -1);
    // Numbering starts at 0 again after a clear, and the value is found at its new position, not
    // at the old one.
    EXPECT_EQ(l.Add(Variant(1)), 0);
    EXPECT_EQ(l.IndexOf(Variant(1)), 0);
}

TEST(TVariantList, ManyDistinctEntriesThroughGrowthAndRemoval)
{
    // Enough distinct entries to grow the index several times and to make
    // long probe runs, then removal from the front, the middle, the back
    // and by predicate, each checked against a first-occurrence map.
    TVariantList l;
    QList<Variant> model;
    QRandomGenerator rng(7);
    for (int i = 0; i < 6000; ++i) {
        // Each fifth entry is a random value instead of i, so a value may occur twice, in either
        // order, and some values do not occur at all. The model then decides which position is the
        // first.
        const Variant v = i % 5 == 4 ? Variant(rng.bounded(6000)) : Variant(i);  // some repeat
        l.Add(v);
        model.append(v);
    }
    auto check = [&](const char *when) {
        // Walks from the last entry to the first, so that a later insert overwrites an earlier one
        // and the lowest position of each value remains.
        QHash<Variant, int> first;
        for (int k = int(model.size()) - 1; k >= 0; --k)
            first.insert(model.at(k), k);
        ASSERT_EQ(l.Count(), int(model.size())) << when;
        // The probes run from -5 to 6004 while the values lie in 0 to 5999, so lookups beyond both
        // ends are included and must answer -1.
        for (int probe = -5; probe < 6005; probe += 3)
            ASSERT_EQ(l.IndexOf(Variant(probe)), first.value(Variant(probe), -1)) << when << " " << probe;
        for (int k = 0; k < model.size(); k += 97)
            ASSERT_EQ(l.IndexOf(model.at(k)), first.value(model.at(k))) << when;
    };
    check("filled");
    for (int n = 0; n < 300; ++n) {
        // Takes turns: the front, a random position, the back. The position is computed once,
        // before either container shrinks, so that both lose the same entry.
        const int where = n % 3 == 0 ? 0 : n % 3 == 1 ? rng.bounded(int(model.size())) : int(model.size()) - 1;
        l.Delete(where);
        model.removeAt(where);
    }
    check("after deletes");
    const int removed = l.RemoveIf([](const Variant &v) { return v.toInt() % 4 == 1; });
    // The size is kept before the model shrinks, because the difference is the count RemoveIf must
    // have answered.
    const qsizetype before = model.size();
    model.removeIf([](const Variant &v) { return v.toInt() % 4 == 1; });
    EXPECT_EQ(removed, int(before - model.size()));
    check("after RemoveIf");
    EXPECT_EQ(l.Items(), model);
}

TEST(TVariantList, BulkAddIndexesFirstOccurrencesAsSingleAddsDo)
{
    // AddAll onto an empty list and onto one with entries, with duplicates
    // inside the batch and against earlier entries, numeric kinds that are
    // equal (1 and 1.0), and enough entries for a table of many buckets:
    // every lookup answers what the same entries added one by one answer.
    QRandomGenerator rng(11);
    // The three starts are an empty list, one with a few entries and one with thousands, so the
    // bulk add meets an index in different states.
    for (const int before : {0, 3, 5000}) {
        TVariantList bulk, single;
        for (int i = 0; i < before; ++i) {
            bulk.Add(nodeId("J", i));
            single.Add(nodeId("J", i));
        }
        QList<Variant> batch;
        for (int i = 0; i < 150000; ++i) {
            const int k = int(rng.bounded(120000));
            // Mixes three kinds of key. A number k may come as a Double and as an Integer, which
            // share one first occurrence, and a J entry with k below the starting count repeats an
            // entry added before the batch.
            batch.append(i % 7 == 0 ? Variant(double(k)) : i % 7 == 1 ? nodeId("J", k) : Variant(k));
        }
        for (const Variant &v : batch)
            single.Add(v);
        // This has to come after the single adds, because AddAll takes the entries over and leaves
        // the batch empty, as the next line checks.
        bulk.AddAll(std::move(batch));
        EXPECT_TRUE(batch.isEmpty());
        ASSERT_EQ(bulk.Count(), single.Count());
        ASSERT_EQ(bulk.Items(), single.Items());
        for (int probe = -3; probe < 120003; probe += 7) {
            ASSERT_EQ(bulk.IndexOf(Variant(probe)), single.IndexOf(Variant(probe))) << before << " " << probe;
            ASSERT_EQ(bulk.IndexOf(nodeId("J", probe)), single.IndexOf(nodeId("J", probe))) << before << " " << probe;
        }
        // Deletes after a bulk add find the next duplicate as after single adds.
        for (int n = 0; n < 50; ++n) {
            const int where = int(rng.bounded(bulk.Count()));
            // The value is copied out before the delete, since it is needed afterwards to ask
            // where its next duplicate is, or whether there is none.
            const Variant gone = bulk.Get(where);
            bulk.Delete(where);
            single.Delete(where);
            ASSERT_EQ(bulk.IndexOf(gone), single.IndexOf(gone));
        }
    }
}

TEST(TVariantList, ClearOfALargeListLeavesItEmptyAndUsableAtOnce)
{
    // A large list's entries are released off the caller's thread; the list
    // itself is empty at once, and values the caller still holds stay whole.
    TVariantList l;
    QList<Variant> batch;
    for (int i = 0; i < 200000; ++i)
        batch.append(nodeId(QByteArray::number(i).constData(), i));
    // Taken from the batch before it is moved away. Its text and number are read again at the end,
    // after three clears of the list that held the same value.
    const Variant kept = batch.at(123456);
    l.AddAll(std::move(batch));
    ASSERT_EQ(l.IndexOf(kept), 123456);
    // Each round starts from a large list: 200000 entries at first, then the 100001 that the round
    // before left. Adding right after Clear shows that the caller need not wait for anything.
    for (int round = 0; round < 3; ++round) {
        l.Clear();
        EXPECT_EQ(l.Count(), 0);
        EXPECT_EQ(l.IndexOf(kept), -1);
        EXPECT_EQ(l.Add(kept), 0);
        EXPECT_EQ(l.IndexOf(kept), 0);
        QList<Variant> again;
        for (int i = 0; i < 100000; ++i)
            again.append(nodeId("K", i));
        // The bulk add follows the single one, so kept stays at position 0 and the count is 1 +
        // 100000.
        l.AddAll(std::move(again));
        EXPECT_EQ(l.Count(), 100001);
    }
    EXPECT_EQ(kept.at(0).toString(), QStringLiteral("123456"));
    EXPECT_EQ(kept.at(1).toInt(), 123456);
}

TEST(TVariantList, RandomOperationsAgreeWithLinearSearch)
{
    TVariantList l;
    QList<Variant> model;
    QRandomGenerator rng(42);
    for (int step = 0; step < 3000; ++step) {
        const int op = rng.bounded(10);
        // Out of ten draws about six add, three delete and one clears or reserves. An empty model
        // forces an add, so that a delete has an entry to pick.
        if (op < 6 || model.isEmpty()) {
            // Only 40 different keys are in use, so duplicates are frequent and a delete often has
            // to hand the first occurrence on to a later entry.
            const Variant v = nodeId("K", rng.bounded(40));
            l.Add(v);
            model.append(v);
        } else if (op < 9) {
            const int i = rng.bounded(int(model.size()));
            l.Delete(i);
            model.removeAt(i);
        } else if (rng.bounded(20) == 0) {
            l.Clear();
            model.clear();
        } else {
            l.Reserve(l.Count() + rng.bounded(100));  // room ahead changes nothing
        }
        // The probe comes from the same 40 keys and is asked after each step, so the first step
        // that leaves the index wrong is the one reported.
        const Variant probe = nodeId("K", rng.bounded(40));
        ASSERT_EQ(l.IndexOf(probe), int(model.indexOf(probe))) << "step " << step;
    }
    EXPECT_EQ(l.Items(), model);

    // Walking from the last entry to the first and removing some, as the
    // selection is checked against a reloaded list.
    l.Clear();
    model.clear();
    for (int i = 0; i < 400; ++i) {
        // Key k stands at k and k + 150, and for k below 100 also at k + 300. Key 0, for example,
        // stands at 0, 150 and 300.
        const Variant v = nodeId("W", i % 150);  // the first 250 also come again
        l.Add(v);
        model.append(v);
    }
    // Going backwards keeps the positions still to be visited valid, because a delete moves only
    // the entries behind it.
    for (int i = int(model.size()) - 1; i >= 0; --i) {
        if (rng.bounded(3) == 0)
            continue;
        l.Delete(i);
        model.removeAt(i);
        // Comparing the 150 keys after each delete would be slow, so it is done only where the
        // deleted position is a multiple of 37.
        if (i % 37 != 0)
            continue;
        for (int k = 0; k < 150; ++k) {
            ASSERT_EQ(l.IndexOf(nodeId("W", k)), int(model.indexOf(nodeId("W", k)))) << "at " << i << " key " << k;
        }
    }
    EXPECT_EQ(l.Items(), model);
}

namespace {

// Equal as Variants and of the same kinds, element by element (NaN, which
// equals nothing, matches a NaN).
bool sameValue(const Variant &a, const Variant &b)
{
    // The kind is compared first because == alone lets Integer 1 equal Double 1.0, and a list that
    // stored the wrong kind would go unnoticed.
    if (a.kind() != b.kind())
        return false;
    if (a.isArray()) {
        if (a.count() != b.count())
            return false;
        // Elements are compared by this same function, so the kinds inside nested arrays count
        // too.
        for (int i = 0; i < a.count(); ++i)
            if (!sameValue(a.at(i), b.at(i)))
                return false;
        return true;
    }
    if (a.kind() == Variant::Kind::Double && std::isnan(a.toDouble()))
        return std::isnan(b.toDouble());
    return a == b;
}

// Writes a NodeID of a code and a number value by value, as a bulk reader
// does, and answers the Variant it stands for.
Variant writeNodeId(TVariantList::Writer &w, QStringView code, qint64 number)
{
    // The array's size is announced first, exactly that many values follow, and endEntry closes
    // the entry. A value written without beginArray is an entry by itself.
    w.beginArray(2);
    w.addText(code);
    w.addInteger(number);
    w.endEntry();
    return Variant(QList<Variant>{Variant(code.toString()), Variant(number)});
}

}  // namespace

TEST(TVariantList, EncodedEntriesKeepKindsEqualityAndOrderCaseTable)
{
    // Each case fills a list and a plain model of the same entries; then the
    // list must answer every entry with its kinds, every probe's first
    // occurrence as a linear search with Variant's equality does, and the
    // same again after deletes from the front, the middle and the end,
    // after a clear and a refill.
    const Variant nan(std::nan(""));
    using Fill = std::function<void(TVariantList &, QList<Variant> &)>;
    // One row of the table. The fill function must put the same entries, in the same order, into
    // the list and the model. It runs twice, on a new list and again after a clear, so it must not
    // depend on anything left from the first run. The probes are looked up in addition to a sample
    // of the entries.
    struct Case {
        const char *name;
        Fill fill;
        QList<Variant> probes;
    } cases[] = {
        {"mixed kinds one by one",
         [](TVariantList &l, QList<Variant> &m) {
             // Where a probe is of another kind than an entry, no position is written down: the
             // linear search over this model decides whether the two are equal.
             m = {Variant(1), Variant(2.5), Variant("a"), Variant(QStringLiteral("é")), Variant(QStringLiteral("机构")),
                  Variant::null(), Variant(true), Variant::fromCurrencyUnits(30000),
                  Variant::fromDecimalText(QStringLiteral("4.50")), Variant::fromDateTime(45000.5), Variant(),
                  Variant(QList<Variant>{Variant("x"), Variant(QList<Variant>{Variant(7), Variant::null()})}),
                  nodeId("A01", 1001)};
             for (const Variant &v : m)
                 l.Add(v);
         },
         {Variant(1.0), Variant::fromCurrencyUnits(10000), Variant(3), Variant(2.5), Variant("A"), Variant("a"),
          Variant(QStringLiteral("É")), Variant(QStringLiteral("é")), Variant(QStringLiteral("机构")),
          Variant::null(), Variant(), Variant(false), Variant(true), Variant::fromDecimalText(QStringLiteral("4.5")),
          Variant(4.5), Variant::fromDateTime(45000.5), Variant(45000.5),
          Variant(QList<Variant>{Variant("x"), Variant(QList<Variant>{Variant(7.0), Variant::null()})}),
          nodeId("A01", 1001), Variant(QList<Variant>{Variant("A01"), Variant(1001.0)}), nodeId("A01", 1002)}},
        {"Integer and Double keys meet, and keep their kinds",
         [nan](TVariantList &l, QList<Variant> &m) {
             // Pairs that are equal but differ in kind or sign stand side by side. The probe J, 7
             // must answer 0, Integer 0 must answer 2, and 2 to the 53rd as a Double must answer
             // 4, where the Integer stands. NaN equals nothing, so it is not found although it is
             // stored twice.
             m = {Variant(QList<Variant>{Variant("J"), Variant(7)}), Variant(QList<Variant>{Variant("J"), Variant(7.0)}),
                  Variant(0.0), Variant(-0.0), Variant(qint64(1) << 53), Variant(double(qint64(1) << 53)), nan,
                  nan};
             // Hands over a copy, because AddAll takes its argument and the model is still needed.
             l.AddAll(QList<Variant>(m));
         },
         {Variant(QList<Variant>{Variant("J"), Variant(7)}), Variant(QList<Variant>{Variant("J"), Variant(7.5)}),
          Variant(0), Variant(-0.0), Variant(double(qint64(1) << 53)), nan, Variant(7)}},
        {"duplicates in a bulk add and against earlier entries",
         [](TVariantList &l, QList<Variant> &m) {
             for (int i = 0; i < 5; ++i) {
                 l.Add(nodeId("D", i));
                 m.append(nodeId("D", i));
             }
             QList<Variant> batch;
             // The batch starts at position 5. Probe 0 is first met there as Double 0.0, probe
             // 39.0 at i = 39, which is position 44, and 40 does not occur because the numbers are
             // taken modulo 40.
             for (int i = 0; i < 3000; ++i)
                 batch.append(i % 3 == 0 ? Variant(double(i % 40)) : i % 3 == 1 ? nodeId("D", i % 9) : Variant(i % 40));
             // The model gets the batch before it is moved into the list.
             m.append(batch);
             l.AddAll(std::move(batch));
         },
         {nodeId("D", 0), nodeId("D", 8), nodeId("D", 9), Variant(0), Variant(39.0), Variant(40)}},
        {"writers in slices, Latin-1 and wider text, a NULL entry",
         [](TVariantList &l, QList<Variant> &m) {
             // Each writer collects one slice of a thousand entries. AddAll joins them in the
             // order of the vector, which therefore has to be the order of the model.
             std::vector<TVariantList::Writer> parts(3);
             for (int i = 0; i < 3000; ++i) {
                 TVariantList::Writer &w = parts[size_t(i / 1000)];
                 // One code in four has a character beyond Latin-1, one in four has é, and the
                 // others are plain ASCII. The entries repeat after 700, so duplicates cross the
                 // slices: i = 300 in the first equals i = 1000 in the second.
                 const QString code = i % 4 == 0   ? QStringLiteral("机%1").arg(i % 700)
                                      : i % 4 == 1 ? QStringLiteral("é%1").arg(i % 700)
                                                   : QStringLiteral("J%1").arg(i % 700);
                 m.append(writeNodeId(w, code, i % 7));
             }
             // The literal is split because a hex escape takes in as many hex digits as follow it,
             // so an undivided one would swallow the 5. The length counts the two bytes, é and 5.
             parts[2].addLatin1("\xe9" "5", 2);  // the same text as "é5" written from UTF-16
             parts[2].endEntry();
             m.append(Variant(QStringLiteral("é5")));
             parts[2].addNull();
             parts[2].endEntry();
             m.append(Variant::null());
             // The probe 99 must answer -1, which shows that dropEntry took back the value already
             // written.
             parts[2].addInteger(99);
             parts[2].dropEntry();  // forgotten, not added
             l.AddAll(std::move(parts));
             EXPECT_TRUE(parts.empty());
         },
         {nodeId("J2", 2), Variant(QList<Variant>{Variant(QStringLiteral("é5")), Variant(5)}),
          Variant(QList<Variant>{Variant(QStringLiteral("机0")), Variant(0)}), Variant(QStringLiteral("é5")),
          Variant("\xc3\xa9" "5"), Variant::null(), Variant(99)}},
    };
    for (const Case &c : cases) {
        TVariantList l;
        QList<Variant> model;
        c.fill(l, model);
        auto check = [&](const char *when) {
            ASSERT_EQ(l.Count(), int(model.size())) << c.name << ", " << when;
            // Get and Items are checked separately, and with sameValue instead of ==, so that a
            // changed kind shows in either of them.
            for (int k = 0; k < model.size(); ++k)
                ASSERT_TRUE(sameValue(l.Get(k), model.at(k))) << c.name << ", " << when << ": entry " << k;
            const QList<Variant> items = l.Items();
            for (int k = 0; k < model.size(); ++k)
                ASSERT_TRUE(sameValue(items.at(k), model.at(k))) << c.name << ", " << when << ": item " << k;
            // A copy, to which sampled entries are added. A model of 13 entries is probed at each
            // position, one of 3002 at every 61st.
            QList<Variant> probes = c.probes;
            for (int k = 0; k < model.size(); k += 1 + int(model.size()) / 50)
                probes.append(model.at(k));
            for (const Variant &p : probes)
                ASSERT_EQ(l.IndexOf(p), int(model.indexOf(p))) << c.name << ", " << when << ": " << p.toString().toStdString();
        };
        check("filled");
        for (const int where : {0, int(model.size()) / 2, int(model.size()) - 1, 1, int(model.size()) / 3}) {
            if (where < 0 || where >= model.size())
                continue;
            l.Delete(where);
            model.removeAt(where);
        }
        check("after deletes from the front, the middle and the end");
        while (model.size() > 2) {  // enough deletes to compact the pool on the way
            // The list goes first, while model.size() still gives the middle that both must
            // delete.
            l.Delete(int(model.size()) / 2);
            model.removeAt(model.size() / 2);
        }
        check("after deleting most");
        l.Clear();
        model.clear();
        check("cleared");
        // Filling the same list once more shows that text, entries and index from before the clear
        // do not show through in the new ones.
        c.fill(l, model);
        check("refilled after a clear");
    }
}

TEST(TVariantList, ValuesReuseTheirRoomButNeverAKeptValue)
{
    // A lookup's decoding writes each text into the room of the one before;
    // values taken from it and kept must not change when it is reused.
    TVariantList l;
    l.Add(nodeId("AAAAAAAA", 1));
    l.Add(nodeId("BB", 2));
    l.Add(Variant(QStringLiteral("é")));
    l.Add(Variant(QList<Variant>{Variant(QStringLiteral("机构")), Variant::null(), Variant(2.5)}));
    TVariantList::Values v;
    // The shape tells how to read the list of values: 2 or 3 is the length of an array entry, -1
    // means a single value that is not an array, with one element in the list, and -2 means that
    // the position is out of range, with the list empty.
    l.GetValues(0, &v);
    ASSERT_EQ(v.shape, 2);
    // Two ways of keeping a value: one element, and the whole list wrapped in a Variant. Both are
    // compared again after the next decoding has used the same v for a shorter text.
    const Variant keptText = v.list.at(0);
    const Variant keptId = Variant(v.list);
    l.GetValues(1, &v);
    EXPECT_EQ(v.shape, 2);
    EXPECT_EQ(v.list, (QList<Variant>{Variant("BB"), Variant(2)}));
    EXPECT_EQ(keptText.toString(), QStringLiteral("AAAAAAAA"));
    EXPECT_TRUE(sameValue(keptId, nodeId("AAAAAAAA", 1)));
    l.GetValues(2, &v);
    EXPECT_EQ(v.shape, -1);
    ASSERT_EQ(v.list.size(), 1);
    EXPECT_TRUE(sameValue(v.list.at(0), Variant(QStringLiteral("é"))));
    l.GetValues(3, &v);
    EXPECT_EQ(v.shape, 3);
    EXPECT_TRUE(sameValue(Variant(v.list), l.Get(3)));
    // Goes back to the first entry after other shapes and kinds have passed through v, so nothing
    // of them may remain in the result.
    l.GetValues(0, &v);
    EXPECT_TRUE(sameValue(Variant(v.list), nodeId("AAAAAAAA", 1)));
    l.GetValues(4, &v);
    EXPECT_EQ(v.shape, -2);
    EXPECT_TRUE(v.list.isEmpty());
}

// ---- doListSort ----

namespace {
// Answers below, at or above zero, as doListSort expects. Comparing instead of subtracting avoids
// overflow for numbers that lie far apart.
int compareInts(void *a, void *b)
{
    const int x = *static_cast<int *>(a), y = *static_cast<int *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}
}  // namespace

TEST(doListSort, SortsPointersByCompareAndKeepsEqualItemsInOrder)
{
    // The key is what gets sorted; seq records the original place and serves only to check that
    // equal keys keep their order.
    struct Item {
        int key;
        int seq;
    };
    std::vector<Item> items;
    QRandomGenerator rng(7);
    for (int i = 0; i < 1000; ++i)
        items.push_back({int(rng.bounded(50)), i});
    // The addresses are taken after the vector is full, because a growing vector moves its items
    // and would leave the pointers dangling.
    QList<void *> list;
    for (Item &it : items)
        list.append(&it);
    doListSort(list, [](void *a, void *b) {
        // The keys lie in 0 to 49, so their difference cannot overflow.
        return static_cast<Item *>(a)->key - static_cast<Item *>(b)->key;
    });
    ASSERT_EQ(list.size(), 1000);
    for (qsizetype i = 1; i < list.size(); ++i) {
        const Item *p = static_cast<Item *>(list[i - 1]);
        const Item *q = static_cast<Item *>(list[i]);
        // With 1000 items on 50 keys there are many ties, and within a tie seq has to rise.
        ASSERT_TRUE(p->key < q->key || (p->key == q->key && p->seq < q->seq)) << i;
    }
}

TEST(doListSort, FunctionPointerTypedAndDegenerateLists)
{
    int v[] = {5, -3, 9, 0, 5, 2};
    QList<void *> list;
    for (int &x : v)
        list.append(&x);
    doListSort(list, &compareInts);
    QList<int> got;
    for (void *p : list)
        got.append(*static_cast<int *>(p));
    EXPECT_EQ(got, QList<int>({-3, 0, 2, 5, 5, 9}));

    // Sorting moves pointers, not the numbers, so v still reads 5, -3, 9 at its start after the
    // sort above.
    QList<int *> typed = {&v[2], &v[0], &v[1]};
    doListSort<int>(typed, [](int *a, int *b) { return *b - *a; });  // descending
    EXPECT_EQ(*typed[0], 9);
    EXPECT_EQ(*typed[2], -3);

    QList<void *> one = {&v[0]};
    // With one item or none there is nothing to compare, so the compare function must not be
    // called.
    int calls = 0;
    doListSort(one, [&](void *, void *) { ++calls; return 0; });
    QList<void *> none;
    doListSort(none, [&](void *, void *) { ++calls; return 0; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(one.size(), 1);
}

TEST(doListSort, InconsistentCompareStaysInBoundsAndKeepsEveryItem)
{
    std::vector<int> v(200);
    for (int i = 0; i < 200; ++i)
        v[size_t(i)] = i;
    QList<void *> list;
    for (int &x : v)
        list.append(&x);
    QRandomGenerator rng(3);
    // Answers -1, 0 or 1 at random, so the calls contradict each other and no order can be
    // expected. What must hold is that each pointer is still there exactly once.
    doListSort(list, [&](void *, void *) { return int(rng.bounded(3)) - 1; });
    QList<void *> sorted = list;
    // Sorting by address makes the result comparable: orig lists the vector's elements front to
    // back, which is already ascending by address.
    std::sort(sorted.begin(), sorted.end());
    QList<void *> orig;
    for (int &x : v)
        orig.append(&x);
    EXPECT_EQ(sorted, orig) << "a permutation of the input";
}

// ---- ktMsgBox ----

TEST(ktMsgBox, GoesThroughTheInstalledPresenterAndRestores)
{
    MsgBoxPresenter *before = msgBoxPresenter();
    {
        // The recorder is declared before the scope, so the scope ends first and puts the former
        // presenter back while the recorder still exists.
        RecordingMsgBoxPresenter rec;
        ScopedMsgBoxPresenter scope(&rec);
        EXPECT_EQ(msgBoxPresenter(), &rec);
        // The queued answer serves the first call only. The second falls back to the default
        // button of its flags, which for 289 is Cancel, and the third to OK.
        rec.enqueueAnswer(IDCANCEL);
        EXPECT_EQ(ktMsgBox(QStringLiteral(u"确定删除?"), QStringLiteral(u"删除"), 289), IDCANCEL);
        EXPECT_EQ(ktMsgBox(QStringLiteral("second"), QStringLiteral("cap"), 289), IDCANCEL) << "default button";
        EXPECT_EQ(ktMsgBox(QStringLiteral("err"), QStringLiteral("load"), 16), IDOK);
        // From here on calls without a queued answer get this one instead of the default button of
        // their flags.
        rec.setDefaultAnswer(IDYES);
        EXPECT_EQ(ktMsgBox(QStringLiteral("q"), QStringLiteral("c"), MB_YESNO), IDYES);
        ASSERT_EQ(rec.count(), 4);
        EXPECT_EQ(rec.calls()[0].text, QStringLiteral(u"确定删除?"));
        EXPECT_EQ(rec.calls()[0].caption, QStringLiteral(u"删除"));
        EXPECT_EQ(rec.calls()[0].flags, 289);
        EXPECT_EQ(rec.last().flags, MB_YESNO);
    }
    EXPECT_EQ(msgBoxPresenter(), before);
}

TEST(ktMsgBox, FlagsGiveButtonsDefaultAndEscape)
{
    struct Case {
        int flags;
        QList<int> buttons;
        int def;
        int esc;
    };
    // 289 is 1 + 32 + 256: OK and Cancel, the question icon, and the second button as default.
    // Where the flags ask for a third default button but there is only one, the first is taken.
    // Escape answers Cancel if there is one, otherwise No, otherwise OK.
    const Case cases[] = {
        {16, {IDOK}, IDOK, IDOK},
        {48, {IDOK}, IDOK, IDOK},
        {289, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL, IDCANCEL},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
        {MB_OK | MB_DEFBUTTON3, {IDOK}, IDOK, IDOK},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(msgBoxButtons(c.flags), c.buttons) << c.flags;
        EXPECT_EQ(msgBoxDefaultButton(c.flags), c.def) << c.flags;
        EXPECT_EQ(msgBoxEscapeButton(c.flags), c.esc) << c.flags;
    }
}

TEST(ktMsgBox, DefaultPresenterBuildsTheBoxTheFlagsAskFor)
{
    // The buttons must be listed in the order msgBoxButtons gives their IDs, because the loop
    // below pairs the two lists by position.
    struct Case {
        int flags;
        QMessageBox::Icon icon;
        QList<QMessageBox::StandardButton> buttons;
        QMessageBox::StandardButton def;
        QMessageBox::StandardButton esc;
    };
    const Case cases[] = {
        {16, QMessageBox::Critical, {QMessageBox::Ok}, QMessageBox::Ok, QMessageBox::Ok},
        {48, QMessageBox::Warning, {QMessageBox::Ok}, QMessageBox::Ok, QMessageBox::Ok},
        {289, QMessageBox::Question, {QMessageBox::Ok, QMessageBox::Cancel}, QMessageBox::Cancel, QMessageBox::Cancel},
        {MB_ICONINFORMATION | MB_YESNO, QMessageBox::Information, {QMessageBox::Yes, QMessageBox::No},
         QMessageBox::Yes, QMessageBox::No},
        {0, QMessageBox::NoIcon, {QMessageBox::Ok}, QMessageBox::Ok, QMessageBox::Ok},
    };
    for (const Case &c : cases) {
        auto box = QMessageBoxPresenter::buildMessageBox(QStringLiteral(u"文本"), QStringLiteral(u"标题"), c.flags);
        EXPECT_EQ(box->text(), QStringLiteral(u"文本"));
        EXPECT_EQ(box->windowTitle(), QStringLiteral(u"标题"));
        EXPECT_EQ(box->icon(), c.icon) << c.flags;
        ASSERT_EQ(box->buttons().size(), c.buttons.size()) << c.flags;
        for (QMessageBox::StandardButton sb : c.buttons)
            EXPECT_NE(box->button(sb), nullptr) << c.flags << " " << int(sb);
        EXPECT_EQ(box->defaultButton(), box->button(c.def)) << c.flags;
        EXPECT_EQ(box->escapeButton(), box->button(c.esc)) << c.flags;
        // Each button answers its Windows ID; no click answers Escape's.
        const QList<int> ids = msgBoxButtons(c.flags);
        for (int i = 0; i < ids.size(); ++i)
            EXPECT_EQ(QMessageBoxPresenter::buttonId(*box, box->button(c.buttons[i])), ids[i]);
        // A null button stands for a box that ended without a click.
        EXPECT_EQ(QMessageBoxPresenter::buttonId(*box, nullptr), msgBoxEscapeButton(c.flags));
    }
}

TEST(ktMsgBox, DefaultPresenterAnswersTheClickedButton)
{
    // The box is modal; a queued click on its Cancel button ends it.
    QMessageBoxPresenter presenter;
    ScopedMsgBoxPresenter scope(&presenter);
    // Has to be queued before the call below, which returns only when the box has ended. The timer
    // fires once the box runs its event loop, and the click then comes from inside it.
    QTimer::singleShot(0, [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // Other top-level widgets may exist, so only a visible message box is clicked.
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                box->button(QMessageBox::Cancel)->click();
        }
    });
    EXPECT_EQ(ktMsgBox(QStringLiteral("Go on?"), QStringLiteral("Confirm"), 289), IDCANCEL);
}

TEST(IIF, ChoosesByCondition)
{
    EXPECT_EQ(IIF(true, Variant(1), Variant("b")), Variant(1));
    EXPECT_EQ(IIF(false, Variant(1), Variant("b")), Variant("b"));
    // A null is a value like others here and is handed through as null.
    EXPECT_TRUE(IIF(false, Variant(1), Variant::null()).isNull());
}

// ---- Ktstrutils ----

TEST(StrToArray, PiecesBetweenDelimiters)
{
    // A text with n delimiters gives n + 1 pieces, empty ones included, so "a|" gives "a" and "".
    // The exception is the empty text, which gives no piece at all.
    const std::pair<const char *, QStringList> cases[] = {
        {"a|b|c", {"a", "b", "c"}},
        {"abc", {"abc"}},
        {"a||b", {"a", "", "b"}},
        {"a|", {"a", ""}},
        {"|a", {"", "a"}},
        {"", {}},
        {"账套|名称", {QStringLiteral(u"账套"), QStringLiteral(u"名称")}},
    };
    for (const auto &[text, pieces] : cases)
        EXPECT_EQ(StrToArray(QString::fromUtf8(text), QStringLiteral("|")), pieces) << text;
    EXPECT_EQ(StrToArray(QStringLiteral("a,b"), QStringLiteral(",")), QStringList({"a", "b"}));
    // A delimiter of several characters counts as one unit, and an empty delimiter leaves the text
    // whole.
    EXPECT_EQ(StrToArray(QStringLiteral("a::b"), QStringLiteral("::")), QStringList({"a", "b"}));
    EXPECT_EQ(StrToArray(QStringLiteral("a|b"), QString()), QStringList({"a|b"}));
}

TEST(isNumeric, DigitsSignsAndPoints)
{
    // Takes each printable ASCII character alone, so a sign or a point without a digit is refused
    // along with the letters.
    for (char c = 0x20; c < 0x7f; ++c)
        EXPECT_EQ(isNumeric(QString(QChar(c))), c >= '0' && c <= '9') << c;
    EXPECT_FALSE(isNumeric(QStringLiteral(u"５")));  // full-width digit
    // Accepted are one optional sign, digits and at most one point, which may come first or last
    // as long as a digit is present. Exponents, blanks and thousands separators are refused, so
    // callers must strip them beforehand.
    const std::pair<const char *, bool> cases[] = {
        {"12", true}, {"-3.5", true}, {"+.5", true}, {"7.", true}, {"0", true},
        {"", false}, {"+", false}, {"-", false}, {".", false}, {"1.2.3", false},
        {"1e3", false}, {" 1", false}, {"1 ", false}, {"1,000", false}, {"--1", false},
    };
    for (const auto &[text, numeric] : cases)
        EXPECT_EQ(isNumeric(QString::fromUtf8(text)), numeric) << text;
}
