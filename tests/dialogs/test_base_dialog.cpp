// The base dialog: header and footer, tab order, read-only modes, the
// required-field check and the loading of a record into controls.
#include "dialogs/Base_DlgForm.h"
#include "libraries/ktLib/Ktcalendar.h"
#include "libraries/ktLib/Ktcombo.h"
#include "libraries/ktLib/Ktctrls.h"
#include "libraries/ktLib/Ktlocale.h"
#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/KtLibUtils.h"
#include "platform/data/Recordset.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/CurrEdit.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "shell/ApplicationHandle.h"
#include "shell/GlobalMemory.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontInfo>
#include <QMainWindow>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include <sys/mman.h>
#include <unistd.h>

using namespace kt;

namespace {

// A base dialog that tests fill with their own controls on the form.
struct Dialog {
    // Declared first and so destroyed last. As the Qt parent it deletes the controls made by add
    // and label, so tests hold plain pointers to them.
    std::unique_ptr<TBaseDialogForm> form{new TBaseDialogForm};
    RecordingMsgBoxPresenter boxes;
    // Points to boxes, so it has to stay below that member: it is then destroyed first, while
    // boxes still exists.
    ScopedMsgBoxPresenter scope{&boxes};

    // Creates a control of class T at a place relative to its parent. Children stand in creation
    // order in Qt, and some tests rely on that, so the order of add calls can matter.
    template <class T>
    T *add(const char *name, int left, int top, int width = 120, int height = 21, QWidget *parent = nullptr)
    {
        auto *w = new T(parent ? parent : form.get());
        w->setObjectName(QString::fromLatin1(name));
        w->SetBounds(left, top, width, height);
        return w;
    }
    // Only the position is set; the size is left to the label. The caption is what CheckRequired
    // quotes in its message when this label names a control.
    TLabel *label(const QString &caption, int left, int top, QWidget *parent = nullptr)
    {
        auto *l = new TLabel(caption, parent ? parent : form.get());
        l->SetLeft(left);
        l->SetTop(top);
        return l;
    }
};

// A whole day number without a time of day, the form that Variant::fromDateTime and the pickers'
// SetDateTime take.
double days(int y, int m, int d)
{
    return daysFromDate(QDate(y, m, d));
}

}  // namespace

// ---- components, creation, showing -----------------------------------------

TEST(BaseDialog, ComponentsAndFormSettings)
{
    // The plain constructor is used, without Create or ensureCreated, so the values below have to
    // be in place before FormCreate has run.
    TBaseDialogForm f;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("BaseDialogForm"));
    EXPECT_EQ(f.width(), 429);
    EXPECT_EQ(f.height(), 322);
    EXPECT_EQ(f.font().pixelSize(), 12);
    for (const char *name : {"PanelFoot", "BBtnOK", "BBtnCancel", "PanelHead", "ImageTool", "LabelTitle",
                             "LabelDesc", "imgbg", "Bevel1", "Bevel2", "lblSubTitleBottomLine"})
        EXPECT_NE(f.findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;

    EXPECT_EQ(f.PanelFoot->Height(), 41);
    // 322 - 41 = 281: the footer ends exactly at the lower edge of the form.
    EXPECT_EQ(f.PanelFoot->Top(), 322 - 41);
    EXPECT_EQ(f.PanelFoot->BevelOuter(), bvNone);
    EXPECT_EQ(f.PanelHead->Top(), 0);
    EXPECT_EQ(f.PanelHead->Height(), 25);
    EXPECT_EQ(f.BBtnOK->parentWidget(), f.PanelFoot);
    // Button places are relative to PanelFoot. OK ends at 222 + 85 = 307, 19 pixels before Cancel,
    // and Cancel ends at 411, 18 pixels before the form's right edge at 429.
    EXPECT_EQ(f.BBtnOK->geometry(), QRect(222, 8, 85, 25));
    EXPECT_EQ(f.BBtnCancel->geometry(), QRect(326, 8, 85, 25));
    EXPECT_EQ(f.BBtnOK->Caption(), QStringLiteral("确定"));
    EXPECT_EQ(f.BBtnCancel->Caption(), QStringLiteral("取消"));
    // Without a modal result a click on OK does not end the dialog by itself, whereas Cancel
    // carries mrCancel and does.
    EXPECT_EQ(f.BBtnOK->ModalResult(), mrNone);
    EXPECT_EQ(f.BBtnCancel->ModalResult(), mrCancel);
    EXPECT_TRUE(f.BBtnCancel->Cancel());
    EXPECT_EQ(f.BBtnOK->Anchors(), akTop | akRight);
    EXPECT_TRUE(f.LabelTitle->font().bold());
    EXPECT_EQ(f.LabelDesc->Left(), 56);
    EXPECT_EQ(f.LabelDesc->Top(), 6);
    EXPECT_EQ(f.lblSubTitleBottomLine->Height(), 1);
    // Row 24 is the last row of the 25 pixel high header.
    EXPECT_EQ(f.lblSubTitleBottomLine->Top(), 24);
    EXPECT_EQ(f.lblSubTitleBottomLine->Color(), clMedGray());
    EXPECT_TRUE(f.Bevel1->isHidden());
    EXPECT_TRUE(f.Bevel2->isHidden());
}

TEST(BaseDialog, GlyphsAreTickAndCrossWithDisabledImages)
{
    TBaseDialogForm f;
    // Two glyphs lie side by side in one bitmap, each 18 by 18, hence the 36 by 18 below: the
    // normal image from x = 0, the disabled one from x = 18.
    ASSERT_EQ(f.BBtnOK->NumGlyphs(), 2);
    ASSERT_EQ(f.BBtnCancel->NumGlyphs(), 2);
    const QImage ok = f.BBtnOK->Glyph().toImage();
    const QImage cancel = f.BBtnCancel->Glyph().toImage();
    ASSERT_EQ(ok.size(), QSize(36, 18));
    ASSERT_EQ(cancel.size(), QSize(36, 18));
    // Olive is the see-through colour (bottom-left pixel).
    EXPECT_EQ(QColor(ok.pixel(0, 17)), clOlive());
    EXPECT_EQ(QColor(cancel.pixel(0, 17)), clOlive());
    // Counts the pixels in one 18 pixel wide half, starting at x0, that satisfy pred; the bool
    // result is added as 0 or 1.
    auto count = [](const QImage &img, int x0, auto pred) {
        int n = 0;
        for (int y = 0; y < 18; ++y)
            for (int x = x0; x < x0 + 18; ++x)
                n += pred(QColor(img.pixel(x, y)));
        return n;
    };
    // The other two channels must be exactly 0. Olive is (128, 128, 0), so the see-through
    // background counts neither as green here nor as red below.
    auto green = [](QColor c) { return c.green() >= 128 && c.red() == 0 && c.blue() == 0; };
    auto red = [](QColor c) { return c.red() >= 128 && c.green() == 0 && c.blue() == 0; };
    auto grey = [](QColor c) { return c == QColor(128, 128, 128); };
    EXPECT_GT(count(ok, 0, green), 15);
    EXPECT_EQ(count(ok, 0, red), 0);
    EXPECT_GT(count(cancel, 0, red), 15);
    EXPECT_EQ(count(cancel, 0, green), 0);
    // The disabled images are grey.
    EXPECT_GT(count(ok, 18, grey), 15);
    // The disabled tick must not keep any pixel of its normal colour.
    EXPECT_EQ(count(ok, 18, green), 0);
    EXPECT_GT(count(cancel, 18, grey), 15);
}

TEST(BaseDialog, FormCreateLoadsTheHeaderPictureAndFormShowHidesIt)
{
    // Create also runs FormCreate, unlike the bare constructor, and the caller owns the form it
    // returns.
    std::unique_ptr<TBaseDialogForm> f(TBaseDialogForm::Create<TBaseDialogForm>());
    ASSERT_TRUE(f->created());
    ASSERT_TRUE(f->ImageTool->HasPicture());
    EXPECT_EQ(f->ImageTool->Picture().size(), QSize(48, 47));
    // The picture is 48 by 47 but the control is 32 by 40, so what is seen depends on Stretch
    // being on.
    EXPECT_EQ(f->ImageTool->geometry(), QRect(10, 3, 32, 40));
    EXPECT_TRUE(f->ImageTool->Stretch());
    EXPECT_TRUE(f->ImageTool->Transparent());
    // The header background travels with the module, unused by its code.
    EXPECT_EQ(QPixmap(QStringLiteral(":/dialogs/MAP_TOOLBG")).size(), QSize(537, 130));

    // These are switched on first, so that finding them hidden after show() proves that showing
    // the form hid them and not that they started out hidden.
    f->LabelTitle->SetVisible(true);
    f->ImageTool->SetVisible(true);
    f->Bevel1->SetVisible(true);
    f->Bevel2->SetVisible(true);
    f->show();
    // isHidden() tells whether the control itself was hidden, whatever the state of its parents.
    EXPECT_TRUE(f->LabelTitle->isHidden());
    EXPECT_TRUE(f->ImageTool->isHidden());
    EXPECT_TRUE(f->Bevel1->isHidden());
    EXPECT_TRUE(f->Bevel2->isHidden());
    EXPECT_FALSE(f->LabelDesc->isHidden());
    f->LabelDesc->SetCaption(QStringLiteral("基础对话框的说明"));
    // Saving is part of the check, so the temp directory must be writable. A picture from an
    // earlier run is overwritten.
    EXPECT_TRUE(f->grab().save(QDir::temp().filePath(QStringLiteral("base_dialog.png"))));
}

TEST(BaseDialog, FormCreateKeepsAPictureGivenBefore)
{
    // Between the constructor and ensureCreated there is room to set a picture. FormCreate must
    // then leave both the picture and its bounds alone, instead of loading the default one of 48
    // by 47.
    TBaseDialogForm f;
    QPixmap own(5, 5);
    own.fill(Qt::blue);
    f.ImageTool->SetPicture(own);
    f.ImageTool->SetBounds(1, 2, 3, 4);
    f.ensureCreated();
    EXPECT_EQ(f.ImageTool->Picture().size(), QSize(5, 5));
    EXPECT_EQ(f.ImageTool->geometry(), QRect(1, 2, 3, 4));
}

TEST(BaseDialog, CancelAndEscapeEndWithCancelResult)
{
    Dialog d;
    int seen = -1;
    // The runner takes the place of the modal loop: ShowModal hands it the form, and the value it
    // returns becomes the result of ShowModal. Without it the test would wait for a user.
    ScopedModalRunner runner([&](TBaseDialogForm *f) {
        f->show();
        QTest::mouseClick(f->BBtnCancel, Qt::LeftButton);
        // -2 means the click left the dialog open; a remaining -1 would mean that the runner was
        // not called.
        seen = f->isVisible() ? -2 : f->result();
        return f->result();
    });
    EXPECT_EQ(d.form->ShowModal(), mrCancel);
    EXPECT_EQ(seen, mrCancel);
}

// ---- tab order ----------------------------------------------------------

TEST(BaseDialog, SortTabOrderFollowsRowsThenColumnsAndLeavesPanelsAlone)
{
    Dialog d;
    // Created in scrambled order; equal Top values are ordered by Left.
    auto *c = d.add<TEdit>("c", 200, 100);
    auto *a = d.add<TEdit>("a", 10, 40);
    // Takes part in the form's order as one control, by its own Top of 160; its children are
    // looked at separately below.
    auto *inner = d.add<TPanel>("inner", 10, 160, 300, 40);
    auto *b = d.add<TEdit>("b", 150, 40);
    // Made before p1 but placed to the right of it in the same row, so sorting inside the panel
    // would swap the two and be noticed.
    auto *p2 = d.add<TEdit>("p2", 150, 5, 100, 21, inner);
    auto *p1 = d.add<TEdit>("p1", 5, 5, 100, 21, inner);
    auto *lbl = d.label(QStringLiteral("x"), 0, 0);
    // The controls have to be on the form before this call, which puts them in order.
    d.form->ensureCreated();

    const QList<QWidget *> order = tabList(d.form.get());
    // By Top: the header at 0, a and b at 40, c at 100, inner at 160, the footer at 281. Within
    // the row at 40, a comes first because 10 is less than 150.
    const QList<QWidget *> expected = {d.form->PanelHead, a, b, c, inner, d.form->PanelFoot};
    EXPECT_EQ(order, expected);
    // The header takes place 0, so the first edit has place 1.
    EXPECT_EQ(tabOrder(a), 1);
    // A label cannot take the focus and has no place in the order; -1 says so.
    EXPECT_EQ(tabOrder(lbl), -1);
    // Inside the panel the creation order stands.
    EXPECT_EQ(tabList(inner), (QList<QWidget *>{p2, p1}));
}

TEST(BaseDialog, CompareControlPos)
{
    Dialog d;
    auto *a = d.add<TEdit>("a", 10, 40);
    auto *b = d.add<TEdit>("b", 150, 40);
    auto *c = d.add<TEdit>("c", 5, 70);
    // A control compared with itself, or with a null on either side, counts as equal; the null
    // must not be followed.
    EXPECT_EQ(CompareControlPos(a, a), 0);
    EXPECT_EQ(CompareControlPos(a, nullptr), 0);
    EXPECT_EQ(CompareControlPos(nullptr, b), 0);
    // With equal Top values the difference of the Left values decides, here -140.
    EXPECT_EQ(CompareControlPos(a, b), 10 - 150);
    // Rows go before columns: c lies further left than a (5 against 10), yet the result is +30
    // because its row is lower.
    EXPECT_EQ(CompareControlPos(c, a), 70 - 40);
    EXPECT_EQ(CompareControlPos(b, c), 40 - 70);
}

// ---- read-only modes ----------------------------------------------------

TEST(BaseDialog, SetControlReadOnlyByKind)
{
    Dialog d;
    auto *edit = d.add<TEdit>("edit", 10, 40);
    auto *combo = d.add<TktComboBoxValue>("combo", 10, 70);
    auto *panel = d.add<TPanel>("panel", 10, 100, 100, 30);
    auto *button = d.add<TButton>("button", 10, 140, 80, 25);
    auto *speed = d.add<TSpeedButton>("speed", 100, 140, 25, 25);
    // Remembered before the change, as the panel is expected to keep whatever colour it had.
    const QColor panelColor = panel->Color();

    for (QWidget *w : {static_cast<QWidget *>(edit), static_cast<QWidget *>(combo), static_cast<QWidget *>(panel),
                       static_cast<QWidget *>(button), static_cast<QWidget *>(speed)})
        d.form->SetControlReadOnly(w, true);
    EXPECT_TRUE(edit->ReadOnly());
    // Read-only controls also drop out of the tab sequence, so Tab passes them by.
    EXPECT_FALSE(tabStop(edit));
    EXPECT_EQ(edit->Color(), QColor(240, 240, 240));
    EXPECT_TRUE(combo->ReadOnly());
    EXPECT_EQ(combo->Color(), QColor(240, 240, 240));
    EXPECT_FALSE(tabStop(panel));
    EXPECT_EQ(panel->Color(), panelColor);  // panels keep their colour
    // Buttons have no text to protect, so they are disabled instead of being made read-only.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(speed->isEnabled());

    // The plain QObject is no widget and must be passed over without harm. It belongs to the form,
    // which deletes it.
    d.form->SetControlsReadOnly({edit, combo, button, speed, new QObject(d.form.get())}, false);
    EXPECT_FALSE(edit->ReadOnly());
    EXPECT_TRUE(tabStop(edit));
    // Lifting the mode sets the standard window colour again, along with the tab stop.
    EXPECT_EQ(edit->Color(), clWindow());
    EXPECT_FALSE(combo->ReadOnly());
    EXPECT_EQ(combo->Color(), clWindow());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(speed->isEnabled());
}

TEST(BaseDialog, SetAllReadOnlyLeavesHeaderFooterAndGroupBoxes)
{
    Dialog d;
    auto *edit = d.add<TEdit>("edit", 10, 40);
    auto *group = d.add<TGroupBox>("group", 10, 70, 300, 80);
    auto *inGroup = d.add<TEdit>("inGroup", 10, 20, 100, 21, group);
    auto *memo = d.add<TMemo>("memo", 10, 160, 200, 50);
    auto *label = d.label(QStringLiteral("标签"), 200, 40);
    // The state before the call is kept here, so the checks below compare with what the controls
    // had and not with fixed values.
    const QColor groupColor = group->Color();
    const bool groupTabStop = tabStop(group);
    const QColor labelColor = label->Color();
    const QString desc = d.form->LabelDesc->Caption();

    d.form->SetAllReadOnly();
    EXPECT_TRUE(edit->ReadOnly());
    EXPECT_EQ(edit->Color(), QColor(240, 240, 240));
    EXPECT_FALSE(tabStop(edit));
    EXPECT_TRUE(memo->ReadOnly());
    // The walk goes through the group box to its children although the box itself stays unchanged.
    EXPECT_TRUE(inGroup->ReadOnly());
    EXPECT_EQ(group->Color(), groupColor);
    EXPECT_EQ(tabStop(group), groupTabStop);  // group boxes are not touched
    EXPECT_EQ(label->Color(), labelColor);
    // Header and footer lose their tab stop only; OK and Cancel stay usable.
    EXPECT_FALSE(tabStop(d.form->PanelFoot));
    EXPECT_FALSE(tabStop(d.form->PanelHead));
    // SetControlReadOnly would disable a button, so this holds only because the walk does not go
    // into the footer. Otherwise a read-only dialog could not be closed by its own buttons.
    EXPECT_TRUE(d.form->BBtnOK->isEnabled());
    EXPECT_TRUE(d.form->BBtnCancel->isEnabled());
    EXPECT_TRUE(tabStop(d.form->BBtnOK));
    EXPECT_EQ(d.form->LabelDesc->Caption(), desc);

    // A read-only edit refuses typing but keeps its text.
    edit->SetText(QStringLiteral("keep"));
    d.form->show();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("xyz"));
    EXPECT_EQ(edit->Text(), QStringLiteral("keep"));
}

// ---- required fields ----------------------------------------------------

TEST(BaseDialog, RequiredFieldsReportedOneAtATimeByTheirLabels)
{
    Dialog d;
    // The star and the blanks around a caption are for display; the message quotes the bare name.
    // The third label below has leading blanks and a trailing tab as well.
    d.label(QStringLiteral("＊账套"), 82, 52);
    auto *e1 = d.add<TEdit>("e1", 128, 48, 200, 20);
    d.label(QStringLiteral("＊选择机构"), 56, 84);
    auto *e2 = d.add<TEdit>("e2", 128, 80);
    d.label(QStringLiteral("  ＊科目编码\t"), 56, 116);
    auto *e3 = d.add<TEdit>("e3", 128, 112);
    d.form->show();

    const QList<QObject *> required = {e1, e2, e3};
    // The check stops at the first empty control: one message, the focus moved there, and false
    // returned, even though all three are empty.
    EXPECT_FALSE(d.form->CheckRequired(required));
    ASSERT_EQ(d.boxes.count(), 1);
    EXPECT_EQ(d.boxes.last().text, QStringLiteral("请输入『账套』"));
    EXPECT_EQ(d.boxes.last().caption, QStringLiteral("提示"));
    EXPECT_EQ(d.boxes.last().flags, 48);
    // This is the form's own focus widget, which Qt keeps even when the window is not the active
    // one.
    EXPECT_EQ(d.form->focusWidget(), e1);

    // Nothing was filled in, so the same field is reported again: the check keeps no memory
    // between calls.
    EXPECT_FALSE(d.form->CheckRequired(required));
    EXPECT_EQ(d.boxes.count(), 2);
    EXPECT_EQ(d.boxes.last().text, QStringLiteral("请输入『账套』"));

    e1->SetText(QStringLiteral("1001"));
    EXPECT_FALSE(d.form->CheckRequired(required));
    EXPECT_EQ(d.boxes.last().text, QStringLiteral("请输入『选择机构』"));
    EXPECT_EQ(d.form->focusWidget(), e2);

    e2->SetText(QStringLiteral("001"));
    EXPECT_FALSE(d.form->CheckRequired(required));
    EXPECT_EQ(d.boxes.last().text, QStringLiteral("请输入『科目编码』"));
    EXPECT_EQ(d.form->focusWidget(), e3);

    e3->SetText(QStringLiteral("220301"));
    EXPECT_TRUE(d.form->CheckRequired(required));
    // Four failed calls gave four messages; the successful one added none.
    EXPECT_EQ(d.boxes.count(), 4);
    // All input is kept.
    EXPECT_EQ(e1->Text(), QStringLiteral("1001"));
}

TEST(BaseDialog, NamingLabelGeometry)
{
    struct Case {
        const char *what;
        int labelLeft, labelTop, labelHeight;  // the control sits at 100, 100, 21 high
        bool names;
    };
    // A label names the control if its Left is smaller and the two overlap in height, with
    // touching at the top allowed. 86 + 14 = 100 reaches the control's top and counts; 85 + 14 =
    // 99 does not. A label starting at 121 = 100 + 21 is already below it.
    const Case cases[] = {
        {"on the row to the left", 20, 104, 14, true},
        {"bottom edge touches the control's top", 20, 86, 14, true},
        {"top edge equals the control's bottom", 20, 121, 14, false},
        {"one pixel above the touching place", 20, 85, 14, false},
        {"to the right", 240, 104, 14, false},
        {"same Left as the control", 100, 104, 14, false},
    };
    for (const Case &c : cases) {
        // A new form for each case, so that the label of the case before cannot name the control.
        Dialog d;
        auto *l = d.label(QStringLiteral("标签"), c.labelLeft, c.labelTop);
        // With automatic sizing the height would follow the font, and the cases that differ by one
        // pixel would lose their meaning.
        l->SetAutoSize(false);
        l->SetBounds(c.labelLeft, c.labelTop, 40, c.labelHeight);
        auto *e = d.add<TEdit>("e", 100, 100, 120, 21);
        // The hint is the fallback name. Since it differs from the caption, the message shows
        // which of the two was chosen.
        e->SetHint(QStringLiteral("提示名"));
        d.form->show();
        EXPECT_FALSE(d.form->CheckRequired({e})) << c.what;
        EXPECT_EQ(d.boxes.last().text,
                  c.names ? QStringLiteral("请输入『标签』") : QStringLiteral("请输入『提示名』"))
            << c.what;
    }
}

TEST(BaseDialog, NearerLabelWinsAndFirstAmongEquals)
{
    Dialog d;
    d.label(QStringLiteral("远"), 10, 104);
    d.label(QStringLiteral("近"), 60, 104);
    // It is level with the edit while the label before it is 4 pixels lower, and still loses:
    // among labels on the row only Left counts, and an equal Left does not replace the earlier
    // find.
    d.label(QStringLiteral("近二"), 60, 100);  // same Left, later in the list
    auto *e = d.add<TEdit>("e", 100, 100);
    // At 200 it is far below the labels in the rows at 100 and 104, and it has no hint.
    auto *noName = d.add<TEdit>("noName", 300, 200);
    d.form->show();
    EXPECT_FALSE(d.form->CheckRequired({e}));
    EXPECT_EQ(d.boxes.last().text, QStringLiteral("请输入『近』"));
    // Neither label nor hint: nothing between the brackets.
    EXPECT_FALSE(d.form->CheckRequired({noName}));
    EXPECT_EQ(d.boxes.last().text, QStringLiteral("请输入『』"));
}

TEST(BaseDialog, ReadOnlyDisabledAndHiddenControlsAreSkipped)
{
    Dialog d;
    auto *ro = d.add<TEdit>("ro", 100, 40);
    ro->SetReadOnly(true);
    auto *disabled = d.add<TEdit>("disabled", 100, 70);
    disabled->setEnabled(false);
    auto *hidden = d.add<TEdit>("hidden", 100, 100);
    hidden->hide();
    auto *panel = d.add<TPanel>("panel", 10, 130, 300, 40);
    // This edit is not hidden itself; its panel is. The check has to go by whether a control can
    // really be seen.
    auto *inHiddenPanel = d.add<TEdit>("inHiddenPanel", 5, 5, 100, 21, panel);
    panel->hide();
    auto *disabledCombo = d.add<TktComboBoxValue>("disabledCombo", 100, 180);
    disabledCombo->setEnabled(false);
    auto *lbl = d.label(QStringLiteral("graphic"), 10, 200);
    // In Qt the children of a form that is not shown are not visible. Without this line the
    // enabled controls would be skipped for that reason and the test would prove nothing.
    d.form->show();
    EXPECT_TRUE(d.form->CheckRequired({ro, disabled, hidden, inHiddenPanel, disabledCombo, lbl}));
    EXPECT_EQ(d.boxes.count(), 0);
}

TEST(BaseDialog, EmptinessByKind)
{
    Dialog d;
    auto *cur = d.add<TCurrencyEdit>("cur", 100, 10);
    auto *plainPicker = d.add<TDateTimePicker>("plainPicker", 100, 40);
    auto *checkPicker = d.add<TDateTimePicker>("checkPicker", 100, 70);
    checkPicker->SetShowCheckbox(true);
    auto *ktPicker = d.add<TktbDateTimePicker>("ktPicker", 100, 100);
    auto *valueCombo = d.add<TktComboBoxValue>("valueCombo", 100, 130);
    auto *keyCombo = d.add<TktCustomComboBox>("keyCombo", 100, 160);
    auto *ktEdit = d.add<TKtEdit>("ktEdit", 100, 190);
    auto *memo = d.add<TMemo>("memo", 100, 220, 120, 40);
    // A panel, whatever the variable is called: it stands for the kinds that have no notion of
    // being empty.
    auto *checkBox = d.add<TPanel>("otherKind", 100, 270, 50, 20);  // never empty
    d.form->show();

    // True if the check failed and raised exactly one message. Counting from before lets the same
    // form serve for one control after another.
    auto reportsFor = [&](QObject *o) {
        const int before = d.boxes.count();
        const bool ok = d.form->CheckRequired({o});
        return !ok && d.boxes.count() == before + 1;
    };
    // Zero counts as not filled in for an amount, so a required amount cannot be entered as 0;
    // 0.01 is enough.
    cur->SetValue(0);
    EXPECT_TRUE(reportsFor(cur));
    cur->SetValue(0.01);
    EXPECT_FALSE(reportsFor(cur));
    EXPECT_FALSE(reportsFor(plainPicker));  // no check box: never empty
    // With a check box the tick decides: unticked means no date, although the picker still holds
    // one.
    checkPicker->SetChecked(false);
    EXPECT_TRUE(reportsFor(checkPicker));
    checkPicker->SetChecked(true);
    EXPECT_FALSE(reportsFor(checkPicker));
    ktPicker->SetValue(Variant::null());
    EXPECT_TRUE(reportsFor(ktPicker));
    ktPicker->SetValue(Variant::fromDateTime(days(2024, 5, 10)));
    EXPECT_FALSE(reportsFor(ktPicker));
    valueCombo->AddItemValue(QStringLiteral("001 晨光"), QStringLiteral("001"));
    // An item exists but none is selected, so the combo has no value.
    valueCombo->SetItemIndex(-1);
    EXPECT_TRUE(reportsFor(valueCombo));
    valueCombo->SetValue(QStringLiteral("001"));
    EXPECT_FALSE(reportsFor(valueCombo));
    keyCombo->AddItemKey(QStringLiteral("1001_甲"), QStringLiteral("1001"));
    // The empty key matches no item, so this clears the selection.
    keyCombo->SetValue(QString());
    EXPECT_TRUE(reportsFor(keyCombo));
    keyCombo->SetValue(QStringLiteral("1001"));
    EXPECT_FALSE(reportsFor(keyCombo));
    EXPECT_TRUE(reportsFor(ktEdit));
    ktEdit->SetText(QStringLiteral("x"));
    EXPECT_FALSE(reportsFor(ktEdit));
    EXPECT_TRUE(reportsFor(memo));
    EXPECT_FALSE(reportsFor(checkBox));
}

// ---- loading a record ---------------------------------------------------

namespace {

// One row with a value for each kind that the loading treats in its own way, and two Nulls.
// EN_AMOUNT and EN_TEXTNUM hold the same number, once as a decimal and once as text, to show the
// difference in the amount fields.
RecordsetPtr sampleRecord()
{
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 32);
    rs->addField(QStringLiteral("VC_CODE"), FieldType::WString, 32);
    rs->addField(QStringLiteral("EN_AMOUNT"), FieldType::Decimal, 0, 18, 2);
    rs->addField(QStringLiteral("EN_TEXTNUM"), FieldType::WString, 20);
    rs->addField(QStringLiteral("D_DATE"), FieldType::DateTime);
    rs->addField(QStringLiteral("D_NULLDATE"), FieldType::DateTime);
    rs->addField(QStringLiteral("VC_NULL"), FieldType::WString, 20);
    rs->addField(QStringLiteral("EN_CUR"), FieldType::Currency);
    // The values go by position, in the order of the addField calls above.
    rs->appendRow({Variant(1001), Variant("005"), Variant("220305"), Variant::fromDecimalText(QStringLiteral("12.50")),
                   Variant("12.5"), Variant::fromDateTime(days(2024, 5, 10)), Variant::null(), Variant::null(),
                   Variant::fromCurrency(3.25)});
    // The controls are filled from the current row, so the recordset is handed over standing on
    // its only one.
    rs->moveFirst();
    return rs;
}

}  // namespace

TEST(BaseDialog, RecordToControlsStoresByKind)
{
    Dialog d;
    auto *book = d.add<TktCustomComboBox>("book", 100, 10);
    book->AddItemKey(QStringLiteral("1001_甲"), QStringLiteral("1001"));
    book->AddItemKey(QStringLiteral("1002_乙"), QStringLiteral("1002"));
    auto *inst = d.add<TktComboBoxValue>("inst", 100, 40);
    inst->AddItemValue(QStringLiteral("001 晨光"), QStringLiteral("001"));
    inst->AddItemValue(QStringLiteral("005 南湖"), QStringLiteral("005"));
    auto *code = d.add<TKtEdit>("code", 100, 70);
    auto *amount = d.add<TCurrencyEdit>("amount", 100, 100);
    auto *textNum = d.add<TCurrencyEdit>("textNum", 100, 130);
    auto *cur = d.add<TCurrencyEdit>("cur", 100, 160);
    auto *nullText = d.add<TEdit>("nullText", 100, 190);
    // Filled beforehand, so that an empty text afterwards shows that the Null was really stored.
    // The date in ktNull serves the same purpose.
    nullText->SetText(QStringLiteral("old"));
    auto *ktDate = d.add<TktbDateTimePicker>("ktDate", 100, 220);
    auto *ktNull = d.add<TktbDateTimePicker>("ktNull", 100, 250);
    ktNull->SetValue(Variant::fromDateTime(days(2020, 1, 1)));
    auto *month = d.add<TMonthCalendar>("month", 250, 10, 200, 160);
    auto *label = d.label(QStringLiteral("graphic"), 10, 10);
    auto *extra = d.add<TEdit>("extra", 100, 280);
    extra->SetText(QStringLiteral("keeps"));

    // Controls and field names are paired by position: twelve controls, eleven names, so extra
    // gets nothing. The label is paired with VC_CODE and must be passed over without a message.
    // The first two names are in lower case and still have to be found.
    d.form->RecordToControls(sampleRecord(),
                             {book, inst, code, amount, textNum, cur, nullText, ktDate, ktNull, month, label, extra},
                             {QStringLiteral("l_ztbh"), QStringLiteral("vc_jgid"), QStringLiteral("VC_CODE"),
                              QStringLiteral("EN_AMOUNT"), QStringLiteral("EN_TEXTNUM"), QStringLiteral("EN_CUR"),
                              QStringLiteral("VC_NULL"), QStringLiteral("D_DATE"), QStringLiteral("D_NULLDATE"),
                              QStringLiteral("D_DATE"), QStringLiteral("VC_CODE")});
    EXPECT_EQ(d.boxes.count(), 0);
    // The field holds the integer 1001 while the combo has text keys, so the number is matched by
    // its text.
    EXPECT_EQ(book->Value(), QStringLiteral("1001"));
    EXPECT_EQ(inst->Value(), QStringLiteral("005"));
    // Choosing by value also changes the text on show to that of the item.
    EXPECT_EQ(inst->currentText(), QStringLiteral("005 南湖"));
    EXPECT_EQ(code->Text(), QStringLiteral("220305"));
    EXPECT_DOUBLE_EQ(amount->Value(), 12.5);   // decimal
    // VariantToFloat does not read numbers out of text, so 12.5 held in a text field arrives as 0.
    EXPECT_DOUBLE_EQ(textNum->Value(), 0);     // a number delivered as text
    EXPECT_DOUBLE_EQ(cur->Value(), 3.25);      // currency
    EXPECT_EQ(nullText->Text(), QString());    // Null is the empty text
    EXPECT_EQ(ktDate->Value(), Variant::fromDateTime(days(2024, 5, 10)));
    EXPECT_TRUE(ktNull->Value().isNull());     // Null goes in as it is
    EXPECT_EQ(month->Date(), QDate(2024, 5, 10));
    EXPECT_EQ(extra->Text(), QStringLiteral("keeps"));  // more controls than fields
}

TEST(BaseDialog, RecordToControlsReportsAMissingFieldAndGoesOn)
{
    Dialog d;
    auto *a = d.add<TEdit>("a", 100, 10);
    a->SetText(QStringLiteral("old"));
    auto *b = d.add<TEdit>("b", 100, 40);
    // A missing field must not stop the loading: the first control is cleared, one message
    // appears, and the second control still gets its value.
    d.form->RecordToControls(sampleRecord(), {a, b}, {QStringLiteral("NO_SUCH"), QStringLiteral("VC_CODE")});
    ASSERT_EQ(d.boxes.count(), 1);
    EXPECT_EQ(d.boxes.last().text, QStringLiteral("未找到字段『NO_SUCH』"));
    EXPECT_EQ(d.boxes.last().caption, QStringLiteral("错误"));
    EXPECT_EQ(d.boxes.last().flags, 16);
    EXPECT_EQ(a->Text(), QString());  // stored as a Null value
    EXPECT_EQ(b->Text(), QStringLiteral("220305"));
    // Surplus field names are ignored; a null recordset loads nothing.
    d.form->RecordToControls(sampleRecord(), {a}, {QStringLiteral("VC_JGID"), QStringLiteral("NO_SUCH")});
    EXPECT_EQ(a->Text(), QStringLiteral("005"));
    // The count is still 1, so the name without a control was not even looked up.
    EXPECT_EQ(d.boxes.count(), 1);
    d.form->RecordToControls(nullptr, {a}, {QStringLiteral("VC_CODE")});
    EXPECT_EQ(a->Text(), QStringLiteral("005"));
}

TEST(BaseDialog, DatesIntoPickers)
{
    Dialog d;
    auto *withBox = d.add<TDateTimePicker>("withBox", 100, 10, 140, 21);
    withBox->SetShowCheckbox(true);
    // An earlier date, different from the one in the record, shows below whether a Null kept it
    // and whether a real date replaced it.
    withBox->SetDateTime(days(2021, 3, 4));
    withBox->SetChecked(true);
    auto *plain = d.add<TDateTimePicker>("plain", 100, 40, 140, 21);
    plain->SetDateTime(days(2021, 3, 4));
    auto *ownHandler = d.add<TDateTimePicker>("ownHandler", 100, 70, 140, 21);
    ownHandler->SetShowCheckbox(true);
    int ownCalls = 0;
    // Set before loading, since the form installs its handler only in a picker that has none.
    ownHandler->OnChange = [&](QObject *) { ++ownCalls; };
    d.form->show();

    // A Null date: the date stays, the box is unticked and nothing shows.
    d.form->RecordToControls(sampleRecord(), {withBox, plain, ownHandler},
                             {QStringLiteral("D_NULLDATE"), QStringLiteral("D_NULLDATE"), QStringLiteral("D_NULLDATE")});
    EXPECT_DOUBLE_EQ(withBox->DateTime(), days(2021, 3, 4));
    EXPECT_FALSE(withBox->Checked());
    // The lone quote is a format that displays nothing. It hides the kept date, which could
    // otherwise be taken for the record's value.
    EXPECT_EQ(withBox->Format(), QStringLiteral("'"));
    EXPECT_EQ(withBox->shownText(), QString());
    // Without a check box there is no tick to take away, so the blank display alone tells that the
    // record has no date.
    EXPECT_DOUBLE_EQ(plain->DateTime(), days(2021, 3, 4));
    EXPECT_EQ(plain->shownText(), QString());
    ASSERT_TRUE(withBox->OnChange);  // the form's handler was installed

    // Ticking it by hand shows the date in the standard format again.
    QTest::mouseClick(withBox->checkBox(), Qt::LeftButton);
    // The click reaches the form's handler through OnChange, and the handler sets the format back
    // to empty, which is the standard one.
    EXPECT_TRUE(withBox->Checked());
    EXPECT_EQ(withBox->Format(), QString());
    EXPECT_EQ(withBox->shownText(), QStringLiteral("2021-03-04"));
    QTest::mouseClick(withBox->checkBox(), Qt::LeftButton);
    EXPECT_EQ(withBox->shownText(), QString());

    // A date ticks the box and shows in the standard format.
    d.form->RecordToControls(sampleRecord(), {withBox, plain, ownHandler},
                             {QStringLiteral("D_DATE"), QStringLiteral("D_DATE"), QStringLiteral("D_DATE")});
    EXPECT_TRUE(withBox->Checked());
    EXPECT_EQ(withBox->shownText(), QStringLiteral("2024-05-10"));
    EXPECT_EQ(plain->shownText(), QStringLiteral("2024-05-10"));

    // A picker with its own handler keeps it: unticking calls it and the
    // display is not switched by the form.
    QTest::mouseClick(ownHandler->checkBox(), Qt::LeftButton);
    // Still 1 after two loadings and one click: storing a date or a tick from code did not call
    // the handler, only the user's click did.
    EXPECT_EQ(ownCalls, 1);
    EXPECT_FALSE(ownHandler->Checked());
    // The box is unticked but the format is not the blanking quote, as it would be with the form's
    // handler.
    EXPECT_EQ(ownHandler->Format(), QString());
}

TEST(BaseDialog, PickerCheckChangeIgnoresOtherSenders)
{
    Dialog d;
    auto *edit = d.add<TEdit>("edit", 10, 10);
    // The handler gets a bare QObject, so it has to test what was sent before using it as a
    // picker; an edit or a null is ignored.
    d.form->PickerCheckChange(edit);
    d.form->PickerCheckChange(nullptr);
    auto *p = d.add<TDateTimePicker>("p", 10, 40);
    p->SetShowCheckbox(true);
    p->SetChecked(false);
    // Called directly, the handler looks at the picker's present tick, not at what changed:
    // unticked gives the blanking format, ticked the standard one.
    d.form->PickerCheckChange(p);
    EXPECT_EQ(p->Format(), QStringLiteral("'"));
    p->SetChecked(true);
    d.form->PickerCheckChange(p);
    EXPECT_EQ(p->Format(), QString());
}

TEST(BaseDialog, VariantToFloat)
{
    struct Case {
        Variant v;
        double expected;
    };
    // Number kinds give their value and everything else gives 0. That includes the text 12.5,
    // True, which is not taken as 1 or -1, and a date, although it is made from the day number
    // 45000.
    const Case cases[] = {
        {Variant::null(), 0},
        {Variant(), 0},
        {Variant(42), 42},
        {Variant(qint64(-7)), -7},
        {Variant(2.5), 2.5},
        {Variant::fromCurrency(1.2345), 1.2345},
        {Variant::fromDecimalText(QStringLiteral("-12.34")), -12.34},
        {Variant("12.5"), 0},
        {Variant(true), 0},
        {Variant::fromDateTime(45000), 0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(VariantToFloat(c.v), c.expected) << c.v.kindName();
}

// ---- key preview --------------------------------------------------------

TEST(BaseDialog, FormKeyPressMovesOnEnterAndKeepsXmlCharactersOutOfEdits)
{
    Dialog d;
    auto *a = d.add<TEdit>("a", 100, 40);
    auto *memo = d.add<TMemo>("memo", 100, 70, 150, 50);
    auto *b = d.add<TEdit>("b", 100, 130);
    d.form->ensureCreated();
    // Lets the form see a key before the focused control does. This and the OnKeyPress link below
    // are both needed for the filtering.
    d.form->SetKeyPreview(true);
    d.form->OnKeyPress = [&](QObject *s, QChar &k) { d.form->FormKeyPress(s, k); };
    d.form->show();
    QApplication::setActiveWindow(d.form.get());
    // Focus changes show in QApplication::focusWidget() only while the window is active, so the
    // test stops here if it is not.
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.form.get()));

    a->setFocus();
    // Five characters are dropped: the double quote, ampersand, apostrophe, less-than and
    // greater-than signs. The six letters remain.
    QTest::keyClicks(a, QStringLiteral("a\"b&c'd<e>f"));
    EXPECT_EQ(a->Text(), QStringLiteral("abcdef"));
    // Enter acts like Tab here and goes to the next control by position, the memo at 70.
    QTest::keyClick(a, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), memo);
    // A memo that wants returns takes Enter and the special characters.
    QTest::keyClicks(memo, QStringLiteral("x<y"));
    QTest::keyClick(memo, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), memo);
    EXPECT_EQ(memo->Text(), QStringLiteral("x<y\n"));
    // A memo that does not want returns is treated like an edit: Enter moves on and adds no line
    // break, so the text below is unchanged.
    memo->SetWantReturns(false);
    QTest::keyClick(memo, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), b);
    EXPECT_EQ(memo->Text(), QStringLiteral("x<y\n"));

    // On a sizeable form Enter is left alone.
    d.form->SetBorderStyle(bsSizeable);
    d.form->show();
    // An edit has the focus, where Enter would move on in the other border style. The style is
    // then what makes the difference.
    b->setFocus();
    // The key is passed by reference and a handler may change it, so an unchanged 13 shows that
    // Enter was not taken.
    QChar enter(13);
    d.form->FormKeyPress(d.form.get(), enter);
    EXPECT_EQ(enter, QChar(13));
}

TEST(BaseDialog, WithoutKeyPreviewTheStandardHandlingStays)
{
    // Neither key preview nor OnKeyPress is set, so the characters go straight to the edit and
    // none is dropped.
    Dialog d;
    auto *a = d.add<TEdit>("a", 100, 40);
    d.form->show();
    QApplication::setActiveWindow(d.form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.form.get()));
    a->setFocus();
    QTest::keyClicks(a, QStringLiteral("<&>"));
    EXPECT_EQ(a->Text(), QStringLiteral("<&>"));
}

// ---- read-only walk into pages, the main window, fonts, the host's skin ----

TEST(BaseDialog, SetAllReadOnlyReachesPagesStacksAndScrollAreas)
{
    Dialog d;
    d.form->SetClientSize(500, 400);
    auto *tabs = new QTabWidget(d.form.get());
    tabs->setObjectName(QStringLiteral("pages"));
    tabs->setGeometry(10, 30, 300, 150);
    // Made without a parent; addTab takes the page over and puts it below inner widgets of the tab
    // control. The controls on it are therefore no direct children of the form, and the walk has
    // to go deeper.
    auto *page1 = new QWidget;
    auto *page2 = new QWidget;
    tabs->addTab(page1, QStringLiteral(u"第一页"));
    tabs->addTab(page2, QStringLiteral(u"第二页"));
    auto *onPage1 = d.add<TEdit>("onPage1", 10, 10, 120, 21, page1);
    auto *onPage2 = d.add<TktComboBoxValue>("onPage2", 10, 10, 120, 21, page2);
    auto *panelOnPage2 = d.add<TPanel>("panelOnPage2", 10, 40, 200, 50, page2);
    auto *inPanelOnPage2 = d.add<TCurrencyEdit>("inPanelOnPage2", 5, 5, 100, 21, panelOnPage2);

    auto *stack = new QStackedWidget(d.form.get());
    stack->setGeometry(320, 30, 160, 100);
    auto *stackPage1 = new QWidget;
    auto *stackPage2 = new QWidget;
    stack->addWidget(stackPage1);
    stack->addWidget(stackPage2);
    auto *onStack1 = d.add<TMemo>("onStack1", 0, 0, 100, 40, stackPage1);
    // On a page that is not the current one, so the walk must not leave out what is hidden at the
    // moment.
    auto *onStack2 = d.add<TDateTimePicker>("onStack2", 0, 0, 120, 21, stackPage2);

    auto *scroll = new QScrollArea(d.form.get());
    scroll->setGeometry(10, 190, 300, 100);
    auto *contents = new QWidget;
    contents->resize(280, 400);
    // At 300 it lies outside the 100 pixel high view, and the scroll area puts its viewport
    // between the form and the contents.
    auto *inScroll = d.add<TKtEdit>("inScroll", 10, 300, 120, 21, contents);
    scroll->setWidget(contents);

    // Called before the form is shown, so the walk cannot depend on visibility.
    d.form->SetAllReadOnly();
    const QColor grey(240, 240, 240);
    for (QWidget *w : std::initializer_list<QWidget *>{onPage1, onPage2, inPanelOnPage2, onStack1, onStack2, inScroll}) {
        // Read through Qt properties because the classes differ. A control without such a property
        // would give false here and fail, not pass unnoticed.
        EXPECT_TRUE(w->property("ReadOnly").toBool()) << w->objectName().toStdString();
        EXPECT_EQ(w->property("Color").value<QColor>(), grey) << w->objectName().toStdString();
        EXPECT_FALSE(tabStop(w)) << w->objectName().toStdString();
    }
    // The pages can still be looked through.
    d.form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.form.get()));
    QTabBar *bar = tabs->tabBar();
    // Were the tab bar disabled along with the rest, the second page could not be reached in a
    // read-only dialog.
    EXPECT_TRUE(bar->isEnabled());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(onPage2->isVisible());
}

TEST(BaseDialog, CentredOnTheApplicationsMainWindowNotOnTheActiveWindow)
{
    QMainWindow main;
    main.setGeometry(40, 50, 600, 400);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QWidget other;
    other.setGeometry(700, 500, 200, 120);
    other.show();
    // The other window is made active on purpose: its centre, near (800, 560), is far from the
    // main window's near (340, 250), so centring on the wrong one cannot pass.
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_EQ(QApplication::activeWindow(), &other);

    std::unique_ptr<TBaseDialogForm> f(TBaseDialogForm::Create<TBaseDialogForm>());
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    const QPoint offset = f->frameGeometry().center() - main.frameGeometry().center();
    // Two pixels are allowed for halves lost when odd sizes are centred.
    EXPECT_LE(offset.manhattanLength(), 2) << f->frameGeometry().x() << "," << f->frameGeometry().y();
    // Hidden so that the next show() places the form anew.
    f->hide();

    // Without a main window the first ordinary window shown serves.
    main.hide();
    f->show();
    const QPoint offset2 = f->frameGeometry().center() - other.frameGeometry().center();
    EXPECT_LE(offset2.manhattanLength(), 2);
}

TEST(BaseDialog, TheFormsFaceResolvesToAnInstalledSongFace)
{
    const ChineseUi ui = installChineseUi(qApp);
    if (ui.songFace.isEmpty() && ui.sansFace.isEmpty())
        GTEST_SKIP() << "no CJK face installed (Debian: fonts-arphic-uming, fonts-wqy-microhei)";
    // The Song face is preferred, and the sans face stands in where no Song face is installed.
    const QString expected = ui.songFace.isEmpty() ? ui.sansFace : ui.songFace;
    std::unique_ptr<TBaseDialogForm> f(TBaseDialogForm::Create<TBaseDialogForm>());
    EXPECT_EQ(f->font().family(), QStringLiteral(u"宋体")) << "the face the form asks for";
    // font() gives the face asked for, QFontInfo the one really used. The children are checked
    // too, since a control can have a font of its own.
    for (QWidget *w : std::initializer_list<QWidget *>{f.get(), f->LabelDesc, f->BBtnOK, f->BBtnCancel})
        EXPECT_EQ(QFontInfo(w->font()).family(), expected) << w->objectName().toStdString();
    EXPECT_EQ(QFontInfo(f->font()).pixelSize(), 12);
}

TEST(BaseDialog, TheHostsSkinPaintsTheHeaderWithTheBluePicture)
{
    if (findLibraryFile(QStringLiteral("ktSkin.dll")).isEmpty())
        GTEST_SKIP() << "libktSkin.so is not built (build the ktSkin target)";
    // The host's shared block, as the host publishes it.
    const qint64 handle = 800000 + getpid() % 90000;
    // The handle and the shared block have to be there before the form is created, as they would
    // be when a host opens the dialog.
    setKtApplicationHandle(handle);
    OpenGlobalMemory(handle);
    ASSERT_NE(GlobalMemory, nullptr);
    GlobalMemory->GridEvenRowColor = 0x00F7EFE6;
    GlobalMemory->GridSelectedColor = 0x00E8C89B;
    GlobalMemory->StateFontColor = 0x000000C0;
    // A destructor also runs when an ASSERT leaves the test early. The object is declared before
    // the form, so the form is gone before the block is closed.
    struct Cleanup {
        ~Cleanup()
        {
            CloseGlobalMemory();
            // The name is formed from the handle, so this must come before the property is
            // cleared. Without the unlink the block would outlive the process.
            shm_unlink(GlobalMemoryName(ktApplicationHandle()).prepend(QLatin1Char('/')).toLocal8Bit().constData());
            // An invalid QVariant removes the property, so later tests in this process find no
            // host handle.
            qApp->setProperty(ApplicationHandleProperty, QVariant());
        }
    } cleanup;

    std::unique_ptr<TBaseDialogForm> f(TBaseDialogForm::Create<TBaseDialogForm>());
    f->LabelDesc->SetCaption(QStringLiteral(u"维护销售商科目"));
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    EXPECT_TRUE(f->PanelHead->property("ktSkinned").toBool());
    ASSERT_TRUE(f->imgbg->HasPicture());
    // The same size as the header background kept in the dialog's resources.
    EXPECT_EQ(f->imgbg->Picture().size(), QSize(537, 130));
    // Over the whole header but its bottom line, under its labels.
    EXPECT_EQ(f->imgbg->geometry(), QRect(0, 0, f->PanelHead->width(), f->PanelHead->height() - 1));
    EXPECT_FALSE(f->imgbg->isHidden());

    // Grabbing the panel draws its children as well, so the image holds the picture and the text
    // above it.
    const QImage head = f->PanelHead->grab().toImage();
    // Blue, and not one flat colour: the picture's shades and streaks.
    QSet<QRgb> shades;
    int blue = 0, samples = 0;
    // Every second row and third column is enough. For a header 429 wide and 25 high that is 12
    // rows by 143 columns, 1716 samples; the grey bottom line is left out.
    for (int y = 0; y < head.height() - 1; y += 2)
        for (int x = 0; x < head.width(); x += 3) {
            const QColor c = head.pixelColor(x, y);
            shades.insert(c.rgb());
            ++samples;
            if (c.blue() > c.red() + 60 && c.blue() > c.green() + 20)
                ++blue;
        }
    // Of 1716 samples more than 1544 must be blue. The remaining tenth leaves room for the light
    // text.
    EXPECT_GT(blue, samples * 9 / 10);
    // A plain blue fill would pass the count above but gives a single shade.
    EXPECT_GT(shades.size(), 20);
    // The description stays readable: light text on the picture.
    EXPECT_EQ(f->LabelDesc->palette().color(QPalette::WindowText), QColor(Qt::white));
    // The palette alone does not prove that text was drawn, so light pixels are counted inside the
    // label's rectangle. They would be missing if the picture covered the label.
    int light = 0;
    const QRect desc = f->LabelDesc->geometry();
    for (int y = desc.top(); y <= desc.bottom(); ++y)
        for (int x = desc.left(); x <= desc.right(); ++x)
            if (head.pixelColor(x, y).lightness() > 200)
                ++light;
    EXPECT_GT(light, 20);
}
