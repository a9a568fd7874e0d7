// The list frame's selection and key fields on a real data set, without a
// widget or a QApplication.

#include "libraries/ktLib/Ktobjutils.h"
#include "listframe/FrameSelection.h"
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"

#include <gtest/gtest.h>

#include <functional>

using kt::FieldType;
using kt::FrameSelection;
using kt::Recordset;
using kt::RecordsetPtr;
using kt::TADODataSet;
using kt::Variant;

namespace {

// Six subjects keyed by institution and account set; account set 3 is the
// one a predicate refuses below.
RecordsetPtr subjects(bool withoutJG02 = false)
{
    // The account sets run 1, 2, 3, 1, 2, 3, so the keys are JG01/1, JG02/2, JG03/3, JG04/1,
    // JG05/2 and JG06/3.
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
    rs->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
    rs->addField(QStringLiteral("VC_CODE"), FieldType::WString, 30);
    const char *ids[] = {"JG01", "JG02", "JG03", "JG04", "JG05", "JG06"};
    for (int i = 0; i < 6; ++i) {
        // Skipping the row inside the loop leaves the other keys as they were and only shifts the
        // record numbers: JG04/1 moves from record 4 to record 3.
        if (withoutJG02 && i == 1)
            continue;
        rs->appendRow({QString::fromLatin1(ids[i]), 1 + i % 3, QStringLiteral("2203.%1").arg(i)});
    }
    return rs;
}

// The parts stand in the order of the look field "VC_JGID,L_ZTBH". The number is made a qint64 so
// that the key has the integer kind the tests ask of selected entries.
Variant key(const char *jg, int book) { return Variant(QList<Variant>{Variant(QString::fromLatin1(jg)), Variant(qint64(book))}); }

// Writes each key as "JG02/2". It reads two elements of every entry, so it suits only keys of two
// fields.
QStringList names(const QList<Variant> &ids)
{
    QStringList out;
    for (const Variant &id : ids)
        out << id.at(0).toString() + QLatin1Char('/') + id.at(1).toString();
    return out;
}

// A veto returns true for what may be selected. This one refuses JG03/3 and JG06/3.
bool notBook3(const Variant &id) { return id.at(1).toInt() != 3; }

}  // namespace

// Commas, bars and semicolons all separate names. The stored text joins the names with ";" and
// drops outer blanks and empty names at either end.
TEST(FrameSelectionKeys, LookFieldIsNormalisedAndSplit)
{
    struct Case {
        const char *text, *lookField;
        QStringList fields;
    } cases[] = {
        {" VC_JGID,L_ZTBH ", "VC_JGID;L_ZTBH", {"VC_JGID", "L_ZTBH"}},
        {"VC_JGID,L_ZTBH,", "VC_JGID;L_ZTBH", {"VC_JGID", "L_ZTBH"}},
        {"|VC_JGID|L_ZTBH|", "VC_JGID;L_ZTBH", {"VC_JGID", "L_ZTBH"}},
        {";VC_JGID", "VC_JGID", {"VC_JGID"}},
        {"VC_CODE", "VC_CODE", {"VC_CODE"}},
    };
    for (const Case &c : cases) {
        FrameSelection sel;
        sel.setLookField(QString::fromUtf8(c.text));
        EXPECT_EQ(sel.lookField(), QString::fromUtf8(c.lookField)) << c.text;
        EXPECT_EQ(sel.lookFields(), c.fields) << c.text;
    }
    // An empty text keeps the names until a data set names the key.
    FrameSelection sel;
    sel.setLookField(QStringLiteral("VC_JGID,L_ZTBH"));
    // The text and the split names part ways here: lookField() becomes empty while lookFields()
    // still gives the two earlier names.
    sel.setLookField(QString());
    EXPECT_TRUE(sel.lookField().isEmpty());
    EXPECT_EQ(sel.lookFields(), (QStringList{"VC_JGID", "L_ZTBH"}));
}

TEST(FrameSelectionKeys, KeySourceAndNodeIDs)
{
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
    rs->addField(QStringLiteral("N_RATE"), FieldType::Decimal, 19, 18, 6);
    kt::FieldInfo hidden;
    hidden.name = QStringLiteral("L_ROWID");
    hidden.type = FieldType::Integer;
    // The Hidden attribute is what sends a key to the recordset. One such field is enough for the
    // whole key: VC_JGID alone is read through the data set, VC_JGID with L_ROWID is not.
    hidden.attributes = kt::FieldAttr::Hidden | kt::FieldAttr::MayBeNull;
    rs->addField(hidden);
    rs->appendRow({"JG01", Variant::fromDecimalText(QStringLiteral("1.125")), 11});
    rs->appendRow({"JG02", Variant::fromDecimalText(QStringLiteral("2.5")), 12});
    TADODataSet ds;
    ds.setRecordset(rs);

    struct Case {
        const char *lookField;
        bool fromRecordset;
        Variant second;  // NodeID of record 2
    } cases[] = {
        {"VC_JGID", false, Variant(QStringLiteral("JG02"))},
        {"L_ROWID", true, Variant(qint64(12))},
        {"VC_JGID,L_ROWID", true, Variant(QList<Variant>{Variant(QStringLiteral("JG02")), Variant(qint64(12))})},
    };
    for (const Case &c : cases) {
        FrameSelection sel;
        sel.setLookField(QString::fromLatin1(c.lookField));
        // The source depends on both the look field and the fields of this data set, so it is
        // decided after the two are set and before any NodeID is read.
        sel.decideKeySource(&ds);
        EXPECT_EQ(sel.keysFromRecordset(), c.fromRecordset) << c.lookField;
        EXPECT_EQ(Variant::compare(sel.nodeIDAt(&ds, 2), c.second), 0) << c.lookField;
        // currentNodeID reads the record under the cursor, so the cursor has to stand on record 2
        // before the two ways can be compared.
        ds.SetRecNo(2);
        EXPECT_EQ(Variant::compare(sel.currentNodeID(&ds), c.second), 0) << c.lookField;
        // Record 3 is one past the end, and that gives a null NodeID instead of an exception.
        EXPECT_TRUE(sel.nodeIDAt(&ds, 3).isNull()) << c.lookField;
    }
    // With a field the data set lacks, deciding the source and building a NodeID throw, but
    // nodeIDAt answers null. Callers of nodeIDAt must therefore test the result.
    FrameSelection missing;
    missing.setLookField(QStringLiteral("VC_NONE"));
    EXPECT_THROW(missing.decideKeySource(&ds), kt::EListFrameError);
    EXPECT_TRUE(missing.nodeIDAt(&ds, 1).isNull());
    EXPECT_THROW(missing.buildNodeID(&ds, nullptr), kt::EListFrameError);
}

TEST(FrameSelectionEdits, CaseTable)
{
    using Step = std::function<void(FrameSelection &, TADODataSet &)>;
    struct Case {
        const char *name;
        Step step;
        QStringList expected;
    } cases[] = {
        {"toggle adds, toggling again removes",
         [](FrameSelection &s, TADODataSet &) {
             s.toggle(key("JG01", 1));
             s.toggle(key("JG02", 2));
             // The second toggle of JG01/1 takes that entry out and leaves JG02/2 in place.
             s.toggle(key("JG01", 1));
         },
         {"JG02/2"}},
        {"select only replaces",
         [](FrameSelection &s, TADODataSet &) {
             s.toggle(key("JG01", 1));
             // The entry toggled before is dropped, so JG04/1 is left alone in the list.
             s.selectOnly(key("JG04", 1));
         },
         {"JG04/1"}},
        {"range by recordset in the data set's order",
         [](FrameSelection &s, TADODataSet &ds) { s.selectRange(&ds, 2, 5, true, notBook3); },
         {"JG05/2", "JG04/1", "JG02/2"}},
        {"range by the cursor gives the same",
         [](FrameSelection &s, TADODataSet &ds) { s.selectRange(&ds, 2, 5, false, notBook3); },
         {"JG05/2", "JG04/1", "JG02/2"}},
        {"range bounds are clipped",
         [](FrameSelection &s, TADODataSet &ds) { s.selectRange(&ds, -4, 2, true, {}); },
         {"JG06/3", "JG05/2"}},
        {"select all in load order, not sort order",
         [](FrameSelection &s, TADODataSet &ds) { s.selectAll(&ds, true, notBook3); },
         {"JG01/1", "JG02/2", "JG04/1", "JG05/2"}},
        {"select all by the cursor follows the data set",
         [](FrameSelection &s, TADODataSet &ds) { s.selectAll(&ds, false, {}); },
         {"JG06/3", "JG05/2", "JG04/1", "JG03/3", "JG02/2", "JG01/1"}},
        {"select all without a veto, keys read from the store",
         [](FrameSelection &s, TADODataSet &ds) { s.selectAll(&ds, true, {}); },
         {"JG01/1", "JG02/2", "JG03/3", "JG04/1", "JG05/2", "JG06/3"}},
        {"a range after a select-all, as a Shift+click makes it",
         [](FrameSelection &s, TADODataSet &ds) {
             s.selectAll(&ds, true, {});
             s.clear();
             // Under the descending sort, records 3 to 5 are JG04, JG03 and JG02. The toggle then
             // removes JG03.
             s.selectRange(&ds, 3, 5, true, {});
             s.toggle(key("JG03", 3));
             // A range adds to the selection without clearing it. Record 1 is JG06/3, which the
             // veto refuses, so the list stays at JG04/1 and JG02/2.
             s.selectRange(&ds, 1, 1, true, notBook3);
         },
         {"JG04/1", "JG02/2"}},
        {"toggling off in a full selection and back on goes to the end",
         [](FrameSelection &s, TADODataSet &ds) {
             s.selectAll(&ds, true, {});
             s.toggle(key("JG01", 1));
             s.toggle(key("JG04", 1));
             s.toggle(key("JG06", 3));
             // JG01 was removed from the front by the first toggle; toggled again it is appended
             // behind JG05/2 and does not get its old place back.
             s.toggle(key("JG01", 1));
         },
         {"JG02/2", "JG03/3", "JG05/2", "JG01/1"}},
        {"revalidation drops what is gone and what is refused",
         [](FrameSelection &s, TADODataSet &ds) {
             s.selectAll(&ds, true, {});
             // The selection still holds six keys from the earlier recordset. Revalidation drops
             // JG02 because it is gone and JG03 and JG06 because the veto refuses them.
             ds.setRecordset(subjects(true));
             s.revalidate(&ds, notBook3);
         },
         {"JG01/1", "JG04/1", "JG05/2"}},
        {"revalidation on a closed data set clears",
         [](FrameSelection &s, TADODataSet &ds) {
             s.selectAll(&ds, true, {});
             ds.Close();
             s.revalidate(&ds, {});
         },
         {}},
    };
    for (const Case &c : cases) {
        TADODataSet ds;
        ds.setRecordset(subjects());
        // The sort reverses the load order, so the expected lists can tell the two apart: records
        // 2 to 5 are JG05, JG04, JG03 and JG02, while select all by recordset starts at JG01.
        ds.SetSort(QStringLiteral("VC_JGID DESC"));
        ds.SetRecNo(3);
        const qint64 bookmark = ds.GetBookmark();
        // Keeping the loaded recordset lets the end of the loop recognise steps that replaced it.
        const RecordsetPtr loaded = ds.Recordset();
        FrameSelection sel;
        sel.setLookField(QStringLiteral("VC_JGID,L_ZTBH"));
        sel.decideKeySource(&ds);
        // The list exists only while the selection is on; without this call the edits in the steps
        // would be ignored.
        sel.setOn(true);
        c.step(sel, ds);
        EXPECT_EQ(names(sel.list()->Items()), c.expected) << c.name;
        EXPECT_EQ(sel.count(), c.expected.size()) << c.name;
        for (int i = 0; i < sel.count(); ++i) {
            const Variant id = sel.list()->Get(i);
            // The printed names would look alike for a number and a text, so the kinds are checked
            // apart from the expected strings.
            EXPECT_TRUE(id.isArray() && id.at(0).isText() && id.at(1).kind() == Variant::Kind::Integer)
                << c.name << ": entry " << i << " keeps the kinds of its key values";
            EXPECT_TRUE(sel.contains(id)) << c.name;
        }
        // A bookmark can be compared only while the same recordset is open, so the two
        // revalidation cases that reload or close the data set are passed over.
        if (ds.Active() && ds.Recordset() == loaded) {
            EXPECT_EQ(ds.GetBookmark(), bookmark) << c.name << ": the cursor came back";
        }
    }
}

namespace {

// Equal and of the same kinds, element by element.
bool sameValue(const Variant &a, const Variant &b)
{
    // Kinds are compared first, so an integer 2 and a double 2.0 differ here even though
    // revalidation lets them match the same record.
    if (a.kind() != b.kind())
        return false;
    if (a.isArray()) {
        if (a.count() != b.count())
            return false;
        for (int i = 0; i < a.count(); ++i)
            if (!sameValue(a.at(i), b.at(i)))
                return false;
        return true;
    }
    return a == b;
}

}  // namespace

TEST(FrameSelectionEdits, BulkKeysAreTheNodeIDsTheDataSetReads)
{
    // Select all and a range read integer and text keys straight from the
    // store and every other key through the data set; whatever the way,
    // each entry must be the NodeID the data set names the record by (its
    // kinds too), NULL keys as the data set reads them, in the order the
    // selection promises, with and without a veto, also past deleted rows
    // and over enough records to be read in slices on several threads.
    constexpr int kMany = 140000;
    auto build = [](int rows) {
        auto rs = Recordset::create();
        rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
        rs->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
        rs->addField(QStringLiteral("N_RATE"), FieldType::Decimal, 19, 18, 6);
        rs->addField(QStringLiteral("F_X"), FieldType::Double);
        for (int i = 0; i < rows; ++i) {
            // The NULL test comes first, so rows 3, 14 and 25 have no code. Otherwise row 1 gets
            // Chinese text, row 2 an accented letter and row 5 plain "J5", which mixes texts of
            // different character ranges in one column.
            const Variant code = i % 11 == 3 ? Variant::null()
                                 : i % 5 == 1 ? Variant(QStringLiteral("机构%1").arg(i))
                                 : i % 5 == 2 ? Variant(QStringLiteral("é%1").arg(i))
                                              : Variant(QStringLiteral("J%1").arg(i));
            // The integer is NULL on rows 5, 18, 31 and so on, and otherwise repeats after 50
            // rows, so an L_ZTBH value alone does not identify a record.
            rs->appendRow({code, i % 13 == 5 ? Variant::null() : Variant(qint64(i % 50)),
                           Variant::fromDecimalText(QStringLiteral("%1.125").arg(i % 7)), Variant(i % 3 + 0.5)});
        }
        return rs;
    };
    // Refuses the records whose first key value shows a 7.
    const auto refuse = [](const Variant &id) {
        // A key of one field arrives as a plain value and a longer one as an array, so both shapes
        // are handled. With L_ZTBH first, the values 7, 17, 27, 37 and 47 are refused.
        return !(id.isArray() ? id.at(0) : id).toString().contains(QLatin1Char('7'));
    };
    struct Case {
        const char *name, *lookField;
        int rows;
        bool veto, sorted, deleted;
    } cases[] = {
        {"text and integer keys", "VC_JGID,L_ZTBH", 40, false, false, false},
        {"text and integer keys, a veto", "VC_JGID,L_ZTBH", 40, true, false, false},
        {"one text key: NULL names no record", "VC_JGID", 40, false, false, false},
        {"one integer key with a veto", "L_ZTBH", 40, true, false, false},
        {"a decimal key read through the data set", "N_RATE,VC_JGID", 40, false, false, false},
        {"a double key read through the data set", "F_X", 40, true, false, false},
        {"a sorted data set with deleted rows", "VC_JGID,L_ZTBH", 60, false, true, true},
        {"many records, read in slices", "VC_JGID,L_ZTBH", kMany, false, true, true},
        {"many records with a veto", "L_ZTBH,VC_JGID", kMany, true, false, false},
    };
    for (const Case &c : cases) {
        TADODataSet ds;
        ds.setRecordset(build(c.rows));
        if (c.deleted) {
            // The last record goes first, since its number equals the row count only while nothing
            // has been deleted. For 60 rows the numbers are 60, 7, 1 and 30: the last, the first
            // and two inside.
            for (const int recNo : {c.rows, 7, 1, c.rows / 2}) {
                ds.Recordset()->setAbsolutePosition(recNo);
                ASSERT_TRUE(ds.Recordset()->deleteCurrent()) << c.name;
            }
        }
        FrameSelection sel;
        sel.setLookField(QString::fromLatin1(c.lookField));
        sel.decideKeySource(&ds);
        sel.setOn(true);
        // Select all walks the records as they were loaded (deleted rows
        // gone): the data set's own order before any sort.
        QList<Variant> loadOrder;
        for (int recNo = 1; recNo <= ds.RecordCount(); ++recNo)
            loadOrder.append(sel.nodeIDAt(&ds, recNo));
        // nodeIDAt counts records in the data set's current order, so the load order has to be
        // collected before this sort and the range further down after it.
        if (c.sorted)
            ds.SetSort(QStringLiteral("L_ZTBH DESC, VC_JGID"));
        const int n = ds.RecordCount();
        // An empty function means that there is no veto; selectAll and selectRange take it as it
        // is.
        const FrameSelection::Allowed allowed = c.veto ? FrameSelection::Allowed(refuse) : FrameSelection::Allowed();
        // Builds the list the selection should hold, one record at a time. A NULL key of a single
        // field names no record and is left out before the veto is asked.
        auto expectedOf = [&](const QList<Variant> &ids) {
            QList<Variant> out;
            for (const Variant &id : ids)
                if (!id.isEmptyOrNull() && (!allowed || allowed(id)))
                    out.append(id);
            return out;
        };
        auto expectList = [&](const QList<Variant> &expected, const char *what) {
            // Comparing the counts first keeps Get(i) within the list. A fatal failure in this
            // lambda leaves only the lambda, so the test itself goes on.
            ASSERT_EQ(sel.count(), int(expected.size())) << c.name << ", " << what;
            for (int i = 0; i < expected.size(); ++i)
                ASSERT_TRUE(sameValue(sel.list()->Get(i), expected.at(i)))
                    << c.name << ", " << what << ": entry " << i << " " << sel.list()->Get(i).toString().toStdString()
                    << " against " << expected.at(i).toString().toStdString();
        };
        sel.selectAll(&ds, true, allowed);
        expectList(expectedOf(loadOrder), "select all");
        sel.clear();
        // Cuts off both ends so that a range starting or stopping at the wrong record shows up.
        // With 40 records it runs from 40 / 5 + 1 = 9 to 40 - 40 / 7 = 35.
        const int lo = n / 5 + 1, hi = n - n / 7;
        QList<Variant> range;
        for (int recNo = lo; recNo <= hi; ++recNo)
            range.append(sel.nodeIDAt(&ds, recNo));
        sel.selectRange(&ds, lo, hi, true, allowed);
        const QList<Variant> expected = expectedOf(range);
        expectList(expected, "a range in the data set's order");
        // A key that occurs once goes with one toggle (single keys of a
        // few values repeat: a bulk add keeps what it is handed).
        if (!expected.isEmpty()) {
            const Variant middle = expected.at(expected.size() / 2);
            ASSERT_TRUE(sel.contains(middle)) << c.name;
            sel.toggle(middle);
            // One toggle removes one entry, so the count always falls by one. A key such as F_X,
            // with just three different values, is still contained through its other entries.
            EXPECT_EQ(sel.contains(middle), expected.count(middle) > 1) << c.name;
            EXPECT_EQ(sel.count(), int(expected.size()) - 1) << c.name;
        }
    }
}

TEST(FrameSelectionEdits, RevalidationLocatesAsTheDataSetDoes)
{
    // Each entry stays when the data set's case-insensitive Locate of it
    // succeeds (and the veto allows it), and the cursor ends where that walk
    // of locates, from the last entry to the first, leaves it: on the
    // record of the first entry found.
    struct Case {
        const char *name, *lookField;
        QList<Variant> selected;
        bool veto;
        QList<Variant> kept;
        int recNo;  // the data set's record afterwards
    } cases[] = {
        {"text keys match ignoring case, numbers by value", "VC_JGID,L_ZTBH",
         {key("JG09", 1), key("jg04", 1), Variant(QList<Variant>{Variant("JG05"), Variant(2.0)}), key("JG02", 2),
          key("JG06", 2), Variant("JG01")},
         false,
         {key("jg04", 1), Variant(QList<Variant>{Variant("JG05"), Variant(2.0)})},
         3},
        {"with a veto, a refused entry still moves the cursor", "VC_JGID,L_ZTBH",
         {key("JG03", 3), key("JG05", 2), key("JG01", 1)}, true, {key("JG05", 2), key("JG01", 1)}, 2},
        {"one key field: a value, or an array of one value", "VC_JGID",
         {Variant("JG06"), Variant(QList<Variant>{Variant("jg03")}), key("JG01", 1), Variant("JG02")}, false,
         {Variant("JG06"), Variant(QList<Variant>{Variant("jg03")})}, 5},
        {"nothing found: all go, the cursor stays", "VC_JGID", {Variant("JG02"), Variant("JG07")}, false, {}, 4},
    };
    for (const Case &c : cases) {
        TADODataSet ds;
        ds.setRecordset(subjects());
        FrameSelection sel;
        sel.setLookField(QString::fromLatin1(c.lookField));
        sel.decideKeySource(&ds);
        sel.setOn(true);
        // Entries go straight into the list because the cases need keys in shapes and kinds the
        // data set would not produce, such as "jg04", 2.0 or one value for two key fields.
        for (const Variant &id : c.selected)
            sel.list()->Add(id);
        ds.setRecordset(subjects(true));  // a reload without JG02
        // After the reload the records are JG01, JG03, JG04, JG05 and JG06. Starting on record 4
        // makes the last case visible, where no entry is found and the cursor must not move.
        ds.SetRecNo(4);
        // In the first case the walk finds JG05 on record 4 and then "jg04" on record 3, where it
        // ends. In the second it finishes on JG03, record 2, although the veto drops that entry.
        sel.revalidate(&ds, c.veto ? FrameSelection::Allowed(notBook3) : FrameSelection::Allowed());
        ASSERT_EQ(sel.count(), int(c.kept.size())) << c.name;
        for (int i = 0; i < c.kept.size(); ++i) {
            // A kept entry is not rewritten from its record: "jg04" keeps its small letters and
            // 2.0 stays a double.
            EXPECT_TRUE(sameValue(sel.list()->Get(i), c.kept.at(i))) << c.name << ": entry " << i;
            // Positions shift when entries are dropped, so looking up a kept key must give its new
            // index.
            EXPECT_EQ(sel.list()->IndexOf(c.kept.at(i)), i) << c.name;
        }
        EXPECT_EQ(ds.RecNo(), c.recNo) << c.name;
    }
}

TEST(FrameSelectionEdits, OffHasNoListAndIgnoresEdits)
{
    TADODataSet ds;
    ds.setRecordset(subjects());
    FrameSelection sel;
    sel.setLookField(QStringLiteral("VC_JGID,L_ZTBH"));
    EXPECT_FALSE(sel.isOn());
    sel.toggle(key("JG01", 1));
    sel.selectAll(&ds, true, {});
    // While the selection is off there is no list object at all, so code that uses list() must
    // allow for a null pointer; count() and contains() can be called either way.
    EXPECT_EQ(sel.list(), nullptr);
    EXPECT_EQ(sel.count(), 0);
    EXPECT_FALSE(sel.contains(key("JG01", 1)));
    sel.setOn(true);
    sel.setAnchor(4);
    sel.toggle(key("JG01", 1));
    EXPECT_TRUE(sel.contains(key("JG01", 1)));
    // Switching on a selection that is already on is not without effect: it resets the anchor from
    // 4 to -1 but leaves the entries.
    sel.setOn(true);
    EXPECT_EQ(sel.anchor(), -1);
    EXPECT_EQ(sel.count(), 1) << "switching on again keeps the list";
    sel.setOn(false);
    EXPECT_EQ(sel.list(), nullptr);
}

TEST(FrameSelectionGranted, CaseTable)
{
    // This predicate is given the recordset and a record number, not a NodeID as a veto is. It
    // grants every account set except 2.
    const auto book = [](const Recordset &rs, int recNo) { return rs.valueAt(recNo, rs.fieldIndex(QStringLiteral("L_ZTBH"))).toInt() != 2; };
    struct Case {
        const char *name, *lookField;
        // Zero means no limit.
        int limit;
        bool ok;
        QStringList expected;
    } cases[] = {
        {"every selected record the predicate grants, in selection order", "VC_JGID,L_ZTBH", 0, true,
         {"JG06/3", "JG01/1", "JG04/1"}},
        {"at most the limit", "VC_JGID,L_ZTBH", 2, true, {"JG06/3", "JG01/1"}},
        {"a key field the recordset lacks", "VC_JGID,L_NONE", 0, false, {}},
    };
    for (const Case &c : cases) {
        TADODataSet ds;
        ds.setRecordset(subjects());
        ds.SetRecNo(4);
        FrameSelection sel;
        sel.setLookField(QString::fromLatin1(c.lookField));
        // decideKeySource is left out on purpose of the table: it would throw for L_NONE, whereas
        // grantedKeys reports a missing key field by returning false.
        sel.setOn(true);
        // JG02/2 is refused by the predicate and JG09/1 has no record, which leaves JG06, JG01 and
        // JG04 in the order they were toggled. A limit of 2 keeps the first two of these.
        for (const Variant &id : {key("JG06", 3), key("JG02", 2), key("JG09", 1), key("JG01", 1), key("JG04", 1)})
            sel.toggle(id);
        // The leftover entry shows that the result replaces what the caller's list held. That also
        // goes for a failed call, since the case with L_NONE expects an empty list.
        QList<Variant> granted{Variant(qint64(99))};
        EXPECT_EQ(sel.grantedKeys(&ds, book, c.limit, &granted), c.ok) << c.name;
        EXPECT_EQ(names(granted), c.expected) << c.name;
        EXPECT_EQ(ds.RecNo(), 4) << c.name << ": the cursor stays";
    }
    FrameSelection off;
    off.setLookField(QStringLiteral("VC_JGID,L_ZTBH"));
    TADODataSet ds;
    ds.setRecordset(subjects());
    QList<Variant> granted;
    // A selection that is off answers false, here with an open data set and in the next call with
    // none.
    EXPECT_FALSE(off.grantedKeys(&ds, book, 0, &granted));
    EXPECT_FALSE(off.grantedKeys(nullptr, book, 0, &granted));
}
