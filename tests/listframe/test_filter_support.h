#pragma once
// Shared pieces of the filter tests: a list frame of distributors with the
// clearing-venue column L_SCLB and its value list ("无","上海","深圳" for
// 0, 1, 2), a date, an amount and a state column, and the driving of the
// filter dialog through the frame's find action without a modal loop.

#include "dialogs/Base_DlgForm.h"
#include "libraries/ktbeLib/Ktwaitform.h"
#include "listframe/BaseListFrame_Select.h"
#include "listframe/Base_ListFrame.h"
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "platform/vcl/ComCtrls.h"

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace kt::test {

struct VenueRow {
    QString id;                 // VC_JGID
    QString name;               // VC_JGMC
    int sclb = 0;               // L_SCLB (value list 0,1,2)
    std::optional<QDate> date;  // D_RQ, NULL when absent
    double amount = 0;          // EN_JE
    int state = 1;              // L_ZT (value list 11,1)
};

inline QList<VenueRow> venueRows()
{
    return {
        {QStringLiteral("J1"), QStringLiteral("上海银行"), 1, QDate(2024, 1, 5), 100.5, 1},
        {QStringLiteral("J2"), QStringLiteral("深圳证券"), 2, QDate(2024, 2, 10), 2500, 11},
        {QStringLiteral("J3"), QStringLiteral("无清算"), 0, std::nullopt, 0, 1},
        {QStringLiteral("J4"), QStringLiteral("Alpha"), 1, QDate(2024, 3, 1), 1234567.25, 11},
        {QStringLiteral("J5"), QStringLiteral("alpha"), 5, QDate(2023, 12, 31), -50, 1},
        {QStringLiteral("J6"), QStringLiteral("Beta"), 0, QDate(2024, 1, 5), 99.99, 1},
    };
}

// The item of a field in the filter dialog's field list, which offers the
// visible columns but the check-box ones in grid order; -1 when not offered.
inline int fieldItemOf(const TDBGridEh *grid, const QString &field)
{
    int item = 0;
    for (int j = 0; j < grid->Columns()->Count(); ++j) {
        TColumnEh *c = grid->Columns()->Items(j);
        if (!c->Visible() || c->Checkboxes())
            continue;
        if (c->FieldName() == field)
            return item;
        ++item;
    }
    return -1;
}

// A list as a derived list makes it: key, columns and value lists in the
// constructor, its own data set, rows served by OnRefresh.
class VenueList : public TBaseListFrame {
public:
    TADODataSet data;
    QList<VenueRow> rows = venueRows();
    int refreshes = 0;

    explicit VenueList(QWidget *owner = nullptr) : TBaseListFrame(owner)
    {
        SetLookField(QStringLiteral("VC_JGID"));
        ApplyColumnSpec(FindColumn(QStringLiteral("VC_JGID"), true), QStringLiteral("Width=60;Title=机构代码"));
        ApplyColumnSpec(FindColumn(QStringLiteral("VC_JGMC"), true), QStringLiteral("Width=120;Title=机构名称"));
        TColumnEh *venue = FindColumn(QStringLiteral("L_SCLB"), true);
        ApplyColumnSpec(venue, QStringLiteral("Width=80;Title=销售商清算点"));
        SetColumnValueList(venue, QStringLiteral("0,1,2"), QStringLiteral("无,上海,深圳"));
        ApplyColumnSpec(FindColumn(QStringLiteral("D_RQ"), true), QStringLiteral("Width=80;Title=日期"));
        ApplyColumnSpec(FindColumn(QStringLiteral("EN_JE"), true), QStringLiteral("Width=80;Title=金额"));
        TColumnEh *state = FindColumn(QStringLiteral("L_ZT"), true);
        ApplyColumnSpec(state, QStringLiteral("Width=60;Title=状态"));
        SetColumnValueList(state, QStringLiteral("11,1"), QStringLiteral("甲,乙"));
        dsData->SetDataSet(&data);
        SetOnRefresh([this](TADODataSet *&d) {
            ++refreshes;
            if (!d)
                d = &data;
            d->setRecordset(makeRecordset());
        });
    }

    RecordsetPtr makeRecordset() const
    {
        RecordsetPtr rs = Recordset::create();
        rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
        rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 60);
        rs->addField(QStringLiteral("L_SCLB"), FieldType::Integer);
        rs->addField(QStringLiteral("D_RQ"), FieldType::Date);
        rs->addField(QStringLiteral("EN_JE"), FieldType::Double);
        rs->addField(QStringLiteral("L_ZT"), FieldType::Integer);
        for (const VenueRow &r : rows)
            rs->appendRow({Variant(r.id), Variant(r.name), Variant(r.sclb),
                           r.date ? Variant::fromDateTime(daysFromDate(*r.date)) : Variant::null(), Variant(r.amount),
                           Variant(r.state)});
        return rs;
    }

    int itemOf(const QString &field) const { return fieldItemOf(DBGridEh1, field); }

    QStringList ids()
    {
        QStringList out;
        TField *f = data.FieldByName(QStringLiteral("VC_JGID"));
        for (int i = 1; i <= data.RecordCount(); ++i)
            out << data.TextAt(i, f->Index());
        return out;
    }
};

// Picks an item of a list-only combo box as the user does: focus, Home,
// then Down until the item is reached.
inline void pickItem(TktComboBoxValue *box, int item)
{
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = box->currentIndex(); i < item; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(box->currentIndex(), item);
}

inline void pickOperator(TSelectForm *dlg, int row, const QString &caption)
{
    TktComboBoxValue *tj = dlg->OperatorBox(row);
    ASSERT_NE(tj, nullptr);
    const int item = tj->findText(caption);
    ASSERT_GE(item, 0) << qPrintable(caption);
    pickItem(tj, item);
}

inline void typeInto(QWidget *edit, const QString &text)
{
    ASSERT_TRUE(edit->isVisible());
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    // Key events carry the characters as their text; characters beyond
    // ASCII have no key code of their own.
    for (const QChar ch : text) {
        if (ch.unicode() < 128)
            QTest::keyClick(edit, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Runs the frame's find action; the script fills the shown dialog, which
// is then closed with OK (or Cancel). Answers whether a dialog was shown.
inline bool runFind(TBaseListFrame &frame, const std::function<void(TSelectForm *)> &script, bool ok = true)
{
    bool shown = false;
    ScopedModalRunner runner([&](TBaseDialogForm *form) {
        auto *dlg = qobject_cast<TSelectForm *>(form);
        EXPECT_NE(dlg, nullptr);
        form->show();
        QApplication::setActiveWindow(form);
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
        shown = true;
        if (dlg && script)
            script(dlg);
        QTest::mouseClick(ok ? form->BBtnOK : form->BBtnCancel, Qt::LeftButton);
        return form->result();
    });
    frame.acFind->Execute();
    return shown;
}

// Records the wait form's text when it is shown, whenever it is painted,
// and when it is hidden (the last text it showed), dropping repeats. The
// offscreen platform may not paint a window shown a moment ago, so showing
// and hiding are what tell the texts apart there.
class WaitFormTexts : public QObject {
public:
    QStringList texts;
    int shows = 0;
    int hides = 0;
    int paints = 0;
    WaitFormTexts() { qApp->installEventFilter(this); }
    ~WaitFormTexts() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        const bool form = o->objectName() == QLatin1String("ktWaitForm");
        const bool label = o->objectName() == QLatin1String("lblWaitText");
        if (!form && !label)
            return false;
        const QEvent::Type t = e->type();
        if (form && t == QEvent::Show)
            ++shows;
        if (form && t == QEvent::Hide)
            ++hides;
        if (label && t == QEvent::Paint)
            ++paints;
        if ((form && (t == QEvent::Show || t == QEvent::Hide)) || (label && t == QEvent::Paint)) {
            auto *l = label ? static_cast<QLabel *>(o) : o->findChild<QLabel *>(QStringLiteral("lblWaitText"));
            if (l && (texts.isEmpty() || texts.last() != l->text()))
                texts.append(l->text());
        }
        return false;
    }
};

}  // namespace kt::test
