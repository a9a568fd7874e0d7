// The review switches: the columns "state", VC_LLR and VC_FHR with their
// value lists (user names from the host's dictionary "用户列表"), their
// places, the frozen-column count, the actions shown per mode set, and the
// one-way switch-off by an empty mode set.
#include "ListFrameTestSupport.h"

#include "libraries/ktbeLib/KtLibUtils.h"

#include <QApplication>
#include <QFile>

#include <gtest/gtest.h>

using namespace kt;
using namespace kt::test;

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Modes = TBaseListFrame::TVerifyModes;
constexpr auto vmUndo = TBaseListFrame::vmUndo;
constexpr auto vmUnVerify = TBaseListFrame::vmUnVerify;

// Distributor rows with the review fields.
RecordsetPtr reviewRows()
{
    // Row i holds state i and takes its two users from the array at i % 3 and (i + 1) % 3. Record
    // numbers start at 1, so record 3 is i = 2 with VC_LLR "u9" and VC_FHR "u1".
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
    rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 60);
    rs->addField(QStringLiteral("state"), FieldType::Integer);
    rs->addField(QStringLiteral("VC_LLR"), FieldType::WString, 20);
    rs->addField(QStringLiteral("VC_FHR"), FieldType::WString, 20);
    const char *users[] = {"u1", "u2", "u9"};
    for (int i = 0; i < 6; ++i)
        rs->appendRow({Variant(QStringLiteral("J%1").arg(i)), Variant(QStringLiteral("N%1").arg(i)), Variant(i),
                       Variant(QString::fromLatin1(users[i % 3])), Variant(QString::fromLatin1(users[(i + 1) % 3]))});
    return rs;
}

class Review : public testing::Test {
protected:
    void SetUp() override
    {
        const QString lib = QStringLiteral(KT_BINARY_DIR "/testlibs/full");
        // A fatal failure here makes gtest skip the test body, so a missing library is reported
        // once instead of as a series of misleading mismatches.
        ASSERT_TRUE(QFile::exists(lib + "/libktCommon.so")) << "host library stand-in not built";
        setLibrarySearchPath({lib}, LibrarySearch::OnlyThesePaths);
        frame.dsData->SetDataSet(&ds);
        frame.SetLookField(QStringLiteral("VC_JGID"));
        // Each refresh hands the dataset a freshly built recordset, so no test sees rows changed
        // by an earlier one.
        frame.SetOnRefresh([this](TADODataSet *&d) { d->setRecordset(reviewRows()); });
        // Only the key and the name as the list's own columns.
        frame.ApplyColumnSpec(frame.FindColumn(QStringLiteral("VC_JGID"), true), QStringLiteral("Width=60"));
        frame.ApplyColumnSpec(frame.FindColumn(QStringLiteral("VC_JGMC"), true), QStringLiteral("Width=80"));
        frame.RefreshData();
    }
    // The search path is set outside the frame and would outlast this test, so it is reset here.
    void TearDown() override { setLibrarySearchPath({}); }

    // Passing false looks the column up without creating it. The result is null when the column is
    // absent, which the tests use to prove removal.
    TColumnEh *column(const char *field) { return frame.FindColumn(QString::fromLatin1(field), false); }
    // Dereferences the column unchecked, so call it only for a column known to exist. recNo counts
    // from 1.
    QString shown(const char *field, int recNo) { return column(field)->DisplayText(recNo); }

public:
    // Public because the PrintTo overload outside the class names this type.
    struct Visible {
        bool verify, undo, unverify;
        bool operator==(const Visible &) const = default;
    };

protected:
    Visible actions() { return {frame.acVerify->Visible(), frame.acUndo->Visible(), frame.acUnVerify->Visible()}; }

    // Declared before the frame so that it is destroyed after it: the frame's data source points
    // at this dataset.
    TADODataSet ds;
    TBaseListFrame frame;
};

// Must stay in the namespace that encloses Review, since gtest finds it by argument-dependent
// lookup.
void PrintTo(const Review::Visible &v, std::ostream *os)
{
    *os << "{verify " << v.verify << ", undo " << v.undo << ", unverify " << v.unverify << "}";
}

}  // namespace

TEST_F(Review, SwitchingOnAddsTheThreeColumnsWithTheirTexts)
{
    TDBGridEh *g = frame.DBGridEh1;
    // A non-zero start shows that switching on adds one to the frozen count (1 becomes 2) and
    // switching off takes it away again.
    g->SetFrozenCols(1);
    frame.SetVerifyEnabled(true);
    EXPECT_TRUE(frame.VerifyEnabled());
    TColumnEh *state = column("state");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->Index(), 0);
    EXPECT_EQ(state->Title()->Caption(), QStringLiteral("状态"));
    EXPECT_EQ(state->Width(), 30);
    EXPECT_EQ(state->Alignment(), Qt::AlignHCenter);
    const char *texts[] = {"未复核", "复核", "新增", "修改", "删除", "作废"};
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ(shown("state", s + 1), QString::fromUtf8(texts[s])) << s;

    for (const char *f : {"VC_LLR", "VC_FHR"}) {
        SCOPED_TRACE(f);
        ASSERT_NE(column(f), nullptr);
        EXPECT_EQ(column(f)->Width(), 60);
        EXPECT_EQ(column(f)->KeyList().lines(), QStringList({"u1", "u2"}));
        EXPECT_EQ(column(f)->PickList().lines(), QStringList({"张三", "李四"}));  // no code prefix
    }
    EXPECT_EQ(column("VC_LLR")->Title()->Caption(), QStringLiteral("修改人"));
    EXPECT_EQ(column("VC_FHR")->Title()->Caption(), QStringLiteral("复核人"));
    // The order is now state 0, VC_JGID 1, VC_JGMC 2, then the two user columns.
    EXPECT_EQ(column("VC_LLR")->Index(), 3);  // appended after the list's own columns
    EXPECT_EQ(column("VC_FHR")->Index(), 4);
    EXPECT_EQ(shown("VC_LLR", 1), QStringLiteral("张三"));
    EXPECT_EQ(shown("VC_FHR", 1), QStringLiteral("李四"));
    EXPECT_EQ(shown("VC_LLR", 3), QStringLiteral("u9"));  // not in the dictionary: as it is
    EXPECT_EQ(g->FrozenCols(), 2);
    // No modes were set, so this is the default set, vmUnVerify alone: undo stays hidden while
    // verify shows.
    EXPECT_EQ(actions(), (Visible{true, false, true}));

    frame.SetVerifyEnabled(false);
    for (const char *f : {"state", "VC_LLR", "VC_FHR"})
        EXPECT_EQ(column(f), nullptr) << f;
    EXPECT_EQ(g->FrozenCols(), 1);
    EXPECT_EQ(actions(), (Visible{false, false, false}));
    EXPECT_EQ(g->Columns()->Count(), 2);
}

TEST_F(Review, TheStateColumnFollowsTheSelectOrSerialColumn)
{
    struct Case {
        const char *what;
        bool serial, multi;
        int stateIndex;
    } cases[] = {
        {"alone", false, false, 0},
        {"after the serial number", true, false, 1},
        {"after the check box", false, true, 1},
        {"after serial number and check box", true, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The expected index equals the number of leading columns switched on: with both serial
        // number and check box, state lands at 0 + 1 + 1 = 2.
        frame.SetbShowSerialNO(c.serial);
        frame.SetMultiSelect(c.multi);
        frame.SetVerifyEnabled(true);
        EXPECT_EQ(column("state")->Index(), c.stateIndex);
        // Everything is undone before the next case, because all cases share one frame.
        frame.SetVerifyEnabled(false);
        frame.SetMultiSelect(false);
        frame.SetbShowSerialNO(false);
    }
}

TEST_F(Review, ModeTable)
{
    struct Case {
        const char *what;
        Modes modes;
        Visible expected;
    } cases[] = {
        {"withdraw only", Modes(vmUndo), {true, true, false}},
        {"both", vmUndo | vmUnVerify, {true, true, true}},
        {"cancel review only", Modes(vmUnVerify), {true, false, true}},
    };
    // Has to come before the loop, as SetVerifyModes has no effect while review is off.
    frame.SetVerifyEnabled(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The new set replaces the old one: the last case follows "both" and still expects undo
        // hidden.
        frame.SetVerifyModes(c.modes);
        EXPECT_EQ(frame.VerifyModes(), c.modes);
        EXPECT_EQ(actions(), c.expected);
        // The menu items follow their actions.
        EXPECT_EQ(frame.NacUndo->isVisible(), c.expected.undo);
        EXPECT_EQ(frame.NacUnVerify->isVisible(), c.expected.unverify);
        // Switching off and on keeps the modes.
        frame.SetVerifyEnabled(false);
        EXPECT_EQ(actions(), (Visible{false, false, false}));
        frame.SetVerifyEnabled(true);
        EXPECT_EQ(actions(), c.expected);
    }
    // The review actions stay disabled: the owner enables them.
    EXPECT_FALSE(frame.acVerify->Enabled());
    EXPECT_FALSE(frame.acUndo->Enabled());
}

TEST_F(Review, ModesChangeOnlyWhileReviewIsOnAndAnEmptySetSwitchesOffForGood)
{
    // Off: the modes are not kept.
    frame.SetVerifyModes(vmUndo | vmUnVerify);
    // What remains is the default set, not the two modes just passed.
    EXPECT_EQ(frame.VerifyModes(), Modes(vmUnVerify));
    TDBGridEh *g = frame.DBGridEh1;
    // Baselines taken before switching on, to show that the empty set restores the layout
    // completely.
    const int frozen = g->FrozenCols();
    const int columns = g->Columns()->Count();
    frame.SetVerifyEnabled(true);
    frame.SetVerifyModes(Modes());
    EXPECT_FALSE(frame.VerifyEnabled());
    // The empty set is kept, and it is what makes the later SetVerifyEnabled(true) calls do
    // nothing.
    EXPECT_EQ(frame.VerifyModes(), Modes());
    EXPECT_EQ(column("state"), nullptr);
    EXPECT_EQ(g->FrozenCols(), frozen);
    EXPECT_EQ(g->Columns()->Count(), columns);
    EXPECT_EQ(actions(), (Visible{false, false, false}));
    // On again changes nothing, and the modes cannot be changed while off.
    frame.SetVerifyEnabled(true);
    EXPECT_FALSE(frame.VerifyEnabled());
    EXPECT_EQ(g->FrozenCols(), frozen);
    EXPECT_EQ(g->Columns()->Count(), columns);
    // Dropped because review is off, so the set stays empty and the frame has no way back to
    // review through these two calls.
    frame.SetVerifyModes(Modes(vmUndo));
    frame.SetVerifyEnabled(true);
    EXPECT_FALSE(frame.VerifyEnabled());
    EXPECT_EQ(actions(), (Visible{false, false, false}));
}

TEST_F(Review, WithoutTheHostLibraryTheUserColumnsShowTheCodes)
{
    // Replaces the path from SetUp before review is switched on. The empty key list below shows
    // that the user names are fetched at switch-on, not when the frame is built.
    setLibrarySearchPath({QStringLiteral(KT_BINARY_DIR "/testlibs/none")}, LibrarySearch::OnlyThesePaths);
    frame.SetVerifyEnabled(true);
    ASSERT_NE(column("VC_LLR"), nullptr);
    EXPECT_EQ(column("VC_LLR")->KeyList().Count(), 0);
    EXPECT_EQ(shown("VC_LLR", 1), QStringLiteral("u1"));
    // The state texts do not depend on the host library: record 2 holds state 1 and still shows
    // its text.
    EXPECT_EQ(shown("state", 2), QStringLiteral("复核"));
}
