#pragma once
// TFramXSSKM_List: the list of distributor subjects. For each account set
// (L_ZTBH) and distributor institution (VC_JGID, VC_JGMC), the subject code
// (VC_CODE) and the institution's clearing venue (L_SCLB).
//
// A list frame (TBaseListFrame) that adds its five columns, its record key
// [VC_JGID, L_ZTBH], loading from "XSSKM_List", the entry dialog for view,
// new and edit (AddXSSKM, EditXSSKM, ViewXSSKM), deleting one or several
// entries through "XSSKM_Del" and an Excel export named after the account
// set.
//
// The frame does not know where its request parameters come from: its
// creator hands it a parameter function (TGetParamsFunc) and a data pointer,
// which it calls before every load, new entry and export, and skips the
// step when the function answers false (as when there is none). Which
// records may be deleted is asked of the MultiSelectAction handler; without
// one nothing is deleted.
//
// The filter dialog (acFind) is not offered in this list. The pop-up menu
// adds "历史" and "已删除的科目" (the audit trail), and the list's column
// layout is kept for the user on the server (ViewName "FramXSSKM_List").

#include "ktxsskmparts_export.h"
#include "listframe/Base_ListFrame.h"
#include "platform/vcl/Actions.h"
#include "xsskm/ktXSSKM_Exports.h"

#include <QString>

#include <optional>

namespace kt {

class TADODataSet;

class KTXSSKMPARTS_EXPORT TFramXSSKM_List : public TBaseListFrame {
    Q_OBJECT
    Q_PROPERTY(kt::TAction *acExcel READ acExcel)
    Q_PROPERTY(kt::TAction *acImport READ acImport)
    Q_PROPERTY(kt::TAction *acMultiSelect READ acMultiSelect)
    // True after a load that failed (or was cancelled): the rows shown are
    // the ones read before; false again after the next load that worked.
    Q_PROPERTY(bool StaleRows READ StaleRows)

public:
    explicit TFramXSSKM_List(QWidget *AOwner = nullptr);
    ~TFramXSSKM_List() override;

    // ---- components (objectName = the member's name) ----
    TADODataSet *ADODataSet1;
    TAction *actExcel;

    TAction *acExcel() const { return actExcel; }
    // "导入": the bulk import dialog (TFrmXSSKM_Import); reloads the list
    // when rows were written.
    TAction *actImport;
    TMenuItem *NacImport;
    TAction *acImport() const { return actImport; }
    // "多选": switches MultiSelect (the check-box column "选择") on and
    // off; checked while it is on.
    TAction *actMultiSelect;
    TMenuItem *NacMultiSelect;
    TAction *acMultiSelect() const { return actMultiSelect; }

    bool StaleRows() const { return FStaleRows; }

    // ---- what the creator gives ----
    TGetParamsFunc FGetParams = nullptr;
    void *FGetParamsData = nullptr;
    qint32 FYwlb = 0;

    // ---- event handlers ----
    void RefreshList(TADODataSet *&ADataSet);
    bool AddSubject(Variant &NodeID);
    bool EditSubject(const Variant &NodeID);
    bool ViewSubject(const Variant &NodeID);
    bool DeleteSubjects(const Variant &NodeID);

    // "历史": the current subject's changes; "已删除的科目": the deleted
    // subjects of the account set of the parameters (ktXSSKM_History).
    TAction *acHistory;
    TAction *acDeleted;
    TMenuItem *Nac_SepHistory;
    TMenuItem *NacHistory;
    TMenuItem *NacDeleted;
    void ShowHistory();
    void ShowDeleted();
    // The account set ("FundID") of a parameter document, empty when none.
    static QString DeletedAccountSet(const QString &params);

public Q_SLOTS:
    void actExcelExecute(QObject *Sender);
    void actImportExecute(QObject *Sender);

    // Other users' changes while the list is open: every PollSeconds of
    // the host's settings (kt-host.conf, [Lists] PollSeconds, default 5; 0
    // off) the list asks "XSSKM_Changes" for the subjects of its account
    // set changed after the audit row it last saw, and merges them in
    // place (TBaseListFrame::MergeChanges). Each load starts the feed from
    // the newest audit row of that moment, so a change made during the
    // load comes once more and merges as no change.
    static int PollSecondsSetting();
    bool PollSubjectChanges(QList<TRecordChange> &Changes);

    // The subject code the list shows for a record, none when the list
    // does not hold it.
    std::optional<QString> ShownCode(const Variant &NodeID) const;

    // Rows per piece of the list's answer: KT_LIST_PIECE_ROWS when set
    // (tests), else 4096.
    static int PieceRows();

private:
    // The parameter document, or false when there is none now.
    bool GetParams(QString &Params) const;
    bool FStaleRows = false;
    // The feed's position: the account set of the last load and the audit
    // row to ask from (-1: not known, no poll).
    QString FChangesBook;
    qint64 FChangesSince = -1;
    // "XSSKM_Changes" for the account set; false when the call fails.
    bool AskChanges(const QString &book, qint64 since, RecordsetPtr *rows, qint64 *mark, int *count);
};

}  // namespace kt
