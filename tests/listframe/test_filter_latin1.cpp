// The list's filter over a text column the store keeps as Latin-1 (accents
// of U+0080..U+00FF included) and over the same column turned UTF-16 by one
// Chinese name: the records kept are those whose displayed text the
// condition matches, whichever way the store holds the cells.
#include "test_filter_support.h"

#include <gtest/gtest.h>

using namespace kt;
using namespace kt::test;

namespace {

// Both the list's refresh and the test's own expectation take their rows from make, so they start
// from the same records. The flag fixes for the frame's lifetime whether a reload includes the
// Chinese name.
class AccentList : public TBaseListFrame {
public:
    TADODataSet data;
    explicit AccentList(bool chinese) : m_chinese(chinese)
    {
        SetLookField(QStringLiteral("VC_JGID"));
        ApplyColumnSpec(FindColumn(QStringLiteral("VC_JGID"), true), QStringLiteral("Width=60;Title=代码"));
        ApplyColumnSpec(FindColumn(QStringLiteral("VC_JGMC"), true), QStringLiteral("Width=120;Title=名称"));
        dsData->SetDataSet(&data);
        SetOnRefresh([this](TADODataSet *&d) { d->setRecordset(make(m_chinese)); });
    }
    static RecordsetPtr make(bool chinese)
    {
        RecordsetPtr rs = Recordset::create();
        rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
        rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 60);
        // K1 and K3 hold a lower-case é and K5 the upper-case É with a blank on either side, so
        // case and blanks both count. K2 has no name at all. K6 takes the two ends of the accent
        // range, U+0080 and U+00FF.
        const QList<QList<Variant>> rows = {
            {"K1", QString::fromUtf16(u"Caf\u00e9 Z\u00fcrich")},
            {"K2", Variant::null()},
            {"K3", QString::fromUtf16(u"\u00e9t\u00e9")},
            {"K4", QStringLiteral("cafe")},
            {"K5", QString::fromUtf16(u" \u00c9T\u00c9 ")},
            {"K6", QString::fromUtf16(u"\u0080\u00ff\u00b5")},
        };
        for (const QList<Variant> &r : rows)
            rs->appendRow(r);
        if (chinese)
            rs->appendRow({"K7", QString::fromUtf16(u"\u4e2d\u00e9")});
        return rs;
    }
    int itemOf(const QString &field) const { return fieldItemOf(DBGridEh1, field); }

private:
    bool m_chinese;
};

}  // namespace

TEST(FilterList, LatinOneAndUtf16CellsMatchAsTheirDisplayedTexts)
{
    // U+0100 lies one past the last Latin-1 character and U+4E2D far beyond it, so neither can
    // occur in a Latin-1 cell. U+4E2D finds a record in the UTF-16 run alone, through K7.
    struct Case {
        const char16_t *op;
        const char16_t *value;
    } cases[] = {
        {u"包含", u"\u00e9"},        {u"包含", u"\u00ff"},         {u"包含", u"\u0100"},
        {u"包含", u"\u4e2d"},        {u"不包含", u"\u00e9"},       {u"包含", u"\u00e9t"},
        {u"等于", u"\u00e9t\u00e9"}, {u"开头是", u"Caf\u00e9"},    {u"结尾是", u"\u00b5"},
        {u"不等于", u"cafe"},        {u"等于", u"\u00c9T\u00c9"},
    };
    for (const bool chinese : {false, true}) {
        for (const Case &c : cases) {
            const QString op = QString::fromUtf16(c.op), value = QString::fromUtf16(c.value);
            SCOPED_TRACE(testing::Message() << (chinese ? "UTF-16 " : "Latin-1 ") << op.toStdString() << " "
                                            << value.toStdString());
            // A filter removes records from the list's data set, so each case needs a new frame; a
            // reused one would search what the case before had left.
            AccentList frame(chinese);
            frame.resize(600, 300);
            frame.RefreshData();
            frame.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
            QString code;
            runFind(frame, [&](TSelectForm *dlg) {
                pickItem(dlg->FieldBox(1), frame.itemOf(QStringLiteral("VC_JGMC")));
                pickOperator(dlg, 1, op);
                // The operator's code is read while the dialog is at hand, and the expectation
                // below then judges by the very code the filter was given.
                code = dlg->OperatorBox(1)->Value();
                typeInto(dlg->TextEdit(1), value);
            });
            // A second data set with the same rows stays unfiltered and supplies the displayed
            // texts. Record positions count from 1 and fields from 0, so field 1 is the name and
            // field 0 the id.
            TADODataSet all;
            all.setRecordset(AccentList::make(chinese));
            QStringList want;
            for (int p = 1; p <= all.RecordCount(); ++p)
                if (TBaseListFrame::MatchCondition(value, all.TextAt(p, 1), code, false))
                    want << all.TextAt(p, 0);
            QStringList got;
            for (int p = 1; p <= frame.data.RecordCount(); ++p)
                got << frame.data.TextAt(p, 0);
            EXPECT_EQ(got, want) << "code " << code.toStdString();
            // The expectation above comes from MatchCondition, so an error it shared with the
            // filter would go unnoticed. These ids are written out instead: K1 and K3 contain é,
            // K5 has É and stays out, and K7 exists in the UTF-16 run alone.
            if (value == QString::fromUtf16(u"\u00e9") && op == QString::fromUtf16(u"包含")) {
                EXPECT_EQ(got, chinese ? (QStringList{"K1", "K3", "K7"}) : (QStringList{"K1", "K3"}));
            }
        }
    }
}
