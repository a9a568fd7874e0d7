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
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
    rs->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
    rs->addField(QStringLiteral("VC_CODE"), FieldType::WString, 30);
    const char *ids[] = {"JG01", "JG02", "JG03", "JG04", "JG05", "JG06"};
    for (int i = 0; i < 6; ++i) {
        if (withoutJG02 && i == 1)
            continue;
        rs->appendRow({QString::fromLatin1(ids[i]), 1 + i % 3, QStringLiteral("2203.%1").arg(i)});
    }
    return rs;
}

Variant key(const char *jg, int book) { return Variant(QList<Variant>{Variant(QString::fromLatin1(jg)), Variant(qint64(book))}); }

QStringList names(const QList<Variant> &ids)
{
    QStringList out;
    for (const Variant &id : ids)
        out << id.at(0).toString() + QLatin1Char('/') + id.at(1).toString();
    return out;
}

bool notBook3(const Variant &id) { return id.at(1).toInt() != 3; }

}  // namespace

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
        sel.decideKeySource(&ds);
        EXPECT_EQ(sel.keysFromRecordset(), c.fromRecordset) << c.lookField;
        EXPECT_EQ(Variant::compare(sel.nodeIDAt(&ds, 2), c.second), 0) << c.lookField;
        ds.SetRecNo(2);
        EXPECT_EQ(Variant::compare(sel.currentNodeID(&ds), c.second), 0) << c.lookField;
        EXPECT_TRUE(sel.nodeIDAt(&ds, 3).isNull()) << c.lookField;
    }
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
             s.toggle(key("JG01", 1));
         },
         {"JG02/2"}},
        {"select only replaces",
         [](FrameSelection &s, TADODataSet &) {
             s.toggle(key("JG01", 1));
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
        {"revalidation drops what is gone and what is refused",
         [](FrameSelection &s, TADODataSet &ds) {
             s.selectAll(&ds, true, {});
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
        ds.SetSort(QStringLiteral("VC_JGID DESC"));
        ds.SetRecNo(3);
        const qint64 bookmark = ds.GetBookmark();
        const RecordsetPtr loaded = ds.Recordset();
        FrameSelection sel;
        sel.setLookField(QStringLiteral("VC_JGID,L_ZTBH"));
        sel.decideKeySource(&ds);
        sel.setOn(true);
        c.step(sel, ds);
        EXPECT_EQ(names(sel.list()->Items()), c.expected) << c.name;
        EXPECT_EQ(sel.count(), c.expected.size()) << c.name;
        if (ds.Active() && ds.Recordset() == loaded) {
            EXPECT_EQ(ds.GetBookmark(), bookmark) << c.name << ": the cursor came back";
        }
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
    EXPECT_EQ(sel.list(), nullptr);
    EXPECT_EQ(sel.count(), 0);
    EXPECT_FALSE(sel.contains(key("JG01", 1)));
    sel.setOn(true);
    sel.setAnchor(4);
    sel.toggle(key("JG01", 1));
    EXPECT_TRUE(sel.contains(key("JG01", 1)));
    sel.setOn(true);
    EXPECT_EQ(sel.anchor(), -1);
    EXPECT_EQ(sel.count(), 1) << "switching on again keeps the list";
    sel.setOn(false);
    EXPECT_EQ(sel.list(), nullptr);
}

TEST(FrameSelectionGranted, CaseTable)
{
    const auto book = [](const Recordset &rs, int recNo) { return rs.valueAt(recNo, rs.fieldIndex(QStringLiteral("L_ZTBH"))).toInt() != 2; };
    struct Case {
        const char *name, *lookField;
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
        sel.setOn(true);
        for (const Variant &id : {key("JG06", 3), key("JG02", 2), key("JG09", 1), key("JG01", 1), key("JG04", 1)})
            sel.toggle(id);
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
    EXPECT_FALSE(off.grantedKeys(&ds, book, 0, &granted));
    EXPECT_FALSE(off.grantedKeys(nullptr, book, 0, &granted));
}
