/*
 * Builds the dialog for one distributor subject and the add, edit and view routines that open it.
 * Creation fills the institution combo; the routine then sets the mode and, for an existing
 * record, its key, calls LoadItem and shows the dialog if that succeeded. OK runs BBtnOKClick,
 * which goes through SaveItem and BuildSaveParams to the business call, and a non-negative answer
 * closes the dialog. Shared members tie the steps together: FMode selects the save method,
 * FListsFailed stops LoadItem after a failed creation, and FJGID with FFundID names the record, so
 * the key has to be set before the load.
 */
#include "xsskm/ktXSSKM_Edit.h"
#include "xsskm/ktXSSKM_History.h"

#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/KtbeUtils.h"
#include "libraries/ktbeLib/Ktxmloperate.h"
#include "libraries/ktbeLib/Transport.h"

#include <memory>

namespace kt {

namespace {

// Held as UTF-8 bytes, so a user of it has to decode it with fromUtf8, as the constructor does.
const char *const kBookType = "管理账套+侧袋账套";

// A record set from a business call's result text; a result that cannot
// be read is reported like a failed call, so the user is not left with an
// empty dialog and no word why.
RecordsetPtr resultRecordset(const Variant &result, const QString &caption)
{
    QString error;
    RecordsetPtr rs = XmlToRecordSet(result.toString(), &error);
    // A null set without an error text comes back silently, so callers test the pointer before
    // they read from it.
    if (!rs && !error.isEmpty())
        ktMsgBox(error, caption, MB_ICONWARNING | MB_OK);
    return rs;
}

}  // namespace

TFrmXSSKM_Edit::TFrmXSSKM_Edit(QWidget *parent) : TBaseDialogForm(parent)
{
    setObjectName(QStringLiteral("FrmXSSKM_Edit"));
    setWindowTitle(QStringLiteral("销售商科目"));
    QFont f;  // the default family
    f.setPixelSize(13);
    setFont(f);

    lbl1 = new TLabel(QStringLiteral("＊账套"), this);
    lbl1->setObjectName(QStringLiteral("lbl1"));
    lbl1->SetLeft(82);
    lbl1->SetTop(52);

    cbZT = new TktComboBook(this);
    cbZT->setObjectName(QStringLiteral("cbZT"));
    cbZT->SetBounds(128, 48, 200, 20);
    cbZT->SetItemHeight(16);
    // One account set per entry: its value is sent as the single FundID and becomes the second
    // half of the NodeID.
    cbZT->SetMultiSelect(false);
    cbZT->SetEntryID(1);
    cbZT->SetBookType(QString::fromUtf8(kBookType));

    lbl2 = new TLabel(QStringLiteral("＊选择机构"), this);
    lbl2->setObjectName(QStringLiteral("lbl2"));
    lbl2->SetLeft(56);
    lbl2->SetTop(84);

    cmbJGMC = new TktComboBoxValue(this);
    cmbJGMC->setObjectName(QStringLiteral("cmbJGMC"));
    cmbJGMC->SetBounds(128, 80, 200, 21);
    cmbJGMC->SetStyle(TComboBox::csDropDownList);
    cmbJGMC->SetDropDownCount(16);
    cmbJGMC->SetItemHeight(13);
    cmbJGMC->SetMaxLength(32);
    cmbJGMC->SetHint(QStringLiteral("选择机构"));

    lbl3 = new TLabel(QStringLiteral("＊科目编码"), this);
    lbl3->setObjectName(QStringLiteral("lbl3"));
    lbl3->SetLeft(56);
    lbl3->SetTop(116);

    edtKmbm = new TKtEdit(this);
    edtKmbm->setObjectName(QStringLiteral("edtKmbm"));
    edtKmbm->SetBounds(128, 112, 200, 21);
    edtKmbm->SetKind(heString);
    edtKmbm->SetMaxLength(32);
    edtKmbm->SetAllowEmpty(true);
    edtKmbm->SetCaption(QStringLiteral("字符串"));
    edtKmbm->SetCommaUsed(false);
    edtKmbm->SetMax(1000000000);
    edtKmbm->SetMaxAllow(true);
    edtKmbm->SetMinAllow(true);
    edtKmbm->SetNumericPrec(0);

    lbl4 = new TLabel(QStringLiteral("科目编码跟明细科目有关，请设置成2位"), this);
    lbl4->setObjectName(QStringLiteral("lbl4"));
    QFont small(QStringLiteral("宋体"));
    small.setPixelSize(12);
    lbl4->setFont(small);
    lbl4->SetFontColor(clRed());
    lbl4->SetBounds(69, 155, 210, 12);

    // The base components as this dialog places them.
    PanelHead->SetHeight(27);
    LabelDesc->SetLeft(34);
    LabelDesc->SetTop(7);
    Bevel1->SetTop(27);
    Bevel2->SetTop(205);
    Bevel2->SetHeight(2);
    PanelFoot->SetTop(207);
    BBtnOK->SetLeft(192);
    BBtnCancel->SetLeft(285);
    BBtnOK->OnClick = [this](QObject *sender) { BBtnOKClick(sender); };
    // Where OK is in the other modes; view mode has no OK.
    BBtnHistory = new TBitBtn(PanelFoot);
    BBtnHistory->setObjectName(QStringLiteral("BBtnHistory"));
    // Copies OK's place after OK was moved to 192; taken earlier, it would be the base form's
    // position. The two buttons do not compete for the spot, because SetMode hides OK in the mode
    // that reveals this one.
    BBtnHistory->SetBounds(BBtnOK->Left(), BBtnOK->Top(), BBtnOK->Width(), BBtnOK->Height());
    BBtnHistory->SetAnchors(akTop | akRight);
    BBtnHistory->SetCaption(QStringLiteral("历史"));
    BBtnHistory->SetVisible(false);
    // The key is read at the click, not when the handler is made, since SetRecordKey runs after
    // construction. Without a record the click does nothing.
    BBtnHistory->OnClick = [this](QObject *) {
        if (!FJGID.isEmpty())
            ShowXSSKMHistory(Variant::array({Variant(FJGID), Variant(FFundID)}));
    };

    SetClientSize(396, 248);
}

TFrmXSSKM_Edit::~TFrmXSSKM_Edit() = default;

void TFrmXSSKM_Edit::FormCreate()
{
    TBaseDialogForm::FormCreate();

    // The account sets were read when the combo was made; when the server
    // failed there, the user has been told, and every further call would
    // only repeat it.
    if (!cbZT->LastError().isEmpty()) {
        // Makes LoadItem answer false, so the opening routines return without showing the dialog.
        FListsFailed = true;
        return;
    }
    Variant result;
    QByteArray error;
    const int answer = BussinessMethod(QByteArrayLiteral("XSSKM_Get_TaXssList"), QByteArray(), result, error);
    if (answer >= 0) {
        RecordsetPtr rs = resultRecordset(result, QStringLiteral("获取机构信息"));
        if (rs && rs->recordCount() > 0) {
            const int code = rs->fieldIndex(QStringLiteral("VC_JGDM"));
            const int name = rs->fieldIndex(QStringLiteral("VC_JGMC"));
            for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
                const QString c = rs->value(code).toString();
                // The entry shows code and name but its value is the code alone: code "001" with
                // name "A" reads "001 A" and is saved as "001".
                cmbJGMC->AddItemValue(c + QLatin1Char(' ') + rs->value(name).toString(), c);
            }
        }
        // Starts a new entry on the first institution; for an existing record LoadItem moves the
        // choice to the record's own.
        if (cmbJGMC->Count() > 0)
            cmbJGMC->SetItemIndex(0);
    } else {
        // Without the server nothing more can be read; a refusal of the
        // list alone leaves a dialog that says what is missing on OK.
        FListsFailed = answer == be::err::Unreachable || answer == be::err::NotConnected || answer == be::err::Timeout;
        if (!error.isEmpty())
            ktMsgBox(QString::fromUtf8(error), QStringLiteral("获取机构信息"), MB_ICONWARNING | MB_OK);
    }
}

// Meant to be called once on a fresh dialog: the cases set what differs from the constructor's
// state and do not undo another mode. After ModeView, for instance, OK stays hidden and the
// controls stay read-only. SaveItem later picks its business call from the mode stored here.
void TFrmXSSKM_Edit::SetMode(int mode)
{
    FMode = short(mode);
    switch (mode) {
    case ModeView:
        LabelTitle->SetCaption(QStringLiteral("销售商科目－查看"));
        BBtnOK->SetVisible(false);
        BBtnCancel->SetCaption(QStringLiteral("关闭"));
        SetAllReadOnly();
        BBtnHistory->SetVisible(true);
        cbZT->SetEntryID(0);
        LabelDesc->SetCaption(QStringLiteral("查看销售商科目"));
        break;
    case ModeNew:
        LabelTitle->SetCaption(QStringLiteral("销售商科目－新建"));
        LabelDesc->SetCaption(QStringLiteral("维护销售商科目"));
        cbZT->SetEntryID(1);
        break;
    case ModeEdit:
        LabelTitle->SetCaption(QStringLiteral("销售商科目－编辑"));
        LabelDesc->SetCaption(QStringLiteral("维护销售商科目"));
        cbZT->SetEntryID(1);
        break;
    default:
        break;
    }
    SetCaption(LabelTitle->Caption());
}

// Stores the key without loading anything. LoadItem, CheckEditRight and the history button read it
// afterwards; an empty jgid stands for no record.
void TFrmXSSKM_Edit::SetRecordKey(const QString &jgid, qint64 fundId)
{
    FJGID = jgid;
    FFundID = fundId;
}

// Requests the record by its key and spreads the answer over the three input controls. A negative
// answer, an unreadable result and an empty record set each end in false, before any control is
// changed.
bool TFrmXSSKM_Edit::LoadItem()
{
    if (FListsFailed)
        return false;
    // A new entry has no key, which counts as success, so AddXSSKM can go through the same check
    // for failed lists as the other routines.
    if (FJGID.isEmpty())
        return true;
    TXMLOperator doc(QStringLiteral("<Params/>"));
    doc.SetElement(QString(), {QStringLiteral("JGID"), QStringLiteral("FundID")},
                   {Variant(FJGID), Variant(FFundID)});
    Variant result;
    QString error;
    const QString caption = QStringLiteral("获取销售商科目记录");
    if (BussinessMethod(QStringLiteral("XSSKM_Item"), doc.XML(), result, error) < 0) {
        if (!error.isEmpty())
            ktMsgBox(error, caption, MB_ICONWARNING | MB_OK);
        return false;
    }
    RecordsetPtr rs = resultRecordset(result, caption);
    if (!rs)
        return false;
    if (rs->recordCount() == 0) {
        // Deleted since the list was loaded: an empty dialog would only
        // fail later, on OK, and say less.
        ktMsgBox(QStringLiteral("该记录已不存在，可能已被他人删除"), caption, MB_ICONWARNING | MB_OK);
        return false;
    }
    rs->moveFirst();
    // Controls and fields are paired by position, so both lists must keep the same order. The
    // institution id finds its entry in cmbJGMC because that combo holds the same text as value.
    RecordToControls(rs, {cbZT, cmbJGMC, edtKmbm},
                     {QStringLiteral("l_ztbh"), QStringLiteral("VC_JGID"), QStringLiteral("VC_CODE")});
    const Variant code = rs->value(QStringLiteral("VC_CODE"));
    // A record may have an empty code. FLoaded is kept apart from the code for that case:
    // BuildSaveParams still sends OldCode, as empty text, instead of leaving it out.
    FLoadedCode = code.isEmptyOrNull() ? QString() : code.toString();
    FLoaded = true;
    return true;
}

// Tests bit 1 of the grant for the record's own account set, not for whatever the combo shows. A
// grant of 3 passes, while 2 or 0 is refused. The test for a negative value has to come first,
// because -1 has every bit set and would pass the bit test.
bool TFrmXSSKM_Edit::CheckEditRight()
{
    const int rights = cbZT->GetBookGrant(FFundID);
    if (rights >= 0 && (rights & 1))
        return true;
    // A server failure behind the account sets was shown by the combo.
    if (rights < 0 && !cbZT->LastError().isEmpty())
        return false;
    const QString text = rights < 0
                             ? QStringLiteral("您没有账套%1的查看权限").arg(FFundID)
                             : QStringLiteral("您没有账套%1的修改权限，不能修改销售商科目").arg(FFundID);
    ktMsgBox(text, QStringLiteral("修改数据"), MB_ICONWARNING | MB_OK);
    return false;
}

void TFrmXSSKM_Edit::FormShow()
{
    TBaseDialogForm::FormShow();
    // Comes after the base handler, so the bevel is visible whatever state that handler left it
    // in.
    Bevel2->SetVisible(true);
}

void TFrmXSSKM_Edit::BBtnOKClick(QObject *)
{
    if (!CheckRequired({cbZT, cmbJGMC, edtKmbm}))
        return;
    // A failed save sets no modal result, so the dialog stays open with the input and the user can
    // press OK again.
    if (SaveItem() >= 0)
        SetModalResult(mrOk);
}

// Adds the input to the document passed in, keeping what a template already holds. Account set 12,
// institution "001" and code "05" give FundID 12, JGID 001 and KMBM 05; an edit of a record loaded
// with code "03" adds OldCode 03.
bool TFrmXSSKM_Edit::BuildSaveParams(QString &text)
{
    if (text.isEmpty())
        text = QStringLiteral("<param/>");
    TXMLOperator doc(text);
    doc.SetElement(QString(), {QStringLiteral("FundID")}, {Variant(cbZT->Value())});
    doc.SetElement(QString(), {QStringLiteral("JGID"), QStringLiteral("KMBM")},
                   {Variant(cmbJGMC->Value()), Variant(edtKmbm->Text())});
    // OldCode needs a finished load; without one FLoadedCode is merely its initial empty text and
    // says nothing about the record.
    if (FMode == ModeEdit && FLoaded)
        doc.SetElement(QString(), {QStringLiteral("OldCode")}, {Variant(FLoadedCode)});
    text = doc.XML();
    return true;
}

int TFrmXSSKM_Edit::SaveItem()
{
    int result = -1;
    QString method, caption;
    if (FMode == ModeNew) {
        method = QStringLiteral("XSSKM_Add");
        caption = QStringLiteral("添加数据");
    } else if (FMode == ModeEdit) {
        method = QStringLiteral("XSSKM_Edit");
        caption = QStringLiteral("修改数据");
    } else {
        // View mode and unknown modes end here with -1, before any business call.
        return result;
    }
    QString params;
    BuildSaveParams(params);
    Variant answer;
    QString error;
    result = BussinessMethod(method, params, answer, error);
    if (result >= 0) {
        // A new entry had no key until now. SavedNodeID takes the institution from FJGID, so it
        // has to be set before the dialog closes.
        if (FMode == ModeNew)
            FJGID = cmbJGMC->Value();
    } else if (!error.isEmpty()) {
        ktMsgBox(error, caption, MB_ICONWARNING | MB_OK);
    }
    return result;
}

// Valid after a successful save in new mode. The account set comes from the combo because SaveItem
// does not update FFundID.
Variant TFrmXSSKM_Edit::SavedNodeID() const
{
    return Variant::array({Variant(FJGID), Variant(cbZT->Value().toLongLong())});
}

// ---- the openings --------------------------------------------------------

namespace {

// The entry's key from a NodeID [institution, account-set number]; a
// NodeID of another shape names no record.
void keyFromNodeID(const Variant &nodeId, QString *jgid, qint64 *fundId)
{
    *jgid = QString();
    *fundId = 0;
    // Both outputs were cleared above, so another shape leaves an empty id and 0. Elements after
    // the second are ignored.
    if (nodeId.isArray() && nodeId.count() >= 2) {
        *jgid = nodeId.at(0).toString();
        *fundId = nodeId.at(1).toInt();
    }
}

}  // namespace

// NodeID is written after OK alone, while the dialog still exists, because its value is read from
// the dialog's controls.
bool AddXSSKM(const QString &fundId, Variant &NodeID)
{
    std::unique_ptr<TFrmXSSKM_Edit> dlg(TBaseDialogForm::Create<TFrmXSSKM_Edit>());
    dlg->SetMode(TFrmXSSKM_Edit::ModeNew);
    dlg->cbZT->SetValue(fundId);
    if (!dlg->LoadItem() || dlg->ShowModal() != mrOk)
        return false;
    // The list finds the new entry by its two-field key.
    NodeID = dlg->SavedNodeID();
    return true;
}

bool EditXSSKM(const Variant &NodeID)
{
    std::unique_ptr<TFrmXSSKM_Edit> dlg(TBaseDialogForm::Create<TFrmXSSKM_Edit>());
    QString jgid;
    qint64 fundId = 0;
    keyFromNodeID(NodeID, &jgid, &fundId);
    dlg->SetRecordKey(jgid, fundId);
    dlg->SetMode(TFrmXSSKM_Edit::ModeEdit);
    // The right is checked after a successful load, so a record that is gone is reported as gone
    // and not as a missing right.
    if (!dlg->LoadItem() || !dlg->CheckEditRight())
        return false;
    // The record's key cannot change; only the subject code can.
    dlg->SetControlsReadOnly({dlg->cbZT, dlg->cmbJGMC}, true);
    return dlg->ShowModal() == mrOk;
}

bool ViewXSSKM(const Variant &NodeID)
{
    std::unique_ptr<TFrmXSSKM_Edit> dlg(TBaseDialogForm::Create<TFrmXSSKM_Edit>());
    QString jgid;
    qint64 fundId = 0;
    keyFromNodeID(NodeID, &jgid, &fundId);
    dlg->SetRecordKey(jgid, fundId);
    dlg->SetMode(TFrmXSSKM_Edit::ModeView);
    if (!dlg->LoadItem())
        return false;
    // SetMode did this before the controls were filled; it is applied again now that LoadItem has
    // put the record into them.
    dlg->SetAllReadOnly();
    // With OK hidden, false is also the normal answer after the record was shown, so a caller
    // cannot take it as a sign of failure.
    return dlg->ShowModal() == mrOk;
}

}  // namespace kt
