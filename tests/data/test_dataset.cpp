// TADODataSet and TDataSource over a Recordset.

#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

#include <gtest/gtest.h>

using kt::FieldType;
using kt::Recordset;
using kt::RecordsetPtr;
using kt::TADODataSet;
using kt::Variant;

namespace {

// Counts emissions of one signal.
struct Spy {
    int n = 0;
    template<typename Obj, typename Sig>
    Spy(Obj *o, Sig sig)
    {
        // The slot takes no arguments, so signals with any parameter list fit. It captures this,
        // so a Spy has to stay at its address for as long as the sender may emit.
        QObject::connect(o, sig, [this] { ++n; });
    }
    int count() const { return n; }
};

// Four rows picked for the searches below: JG01 occurs twice and needs L_ZTBH to tell the two
// apart, jg02 is in lower case, and N_RATE holds a null and a negative value. VC_CODE is unique
// and names the rows in the checks.
RecordsetPtr subjects()
{
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
    rs->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
    rs->addField(QStringLiteral("VC_CODE"), FieldType::WString, 30);
    kt::FieldInfo hidden;
    // This field is built as a FieldInfo because it needs the Hidden attribute, which
    // FieldDefByName must later report through hiddenCol.
    hidden.name = QStringLiteral("L_ROWID");
    hidden.type = FieldType::Integer;
    hidden.attributes = kt::FieldAttr::Hidden | kt::FieldAttr::MayBeNull;
    rs->addField(hidden);
    rs->addField(QStringLiteral("N_RATE"), FieldType::Decimal, 19, 18, 6);
    rs->appendRow({"JG01", 1, "2203.01", 11, Variant::fromDecimalText(QStringLiteral("1.125"))});
    rs->appendRow({"jg02", 1, "2203.02", 12, Variant::fromDecimalText(QStringLiteral("2.5"))});
    rs->appendRow({"JG01", 2, "2203.03", 13, Variant::null()});
    rs->appendRow({"JG03", 2, "2203.04", 14, Variant::fromDecimalText(QStringLiteral("-7"))});
    return rs;
}

}  // namespace

TEST(TADODataSet, OpenRecNoAndNavigation)
{
    TADODataSet ds;
    EXPECT_FALSE(ds.Active());
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.RecNo(), 0);
    ds.setRecordset(subjects());
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    int visited = 0;
    // The usual walk: Eof turns true only when Next is called on the last record, so the body runs
    // once for each of the four.
    for (ds.First(); !ds.Eof(); ds.Next())
        ++visited;
    EXPECT_EQ(visited, 4);
    EXPECT_EQ(ds.RecNo(), 4);  // Eof stands on the last record
    // Reaching Eof did not move past record 4, so one step back gives 3 and clears the flag.
    ds.Prior();
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_FALSE(ds.Eof());
    ds.SetRecNo(2);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("vc_code"))->AsString(), QStringLiteral("2203.02"));
    EXPECT_EQ(ds.Recordset()->absolutePosition(), 2);
    // A number beyond the end is clamped to the last record.
    ds.SetRecNo(99);
    EXPECT_EQ(ds.RecNo(), 4);
    ds.First();
    // Stepping back from the first record stays there and only reports Bof.
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.RecNo(), 1);
    ds.Close();
    EXPECT_EQ(ds.RecordCount(), 0);
    // A closed set reports Eof, so a walk loop over it ends without entering its body.
    EXPECT_TRUE(ds.Eof());
}

TEST(TADODataSet, FieldsAndDefinitions)
{
    TADODataSet ds;
    ds.setRecordset(subjects());
    ASSERT_EQ(ds.FieldCount(), 5);
    EXPECT_EQ(ds.Fields().first()->FieldName(), QStringLiteral("VC_JGID"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("nope")), nullptr);
    // Field names are matched without regard to case; an unknown name gives a null pointer, as
    // checked just above, so callers have to test for it.
    kt::TField *z = ds.FieldByName(QStringLiteral("l_ztbh"));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->DataType(), FieldType::Integer);
    EXPECT_EQ(z->Value().toInt(), 1);
    EXPECT_TRUE(z->Visible());
    const kt::TFieldDef *h = ds.FieldDefByName(QStringLiteral("L_ROWID"));
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->hiddenCol());
    EXPECT_FALSE(ds.FieldDefByName(QStringLiteral("VC_JGID"))->hiddenCol());
    // Record 3 holds the null rate. Its text is empty, so only IsNull tells it from a field with
    // empty text.
    ds.SetRecNo(3);
    EXPECT_TRUE(ds.FieldByName(QStringLiteral("N_RATE"))->IsNull());
    EXPECT_EQ(ds.FieldByName(QStringLiteral("N_RATE"))->AsString(), QString());
}

TEST(TADODataSet, EnableBCDSwitch)
{
    TADODataSet ds;
    ds.setRecordset(subjects());
    kt::TField *f = ds.FieldByName(QStringLiteral("N_RATE"));
    EXPECT_EQ(f->DataType(), FieldType::Decimal);
    EXPECT_EQ(f->Value().kind(), Variant::Kind::Decimal);
    EXPECT_EQ(f->AsString(), QStringLiteral("1.125"));
    EXPECT_EQ(ds.FieldDefByName(QStringLiteral("N_RATE"))->NumericScale, 6);
    Spy layout(&ds, &TADODataSet::layoutChanged);
    // Switching the option changes the field types, so viewers get layoutChanged, and a TField
    // pointer fetched earlier must not be used again.
    ds.SetEnableBCD(false);
    EXPECT_EQ(layout.count(), 1);
    f = ds.FieldByName(QStringLiteral("N_RATE"));  // fields were rebuilt
    EXPECT_EQ(f->DataType(), FieldType::Double);
    EXPECT_EQ(f->Value().kind(), Variant::Kind::Double);
    EXPECT_DOUBLE_EQ(f->Value().toDouble(), 1.125);
    // Records count from 1 and columns from 0, so this is N_RATE of the fourth row, -7.
    EXPECT_EQ(ds.ValueAt(4, 4).kind(), Variant::Kind::Double);
    EXPECT_EQ(ds.TextAt(4, 4), QStringLiteral("-7"));
    // The recordset keeps its type; only the data set's view changes.
    EXPECT_EQ(ds.Recordset()->field(4).type, FieldType::Decimal);
}

TEST(TADODataSet, Locate)
{
    TADODataSet ds;
    ds.setRecordset(subjects());
    const QString key = QStringLiteral("VC_JGID;L_ZTBH");
    // Both fields have to match: row 1 also has JG01, but its L_ZTBH is 1, so the search goes on
    // to row 3.
    EXPECT_TRUE(ds.Locate(key, Variant::array({"JG01", 2})));
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_FALSE(ds.Locate(key, Variant::array({"jg01", 2})));  // case counts unless asked
    EXPECT_EQ(ds.RecNo(), 3);                                   // not found: the cursor stays
    // The first option ignores case and the second accepts a partial key.
    EXPECT_TRUE(ds.Locate(key, Variant::array({"jg01", 2}), {true, false}));
    // A comma separates key fields as well as a semicolon does. The text 1 matches the integer
    // column here, although Variant equality keeps text and numbers apart.
    EXPECT_TRUE(ds.Locate(QStringLiteral("VC_JGID,L_ZTBH"), Variant::array({"JG02", "1"}), {true, false}));
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_TRUE(ds.Locate(QStringLiteral("VC_CODE"), Variant("2203.04")));
    EXPECT_EQ(ds.RecNo(), 4);
    // For a single key field, an array of one value works like the bare value.
    EXPECT_TRUE(ds.Locate(QStringLiteral("VC_CODE"), Variant::array({"2203.01"})));
    EXPECT_EQ(ds.RecNo(), 1);
    // All four codes begin with 2203.0, and the first of them is taken.
    EXPECT_TRUE(ds.Locate(QStringLiteral("VC_CODE"), Variant("2203.0"), {false, true}));
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_FALSE(ds.Locate(QStringLiteral("NOPE"), Variant(1)));
    EXPECT_FALSE(ds.Locate(key, Variant("JG01")));  // two fields need two values

    // Another recordset with the fields in another order: the key list is
    // looked up again.
    {
        // The two key columns are swapped compared with subjects(). Column numbers kept from the
        // earlier Locate would compare JG01 with L_ZTBH and find nothing.
        auto other = Recordset::create();
        other->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
        other->addField(QStringLiteral("VC_JGID"), FieldType::WString);
        other->addField(QStringLiteral("X1"), FieldType::Integer);
        other->addField(QStringLiteral("X2"), FieldType::Integer);
        other->addField(QStringLiteral("X3"), FieldType::Integer);
        other->appendRow({7, "K"});
        other->appendRow({2, "JG01"});
        TADODataSet ds2;
        ds2.setRecordset(subjects());
        EXPECT_TRUE(ds2.Locate(key, Variant::array({"JG01", 2})));
        // The same data set object is used again on purpose, because only then could an old key
        // lookup survive.
        ds2.setRecordset(other);
        EXPECT_TRUE(ds2.Locate(key, Variant::array({"JG01", 2})));
        EXPECT_EQ(ds2.RecNo(), 2);
    }

    // After a sort: the record is found at its new number.
    ds.SetSort(QStringLiteral("VC_CODE DESC"));
    EXPECT_EQ(ds.Sort(), QStringLiteral("VC_CODE DESC"));
    EXPECT_TRUE(ds.Locate(key, Variant::array({"JG01", 1})));
    EXPECT_EQ(ds.RecNo(), 4);
    // After a delete: gone.
    ASSERT_TRUE(ds.Delete());
    EXPECT_FALSE(ds.Locate(key, Variant::array({"JG01", 1})));
    EXPECT_TRUE(ds.Locate(key, Variant::array({"JG01", 2})));
    // The sort still holds after the delete: 2203.04 comes first and 2203.03 second.
    EXPECT_EQ(ds.RecNo(), 2);
}

TEST(TADODataSet, DeleteBookmarksAndClones)
{
    TADODataSet ds;
    ds.setRecordset(subjects());
    ds.SetRecNo(2);
    const qint64 bm = ds.GetBookmark();
    // Moves away first, so that the return to the bookmark is a real move.
    ds.Last();
    EXPECT_TRUE(ds.GotoBookmark(bm));
    EXPECT_EQ(ds.RecNo(), 2);
    ASSERT_TRUE(ds.Delete());
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.RecNo(), 2);  // the following record
    EXPECT_EQ(ds.FieldByName(QStringLiteral("VC_CODE"))->AsString(), QStringLiteral("2203.03"));
    // The bookmark names the deleted row and not its old position, so it fails even though another
    // row now stands at 2.
    EXPECT_FALSE(ds.GotoBookmark(bm));
    EXPECT_FALSE(ds.BookmarkValid(bm));
    ds.Last();
    ASSERT_TRUE(ds.Delete());
    EXPECT_EQ(ds.RecNo(), 2);  // the new last record
    // A read-only clone bound to another data set sees the deletes and
    // refuses its own.
    TADODataSet view;
    view.setRecordset(ds.Recordset()->clone());
    EXPECT_EQ(view.RecordCount(), 2);
    EXPECT_FALSE(view.Delete());
    // The cursor lands on the following record after a delete, so two deletes from the first
    // record empty the set without a move between them.
    ds.First();
    ds.Delete();
    ds.Delete();
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Bof() && ds.Eof());
    EXPECT_FALSE(ds.Delete());
    // The clone was never told to refresh; it shares the rows and so becomes empty too.
    EXPECT_TRUE(view.IsEmpty());
}

TEST(TADODataSet, DisableControlsGivesOneNotification)
{
    TADODataSet ds;
    ds.setRecordset(subjects());
    Spy data(&ds, &TADODataSet::dataChanged);
    Spy layout(&ds, &TADODataSet::layoutChanged);
    Spy current(&ds, &TADODataSet::currentChanged);

    // Calls nest, so two EnableControls are needed before anything is emitted.
    ds.DisableControls();
    ds.DisableControls();
    ds.Next();
    ds.SetSort(QStringLiteral("L_ZTBH DESC"));
    ds.Delete();
    ds.EnableControls();
    EXPECT_EQ(data.count() + layout.count() + current.count(), 0);
    EXPECT_TRUE(ds.ControlsDisabled());
    ds.EnableControls();
    EXPECT_FALSE(ds.ControlsDisabled());
    // A move, a sort and a delete are merged into the strongest signal: dataChanged stands for the
    // move as well, so currentChanged stays at 0.
    EXPECT_EQ(data.count(), 1);
    EXPECT_EQ(layout.count(), 0);
    EXPECT_EQ(current.count(), 0);

    // Only moves: one currentChanged.
    ds.DisableControls();
    ds.First();
    ds.Next();
    ds.EnableControls();
    // Two moves inside the suspension give one signal. The data count is still the 1 from before,
    // since the spies are never reset.
    EXPECT_EQ(current.count(), 1);
    EXPECT_EQ(data.count(), 1);
    // Nothing happened: nothing emitted.
    ds.DisableControls();
    ds.EnableControls();
    // The total of 2 is one dataChanged and one currentChanged from the earlier blocks, so the
    // empty suspension added nothing.
    EXPECT_EQ(current.count() + data.count() + layout.count(), 2);
    // Outside a suspension every change is told at once.
    ds.Next();
    EXPECT_EQ(current.count(), 2);
    ds.setRecordset(subjects());
    // Replacing the recordset may bring other fields, so it is told as a layout change.
    EXPECT_EQ(layout.count(), 1);
    // An unbalanced EnableControls does not underflow.
    ds.EnableControls();
    EXPECT_FALSE(ds.ControlsDisabled());
}

TEST(TDataSource, TellsWhenTheDataSetChanges)
{
    kt::TDataSource src;
    Spy spy(&src, &kt::TDataSource::dataSetChanged);
    // The test owns the data set and deletes it itself, while the source still refers to it.
    auto *ds = new TADODataSet;
    src.SetDataSet(ds);
    EXPECT_EQ(src.DataSet(), ds);
    // Setting the same data set again is no change and emits nothing.
    src.SetDataSet(ds);
    EXPECT_EQ(spy.count(), 1);
    // Destroying the data set must make the source drop its pointer and emit once more; otherwise
    // viewers would keep a dangling pointer.
    delete ds;
    EXPECT_EQ(src.DataSet(), nullptr);
    EXPECT_EQ(spy.count(), 2);
}
