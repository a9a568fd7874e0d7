#pragma once
// TFrmXSSKM_Edit: the modal dialog in which the user views, creates or
// edits one distributor subject: for an account set ("账套") and a
// distributor institution ("机构"), the accounting subject code ("科目编码").
//
// The institutions come from "XSSKM_Get_TaXssList" when the dialog is
// created, the record from "XSSKM_Item"; saving goes through "XSSKM_Add"
// (new) and "XSSKM_Edit" (edit). Failures show the server's text under the
// operation's caption and leave the dialog as it was, input kept. A save
// whose outcome is unknown (the answer was lost) says so and offers 重试,
// which sends the same document under the same Idempotency-Key, so a save
// the server applied already is answered, not applied twice. After 取消 the
// key stays with the input: OK on the same input sends it again with it.
//
// The distributor-subject list opens it through AddXSSKM, EditXSSKM and
// ViewXSSKM; each makes a fresh dialog, shows it modally and frees it.
// The clearing venue of a subject is the list's business only: the dialog
// neither shows nor sends it.
//
// An institution's id (VC_JGID, which names it in a record) and its code
// (VC_JGDM, the value of its entry in cmbJGMC) are the same text; the
// dialog relies on that to select a record's institution.

#include "dialogs/Base_DlgForm.h"
#include "ktxsskmparts_export.h"
#include "libraries/ktLib/Ktctrls.h"
#include "libraries/ktbeLib/Ktpubedit.h"
#include "platform/core/Variant.h"
#include "platform/vcl/StdCtrls.h"

#include <QByteArray>
#include <QString>

namespace kt {

class KTXSSKMPARTS_EXPORT TFrmXSSKM_Edit : public TBaseDialogForm {
    Q_OBJECT

public:
    enum Mode : int { ModeView = 0, ModeNew = 1, ModeEdit = 2 };

    explicit TFrmXSSKM_Edit(QWidget *parent = nullptr);
    ~TFrmXSSKM_Edit() override;

    // ---- components (objectName = member name) ----
    TLabel *lbl1 = nullptr;
    TktComboBook *cbZT = nullptr;
    TLabel *lbl2 = nullptr;
    TktComboBoxValue *cmbJGMC = nullptr;
    TLabel *lbl3 = nullptr;
    TKtEdit *edtKmbm = nullptr;
    TLabel *lbl4 = nullptr;
    // "历史" in the footer, shown in view mode only: the record's changes.
    TBitBtn *BBtnHistory = nullptr;

    // Stores the mode (0 view, 1 new, 2 edit) and sets title, description,
    // buttons and the account sets offered accordingly. Other values only
    // copy the title into the window caption.
    void SetMode(int mode);
    int CurrentMode() const { return FMode; }
    // The record the dialog shows (edit and view): institution id and
    // account-set number, as LoadItem asks for them.
    void SetRecordKey(const QString &jgid, qint64 fundId);
    QString JGID() const { return FJGID; }
    qint64 FundID() const { return FFundID; }

    // Loads the record named by SetRecordKey; nothing when it names none.
    // False when the record cannot be read or the server no longer has it
    // ("该记录已不存在，可能已被他人删除" under "获取销售商科目记录"); the
    // user has been told why. False as well, without another word, when
    // the dialog's account sets or institutions could not be read (that
    // failure was shown once, the calls after it are not made).
    bool LoadItem();
    // Whether the user may still change entries of the record's account
    // set (rights may have been withdrawn since the list was loaded); when
    // not, says so under "修改数据" and answers false.
    bool CheckEditRight();
    // Saves in new or edit mode; answers the business call's result, -1
    // when no call was made.
    int SaveItem();
    // The save document from the template text (empty: "<param/>"). In
    // edit mode it also names the code the record had when it was loaded
    // ("OldCode"), so that the server refuses the save when someone else
    // changed or deleted the subject meanwhile; the refusal says who, when
    // and to what, and the dialog stays open with the input kept.
    bool BuildSaveParams(QString &text);
    // The subject code as LoadItem read it; empty before a load.
    QString LoadedCode() const { return FLoadedCode; }

    // The NodeID of the entry saved in new mode: [institution, account-set
    // number], the key of the distributor-subject list.
    Variant SavedNodeID() const;

    void FormCreate() override;
    void FormShow() override;
    void BBtnOKClick(QObject *sender);

private:
    short FMode = 0;
    bool FListsFailed = false;  // the account sets or institutions could not be read
    QString FJGID;
    qint64 FFundID = 0;
    QString FLoadedCode;
    bool FLoaded = false;
    // The save whose outcome was left unknown (method and document) and its
    // Idempotency-Key; empty when none.
    QString FPendingSave;
    QByteArray FPendingKey;
};

// The three openings. AddXSSKM opens a new entry for the account set
// (number as text); after a successful save it answers true and sets
// NodeID to the new entry's [institution, account-set number]; when
// cancelled it answers false and leaves NodeID alone. EditXSSKM and
// ViewXSSKM take the entry's NodeID [institution, account-set number] and
// answer true when the dialog closed with OK (view mode offers none).
// Neither opens a dialog for a record that cannot be read or is gone, nor
// EditXSSKM for an account set the user may no longer change: the user is
// told why and the answer is false.
KTXSSKMPARTS_EXPORT bool AddXSSKM(const QString &fundId, Variant &NodeID);
KTXSSKMPARTS_EXPORT bool EditXSSKM(const Variant &NodeID);
KTXSSKMPARTS_EXPORT bool ViewXSSKM(const Variant &NodeID);

}  // namespace kt
