#pragma once
// The history of distributor subjects, from the server's audit trail
// ("XSSKM_History"):
//
// - TFramXSSKM_History: a read-only list of one subject's changes, newest
//   first: when (the server's time), who (login and name), what ("新增",
//   "修改", "删除") with the code before and after. Or, in the deleted mode,
//   the subjects of an account set that were deleted: the institution, the
//   last code, when and by whom; "历史" (acHistory, also the double click)
//   opens the history of the chosen one. Like every list it sorts by a
//   title click, copies a cell with Ctrl+C and exports to Excel (actExcel).
// - TFrmXSSKM_History: the modal window around the list, with "导出" and
//   "关闭" (and "历史" in the deleted mode).
// - ShowXSSKMHistory / ShowXSSKMDeleted: what the list's commands "历史"
//   and "已删除的科目" and the entry dialog's "历史" run.
//
// Rights are the server's: a user who may not see the account set is told
// so under the window's caption ("获取销售商科目历史") and no window opens.
// Not supported: editing or restoring from the history.

#include "dialogs/Base_DlgForm.h"
#include "ktxsskmparts_export.h"
#include "listframe/Base_ListFrame.h"
#include "platform/core/Variant.h"
#include "platform/vcl/Actions.h"

#include <QString>

namespace kt {

class TADODataSet;

class KTXSSKMPARTS_EXPORT TFramXSSKM_History : public TBaseListFrame {
    Q_OBJECT
    Q_PROPERTY(kt::TAction *acExcel READ acExcel)

public:
    enum Kind { SubjectHistory, DeletedSubjects };
    explicit TFramXSSKM_History(Kind kind, QWidget *AOwner = nullptr);
    ~TFramXSSKM_History() override;

    TADODataSet *ADODataSet1;
    TAction *actExcel;
    // Deleted mode: the chosen one's history (acOpen, captioned "历史").
    TAction *acHistory = nullptr;
    TAction *acExcel() const { return actExcel; }

    Kind ListKind() const { return FKind; }
    // What to load: the subject (institution, account set) or, in the
    // deleted mode, the account set alone.
    void SetSubject(const QString &jgid, qint64 fundId);
    // Loads from the server; false (the user told why) when it failed.
    bool LoadHistory();

public Q_SLOTS:
    void actExcelExecute(QObject *Sender);

private:
    void RefreshHistory(TADODataSet *&ADataSet);
    Kind FKind;
    QString FJGID;
    qint64 FFundID = 0;
    bool FLoadFailed = false;
};

class KTXSSKMPARTS_EXPORT TFrmXSSKM_History : public TBaseDialogForm {
    Q_OBJECT
public:
    explicit TFrmXSSKM_History(TFramXSSKM_History::Kind kind, QWidget *parent = nullptr);
    ~TFrmXSSKM_History() override;

    TFramXSSKM_History *FramHistory;
    TBitBtn *btnExcel;
    TBitBtn *btnHistory = nullptr;  // deleted mode only

    void SetSubject(const QString &jgid, qint64 fundId);
};

// The history of the subject NodeID [institution, account-set number].
// false when nothing was shown (no subject, or the server refused).
KTXSSKMPARTS_EXPORT bool ShowXSSKMHistory(const Variant &NodeID);
// The deleted subjects of the account set (number as text).
KTXSSKMPARTS_EXPORT bool ShowXSSKMDeleted(const QString &fundId);

}  // namespace kt
