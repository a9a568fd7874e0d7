/*
 * Shows read-only lists of distributor-subject changes in a modal window: either the history of
 * one subject or the deleted subjects of one account set. The kind is fixed at construction and
 * decides columns, row key, request and buttons. A show routine checks its key, creates the
 * window, passes the subject on with SetSubject and calls LoadHistory, then shows the window if
 * the load succeeded. Loading runs through the base frame's refresh to RefreshHistory, which
 * reports a failure back through FLoadFailed. From the deleted list, the open command starts a
 * second window with the chosen subject's history.
 */
#include "xsskm/ktXSSKM_History.h"

#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/KtbeUtils.h"
#include "libraries/ktbeLib/Ktexportutils.h"
#include "libraries/ktbeLib/Ktxmloperate.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

#include <memory>
#include <span>

namespace kt {

namespace {

const QString kLoadCaption = QStringLiteral("获取销售商科目历史");

// Accepts an array of at least two elements whose first, the institution id, is not empty. On
// refusal the outputs are left untouched, so callers must test the answer before using them.
bool keyOf(const Variant &NodeID, QString *jgid, qint64 *fundId)
{
    if (!NodeID.isArray() || NodeID.count() < 2 || NodeID.at(0).isEmptyOrNull())
        return false;
    *jgid = NodeID.at(0).toString();
    *fundId = NodeID.at(1).toInt();
    return true;
}

}  // namespace

// ---------------------------------------------------------------- the list

TFramXSSKM_History::TFramXSSKM_History(Kind kind, QWidget *AOwner) : TBaseListFrame(AOwner), FKind(kind)
{
    // The name also becomes the view name at the end of the constructor, so the two kinds do not
    // share one name for their column settings.
    setObjectName(kind == SubjectHistory ? QStringLiteral("FramXSSKM_History")
                                         : QStringLiteral("FramXSSKM_Deleted"));
    ADODataSet1 = new TADODataSet(this);
    ADODataSet1->setObjectName(QStringLiteral("ADODataSet1"));
    dsData->SetDataSet(ADODataSet1);

    actExcel = new TAction(ActionList1);
    actExcel->setObjectName(QStringLiteral("actExcel"));
    actExcel->SetCaption(QStringLiteral("导出"));
    actExcel->SetOnExecute([this](QObject *s) { Guarded([&] { actExcelExecute(s); }); });
    // Export is offered while the data set is open and has rows; whether it is empty is asked only
    // once it is known to be open.
    actExcel->SetOnUpdate([this](QObject *) { actExcel->SetEnabled(ADODataSet1->Active() && !ADODataSet1->IsEmpty()); });

    // The history is read-only: no new, edit or delete, and no filter.
    for (TAction *a : {acAdd, acEdit, acDel}) {
        a->SetEnabled(false);
        a->SetVisible(false);
        // Clearing the shortcut too leaves no key bound to a command the user cannot see.
        a->SetShortCut(0);
    }
    SetFindEnabled(false);
    acFind->SetEnabled(false);
    acFind->SetShortCut(0);
    acFind->SetVisible(false);

    struct Col {
        const char *field;
        const char *spec;
    };
    const Col history[] = {{"D_TIME", "width=140;title=时间;align=left"},
                           {"VC_LOGIN", "width=70;title=用户;align=left"},
                           {"VC_NAME", "width=90;title=姓名;align=left"},
                           {"VC_ACTION", "width=50;title=操作;align=center"},
                           {"VC_BEFORE", "width=90;title=原科目编码;align=left"},
                           {"VC_AFTER", "width=90;title=新科目编码;align=left"}};
    const Col deleted[] = {{"VC_JGID", "width=80;title=机构编号;align=left"},
                           {"VC_JGMC", "width=120;title=机构名称;align=left"},
                           {"VC_CODE", "width=90;title=科目编码;align=left"},
                           {"D_TIME", "width=140;title=删除时间;align=left"},
                           {"VC_LOGIN", "width=70;title=删除人;align=left"},
                           {"VC_NAME", "width=90;title=姓名;align=left"}};
    // The spans give both branches one type whatever the array lengths, so a column can be added
    // to one list alone. Titles are Chinese and need fromUtf8; the field names are plain ASCII.
    for (const Col &c : kind == SubjectHistory ? std::span<const Col>(history) : std::span<const Col>(deleted))
        ApplyColumnSpec(FindColumn(QString::fromLatin1(c.field), true), QString::fromUtf8(c.spec));
    SetSortEnabled(true);
    // A deleted subject is identified by institution first and account set second, the order in
    // which keyOf reads a NodeID. Swapping the fields would make the history command ask for the
    // wrong subject.
    SetLookField(kind == SubjectHistory ? QStringLiteral("L_ID") : QStringLiteral("VC_JGID,L_ZTBH"));
    SetOnRefresh([this](TADODataSet *&ds) { RefreshHistory(ds); });

    if (kind == DeletedSubjects) {
        // "历史" (the view command, also the double click) shows the
        // chosen deleted subject's history.
        SetOnOpenNode([](const Variant &id) { return ShowXSSKMHistory(id); });
        acOpen->SetCaption(QStringLiteral("历史"));
        acHistory = acOpen;
    }
    ApplyActionHints();
    // Like every list, its columns follow the user.
    SetViewName(objectName());
}

TFramXSSKM_History::~TFramXSSKM_History() = default;

// Has to run before LoadHistory, whose request is built from these two values. The deleted list
// uses the account set alone.
void TFramXSSKM_History::SetSubject(const QString &jgid, qint64 fundId)
{
    FJGID = jgid;
    FFundID = fundId;
}

// The refresh handler returns nothing, so its outcome travels through FLoadFailed. The flag is
// cleared first; otherwise an earlier failure would still count after a good reload.
bool TFramXSSKM_History::LoadHistory()
{
    FLoadFailed = false;
    RefreshData();
    return !FLoadFailed;
}

// One business call serves both kinds. Institution "001" in account set 12 is asked for with JGID
// 001 and FundID 12, the deleted subjects of that account set with FundID 12 and Deleted 1.
void TFramXSSKM_History::RefreshHistory(TADODataSet *&ADataSet)
{
    TXMLOperator doc(QStringLiteral("<Params/>"));
    if (FKind == SubjectHistory)
        doc.SetElement(QString(), {QStringLiteral("JGID"), QStringLiteral("FundID")}, {Variant(FJGID), Variant(FFundID)});
    else
        doc.SetElement(QString(), {QStringLiteral("FundID"), QStringLiteral("Deleted")}, {Variant(FFundID), Variant(1)});
    Variant result;
    QString error;
    if (BussinessMethod(QStringLiteral("XSSKM_History"), doc.XML(), result, error) < 0) {
        FLoadFailed = true;
        ktMsgBox(error, kLoadCaption, MB_ICONERROR);
    } else {
        QString readError;
        RecordsetPtr rs = XmlToRecordSet(result.toString(), &readError);
        // A null set counts as a failure when there is an error text; without one it is handed to
        // the data set as it is.
        if (!rs && !readError.isEmpty()) {
            FLoadFailed = true;
            ktMsgBox(readError, kLoadCaption, MB_ICONERROR);
        } else {
            ADODataSet1->SetRecordset(rs);
        }
    }
    // Handed back after a failure as well. SetRecordset was skipped then, so the data set keeps
    // what it held before.
    ADataSet = ADODataSet1;
}

void TFramXSSKM_History::actExcelExecute(QObject *)
{
    // Owned by the pointer for this one export, so exporters do not pile up on the frame while it
    // stays open.
    auto exporter = std::make_unique<TRepExportExcel>(this);
    exporter->SetSource(DBGridEh1);
    const QString title = FKind == SubjectHistory ? QStringLiteral("销售商科目历史") : QStringLiteral("已删除的销售商科目");
    // The name carries the subject: "销售商科目历史_12_001" for institution "001" in account set 12, or
    // "已删除的销售商科目_12" for the deleted list.
    exporter->SetFileName(FKind == SubjectHistory ? title + QLatin1Char('_') + QString::number(FFundID) + QLatin1Char('_') + FJGID
                                                  : title + QLatin1Char('_') + QString::number(FFundID));
    exporter->SetTitle(title);
    exporter->SetShowTitle(true);
    exporter->SetShowProgress(true);
    exporter->Execute();
}

// ---------------------------------------------------------------- the window

TFrmXSSKM_History::TFrmXSSKM_History(TFramXSSKM_History::Kind kind, QWidget *parent) : TBaseDialogForm(parent)
{
    const bool history = kind == TFramXSSKM_History::SubjectHistory;
    setObjectName(history ? QStringLiteral("FrmXSSKM_History") : QStringLiteral("FrmXSSKM_Deleted"));
    LabelTitle->SetCaption(history ? QStringLiteral("销售商科目－历史") : QStringLiteral("销售商科目－已删除的科目"));
    SetCaption(LabelTitle->Caption());
    SetBorderStyle(bsSizeable);

    FramHistory = new TFramXSSKM_History(kind, this);
    FramHistory->SetAlign(alClient);

    BBtnOK->SetVisible(false);
    BBtnCancel->SetCaption(QStringLiteral("关闭"));
    btnExcel = new TBitBtn(PanelFoot);
    btnExcel->setObjectName(QStringLiteral("btnExcel"));
    // Placed relative to the hidden OK button: 95 to its left at a width of 85 leaves a gap of 10.
    // With OK at 300, this button covers 205 to 290.
    btnExcel->SetBounds(BBtnOK->Left() - 95, 8, 85, 25);
    btnExcel->SetAnchors(akTop | akRight);
    btnExcel->SetCaption(QStringLiteral("导出"));
    btnExcel->OnClick = [this](QObject *) { FramHistory->actExcel->Execute(); };
    if (!history) {
        btnHistory = new TBitBtn(PanelFoot);
        btnHistory->setObjectName(QStringLiteral("btnHistory"));
        // Takes the place of the hidden OK button, beside the export button.
        btnHistory->SetBounds(BBtnOK->Left(), 8, 85, 25);
        btnHistory->SetAnchors(akTop | akRight);
        btnHistory->SetCaption(QStringLiteral("历史"));
        btnHistory->OnClick = [this](QObject *) { FramHistory->acOpen->Execute(); };
    }
    SetClientSize(640, 400);
}

TFrmXSSKM_History::~TFrmXSSKM_History() = default;

void TFrmXSSKM_History::SetSubject(const QString &jgid, qint64 fundId)
{
    FramHistory->SetSubject(jgid, fundId);
    // The number is filled in before the institution id, so a percent sign in the id is not taken
    // for a place marker by a later arg call.
    if (FramHistory->ListKind() == TFramXSSKM_History::SubjectHistory)
        LabelDesc->SetCaption(QStringLiteral("账套%1中机构「%2」的销售商科目的修改记录").arg(fundId).arg(jgid));
    else
        LabelDesc->SetCaption(QStringLiteral("账套%1中已删除的销售商科目").arg(fundId));
}

// ---------------------------------------------------------------- routines

bool ShowXSSKMHistory(const Variant &NodeID)
{
    QString jgid;
    qint64 fundId = 0;
    if (!keyOf(NodeID, &jgid, &fundId))
        return false;
    std::unique_ptr<TFrmXSSKM_History> dlg(
        TBaseDialogForm::Create<TFrmXSSKM_History>(TFramXSSKM_History::SubjectHistory));
    dlg->SetSubject(jgid, fundId);
    // RefreshHistory has already shown the reason, so the window is dropped without another
    // message.
    if (!dlg->FramHistory->LoadHistory())
        return false;
    dlg->ShowModal();
    // True means the history was shown; there is nothing to confirm, so the modal result is not
    // used.
    return true;
}

bool ShowXSSKMDeleted(const QString &fundId)
{
    bool ok = false;
    const qint64 id = fundId.trimmed().toLongLong(&ok);
    // Text that is not a whole number, the empty text included, ends here without a window; " 12 "
    // is accepted as 12.
    if (!ok)
        return false;
    std::unique_ptr<TFrmXSSKM_History> dlg(
        TBaseDialogForm::Create<TFrmXSSKM_History>(TFramXSSKM_History::DeletedSubjects));
    // No institution is named, since this list covers the whole account set.
    dlg->SetSubject(QString(), id);
    if (!dlg->FramHistory->LoadHistory())
        return false;
    dlg->ShowModal();
    return true;
}

}  // namespace kt
