#include "xsskm/ktXSSKM_List.h"

#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/KtbeUtils.h"
#include "libraries/ktbeLib/Ktexportutils.h"
#include "libraries/ktbeLib/Ktxmloperate.h"
#include "platform/data/RowsetStream.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "shell/HostBridge.h"
#include "xsskm/ktXSSKM_History.h"  // 历史, 已删除的科目
#include "xsskm/ktXSSKM_Edit.h"
#include "xsskm/ktXSSKM_Import.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QSettings>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

namespace kt {

namespace {

const QString kBookDictionary = QStringLiteral("管理账套+侧袋账套");

}  // namespace

TFramXSSKM_List::TFramXSSKM_List(QWidget *AOwner) : TBaseListFrame(AOwner)
{
    setObjectName(QStringLiteral("FramXSSKM_List"));

    ADODataSet1 = new TADODataSet(this);
    ADODataSet1->setObjectName(QStringLiteral("ADODataSet1"));
    actExcel = new TAction(ActionList1);
    actExcel->setObjectName(QStringLiteral("actExcel"));
    actExcel->SetCaption(QStringLiteral("导出"));
    actExcel->SetOnExecute([this](QObject *s) { Guarded([&] { actExcelExecute(s); }); });
    actImport = new TAction(ActionList1);
    actImport->setObjectName(QStringLiteral("actImport"));
    actImport->SetCaption(QStringLiteral("导入"));
    actImport->SetOnExecute([this](QObject *s) { Guarded([&] { actImportExecute(s); }); });
    // In the list's own menu too, for hosts that show the list without the
    // container's tool bar.
    NacImport = AddPopupItem("NacImport", actImport);
    actMultiSelect = new TAction(ActionList1);
    actMultiSelect->setObjectName(QStringLiteral("acMultiSelect"));
    actMultiSelect->SetCaption(QStringLiteral("多选"));
    actMultiSelect->setCheckable(true);
    actMultiSelect->SetOnExecute([this](QObject *) {
        Guarded([&] {
            SetMultiSelect(!GetMultiSelect());
            actMultiSelect->SetChecked(GetMultiSelect());
        });
    });
    // The check mark follows the property, also when code switches it.
    actMultiSelect->SetOnUpdate([this](QObject *) { actMultiSelect->SetChecked(GetMultiSelect()); });
    NacMultiSelect = AddPopupItem("NacMultiSelect", actMultiSelect);

    // What the frame's form changes in what it inherits.
    dsData->SetDataSet(ADODataSet1);
    NacUnVerify->SetAction(nullptr);
    acUndo->SetCaption(QStringLiteral("撤回"));
    // The filter is not offered in this list.
    SetFindEnabled(false);
    acFind->SetEnabled(false);
    acFind->SetShortCut(0);
    acFind->SetVisible(false);

    // Decimal fields arrive as floating-point fields.
    ADODataSet1->SetEnableBCD(false);

    TColumnEh *col = FindColumn(QStringLiteral("L_ZTBH"), true);
    ApplyColumnSpec(col, QStringLiteral("width=200;title=账套;align=left"));
    FillDictionary(kBookDictionary, &col->KeyList(), &col->PickList(), true);
    col = FindColumn(QStringLiteral("VC_JGID"), true);
    ApplyColumnSpec(col, QStringLiteral("width=80;title=机构编号;align=left"));
    col = FindColumn(QStringLiteral("VC_JGMC"), true);
    ApplyColumnSpec(col, QStringLiteral("width=120;title=机构名称;align=left"));
    col = FindColumn(QStringLiteral("L_SCLB"), true);
    ApplyColumnSpec(col, QStringLiteral("Width=120;Title=销售商清算点;align=center"));
    SetColumnValueList(col, QStringLiteral("0,1,2"), QStringLiteral("无,上海,深圳"));
    col = FindColumn(QStringLiteral("VC_CODE"), true);
    ApplyColumnSpec(col, QStringLiteral("width=80;title=科目编码;align=left"));
    SetSortEnabled(true);

    SetLookField(QStringLiteral("VC_JGID,L_ZTBH"));

    SetOnRefresh([this](TADODataSet *&ds) { RefreshList(ds); });
    SetOnOpenNode([this](const Variant &id) { return ViewSubject(id); });
    SetOnAddNode([this](Variant &id) { return AddSubject(id); });
    SetOnEditNode([this](const Variant &id) { return EditSubject(id); });
    SetOnDelNode([this](const Variant &id) { return DeleteSubjects(id); });

    // The audit trail: the current subject's changes, and the deleted
    // subjects of the account set.
    acHistory = new TAction(ActionList1);
    acHistory->setObjectName(QStringLiteral("acHistory"));
    acHistory->SetCaption(QStringLiteral("历史"));
    acHistory->SetOnExecute([this](QObject *) { Guarded([&] { ShowHistory(); }); });
    acHistory->SetOnUpdate([this](QObject *) {
        acHistory->SetEnabled(ADODataSet1->Active() && !ADODataSet1->IsEmpty());
    });
    acDeleted = new TAction(ActionList1);
    acDeleted->setObjectName(QStringLiteral("acDeleted"));
    acDeleted->SetCaption(QStringLiteral("已删除的科目"));
    acDeleted->SetOnExecute([this](QObject *) { Guarded([&] { ShowDeleted(); }); });
    Nac_SepHistory = AddPopupItem("Nac_SepHistory", nullptr);
    NacHistory = AddPopupItem("NacHistory", acHistory);
    NacDeleted = AddPopupItem("NacDeleted", acDeleted);
    ApplyActionHints();

    // The user's column layout follows them from machine to machine.
    SetViewName(QStringLiteral("FramXSSKM_List"));

    SetRecordNoun(QStringLiteral("销售商科目"));
    SetOnPollChanges([this](QList<TRecordChange> &changes) { return PollSubjectChanges(changes); });
    SetPollInterval(PollSecondsSetting() * 1000);
}

int TFramXSSKM_List::PollSecondsSetting()
{
    // The host's own settings file; the module runs in the host's process.
    QSettings settings(QStringLiteral("ktxsskm"), QStringLiteral("kt-host"));
    bool ok = false;
    const int seconds = settings.value(QStringLiteral("Lists/PollSeconds"), 5).toInt(&ok);
    return ok ? qBound(0, seconds, 3600) : 5;
}

bool TFramXSSKM_List::AskChanges(const QString &book, qint64 since, RecordsetPtr *rows, qint64 *mark, int *count)
{
    TXMLOperator doc(QStringLiteral("<Params/>"));
    doc.SetElement(QString(), {QStringLiteral("FundID")}, {Variant(book)});
    if (since >= 0)
        doc.SetElement(QString(), {QStringLiteral("Since")}, {Variant(since)});
    QByteArray result;
    QString error;
    const int code = BussinessMethod(QStringLiteral("XSSKM_Changes"), doc.XML(), result, error);
    if (code < 0)
        return false;
    RecordsetPtr rs = XmlToRecordSet(std::move(result));
    if (!rs || rs->recordCount() < 1)
        return false;
    const int id = rs->fieldIndex(QStringLiteral("L_ID"));
    if (id < 0)
        return false;
    *mark = rs->valueAt(rs->recordCount(), id).toInt();
    *count = code;
    *rows = rs;
    return true;
}

bool TFramXSSKM_List::PollSubjectChanges(QList<TRecordChange> &Changes)
{
    if (FChangesSince < 0 || FChangesBook.isEmpty())
        return false;
    QString params;
    if (!GetParams(params) || DeletedAccountSet(params) != FChangesBook)
        return false;  // another account set is about to be loaded
    RecordsetPtr rs;
    qint64 mark = 0;
    int count = 0;
    if (!AskChanges(FChangesBook, FChangesSince, &rs, &mark, &count))
        return false;
    FChangesSince = mark;
    const int zt = rs->fieldIndex(QStringLiteral("L_ZTBH")), jg = rs->fieldIndex(QStringLiteral("VC_JGID"));
    const int code = rs->fieldIndex(QStringLiteral("VC_CODE")), mc = rs->fieldIndex(QStringLiteral("VC_JGMC"));
    const int sc = rs->fieldIndex(QStringLiteral("L_SCLB"));
    if (zt < 0 || jg < 0 || code < 0 || mc < 0 || sc < 0)
        return false;
    for (int pos = 1; pos <= count && pos < rs->recordCount(); ++pos) {
        TRecordChange c;
        const Variant ztbh = rs->valueAt(pos, zt), jgid = rs->valueAt(pos, jg), kmbm = rs->valueAt(pos, code);
        c.NodeID = Variant::array({Variant(jgid.toString()), Variant(ztbh.toInt())});
        c.Deleted = kmbm.isEmptyOrNull();
        if (!c.Deleted)
            c.Values = {{QStringLiteral("VC_JGMC"), rs->valueAt(pos, mc)},
                        {QStringLiteral("L_SCLB"), rs->valueAt(pos, sc)},
                        {QStringLiteral("VC_CODE"), kmbm}};
        Changes << c;
    }
    return true;
}

void TFramXSSKM_List::ShowHistory()
{
    const Variant id = CurrentNodeID();
    if (!id.isEmptyOrNull())
        ShowXSSKMHistory(id);
}

// Unlike a bare read of the attribute, this trims the value and turns an unreadable document into
// an empty string, so FundID " 12 " gives "12" and the caller needs no exception handling.
QString TFramXSSKM_List::DeletedAccountSet(const QString &params)
{
    try {
        const TXMLOperator doc(params);
        return doc.GetElementAttr(QString(), QStringLiteral("FundID")).toString().trimmed();
    } catch (const XmlOperatorError &) {
        return {};
    }
}

void TFramXSSKM_List::ShowDeleted()
{
    QString params;
    if (!GetParams(params))
        return;
    const QString fund = DeletedAccountSet(params);
    // Deleted subjects are kept per account set; "全部" names none.
    if (fund == QLatin1String("-1"))
        ktMsgBox(QStringLiteral("请先选择一个账套，再查看其中已删除的销售商科目"), QStringLiteral("已删除的科目"), MB_ICONWARNING);
    else if (!fund.isEmpty())
        ShowXSSKMDeleted(fund);
}

TFramXSSKM_List::~TFramXSSKM_List()
{
    // The load's steps use this list's members: it ends before they go.
    CancelLoad();
}

int TFramXSSKM_List::PieceRows()
{
    // Tests make the pieces small, so that a list of some thousands of
    // rows arrives in many.
    bool ok = false;
    const int rows = qEnvironmentVariableIntValue("KT_LIST_PIECE_ROWS", &ok);
    return ok && rows > 0 ? rows : 4096;
}

// Params is cleared first, so it is empty when no function is set. FGetParamsData is passed
// through untouched; only the creator's function knows what it points to.
bool TFramXSSKM_List::GetParams(QString &Params) const
{
    Params.clear();
    if (!FGetParams)
        return false;
    return FGetParams(FGetParamsData, Params);
}

void TFramXSSKM_List::RefreshList(TADODataSet *&ADataSet)
{
    QString params;
    if (!GetParams(params))
        return;
    // Where the change feed starts: before the load, so that nothing
    // written while the list loads is missed. It takes effect with the rows
    // of the load; a failed load keeps the rows and the feed's place.
    QString feedBook;
    qint64 feedSince = -1;
    if (PollInterval() > 0) {
        const QString book = DeletedAccountSet(params);
        RecordsetPtr none;
        qint64 mark = 0;
        int count = 0;
        if (!book.isEmpty() && AskChanges(book, -1, &none, &mark, &count)) {
            feedBook = book;
            feedSince = mark;
        }
    }
    ADataSet = ADODataSet1;
    // The answer comes in pieces and is decoded as it comes: the grid shows
    // a screen's worth as soon as it is there, and the frame reads on
    // between paints (TBaseListFrame::BeginGrowingLoad). A failed load keeps
    // the rows shown; StaleRows says they are not fresh.
    const bool staleBefore = FStaleRows;
    FStaleRows = true;
    const QString caption = QStringLiteral("获取销售商科目数据错误");
    int code = 0;
    QString error;
    std::shared_ptr<kt::be::CallStream> stream =
        BussinessStream(QStringLiteral("XSSKM_List"), params, PieceRows(), code, error);
    if (!stream) {
        ktMsgBox(error, caption, MB_ICONERROR);
        return;
    }
    auto reader = std::make_shared<rowset::RowsetStreamReader>();
    // Reads pieces until `enough` rows are in or for about budgetMs
    // (budgetMs < 0: until the end). Answers true at the end of the text.
    auto readOn = [stream, reader](int enough, int budgetMs, QString *why) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            QByteArray piece;
            if (!stream->next(&piece)) {
                const kt::be::CallResult r = stream->result();
                if (r.code < 0)
                    *why = r.error;
                return true;
            }
            if (!reader->feed(std::move(piece))) {
                *why = reader->error();
                return true;
            }
            const RecordsetPtr rs = reader->recordset();
            if (enough > 0 && rs && rs->recordCount() >= enough)
                return false;
            if (budgetMs >= 0 && t.elapsed() >= budgetMs)
                return false;
        }
    };
    // What the end of the text makes of the load: the recordset, or why not.
    auto finish = [stream, reader](const QString &why, QString *error) -> RecordsetPtr {
        if (!why.isEmpty()) {
            *error = why;
            return nullptr;
        }
        const rowset::ReadResult r = reader->finish();
        if (!r.ok()) {
            *error = r.error;
            return nullptr;
        }
        return r.recordset;
    };
    const int rowHeight = std::max(1, DBGridEh1->verticalHeader()->defaultSectionSize());
    const int screen = std::max(1, DBGridEh1->viewport()->height() / rowHeight + 1);
    QString why;
    if (readOn(screen, -1, &why)) {
        // All of it came at once.
        QString readError;
        RecordsetPtr rs = finish(why, &readError);
        if (!rs && !readError.isEmpty()) {
            ktMsgBox(readError, caption, MB_ICONERROR);
            return;
        }
        ADODataSet1->SetRecordset(rs);
        FStaleRows = false;
        FChangesBook = feedBook;
        FChangesSince = feedSince;
        return;
    }
    // The first screen is in: shown now, the rest read on. The rows shown
    // before stay at hand until the load has worked, to be put back if it
    // does not.
    RecordsetPtr before = ADODataSet1->Active() ? ADODataSet1->Recordset() : nullptr;
    ADODataSet1->SetRecordset(reader->recordset());
    FStaleRows = false;
    auto previous = std::make_shared<RecordsetPtr>(std::move(before));
    auto ended = std::make_shared<bool>(false);
    auto putBack = [this, previous, stream, reader]() mutable {
        ADODataSet1->SetRecordset(*previous);
        previous->reset();
    };
    BeginGrowingLoad(
        [this, readOn, finish, putBack, previous, ended, caption, feedBook, feedSince](int budgetMs) mutable {
            if (*ended)
                return FStaleRows ? LoadFailed : LoadDone;
            QString why;
            if (!readOn(0, budgetMs, &why))
                return LoadMore;
            *ended = true;
            QString error;
            if (!finish(why, &error)) {
                putBack();
                FStaleRows = true;
                ktMsgBox(error, caption, MB_ICONERROR);
                return LoadFailed;
            }
            previous->reset();
            FChangesBook = feedBook;
            FChangesSince = feedSince;
            return LoadDone;
        },
        [this, putBack, ended, staleBefore]() mutable {
            // Given up (a new reload, the list going): the rows before come
            // back, as they were.
            if (*ended)
                return;
            *ended = true;
            putBack();
            FStaleRows = staleBefore;
        });
}

bool TFramXSSKM_List::AddSubject(Variant &NodeID)
{
    QString params;
    if (!GetParams(params))
        return false;
    const TXMLOperator doc(params);
    // The new entry starts in the account set the parameters name. NodeID is passed on by
    // reference, so what AddXSSKM writes there reaches the caller.
    const QString fundId = doc.GetElementAttr(QString(), QStringLiteral("FundID")).toString();
    return AddXSSKM(fundId, NodeID);
}

bool TFramXSSKM_List::EditSubject(const Variant &NodeID)
{
    const bool saved = EditXSSKM(NodeID);
    // What others changed while the dialog was open (a refused save names
    // such a change) shows at once, not at the next tick.
    if (!saved && PollInterval() > 0)
        QTimer::singleShot(0, this, [this] { PollChanges(); });
    return saved;
}

bool TFramXSSKM_List::ViewSubject(const Variant &NodeID) { return ViewXSSKM(NodeID); }

bool TFramXSSKM_List::DeleteSubjects(const Variant &)
{
    if (!MultiSelectAction())
        return false;
    const TMultiSelectAction ask = MultiSelectAction();
    Variant selection;
    ask(this, selection, QStringLiteral("delete"));
    if (selection.isNull() || !selection.isArray() || selection.count() < 1)
        return false;
    const int n = int(std::min<qint64>(selection.at(0).toInt(), selection.count() - 1));
    if (n < 1)
        return false;

    int answer;
    if (GetMultiSelect() && n != 1)
        answer = ktMsgBox(QStringLiteral("当前选择的记录有%1条可删除，请确认是否批量删除？").arg(n),
                          QStringLiteral("批量删除"), MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
    else
        answer = ktMsgBox(QStringLiteral("请确认是否删除当前所选的记录？"), QStringLiteral("确认删除"),
                          MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
    if (answer != IDOK)
        return false;

    bool deleted = false;
    for (int i = 1; i <= n; ++i) {
        const Variant &id = selection.at(i);
        if (!id.isArray() || id.count() < 2)
            break;
        // A document per record: one record's OldCode must not reach the next.
        TXMLOperator doc(QStringLiteral("<Params/>"));
        doc.SetElement(QString(), {QStringLiteral("JGID"), QStringLiteral("FundID")},
                       {Variant(id.at(0).toString()), Variant(id.at(1).toInt())});
        // The code the list shows: the server refuses the delete when the
        // subject was changed since (and says by whom), rather than deleting
        // what the user did not see. A record the list does not hold names
        // none, and is deleted as it stands.
        const std::optional<QString> shown = ShownCode(id);
        if (shown)
            doc.SetElement(QString(), {QStringLiteral("OldCode")}, {Variant(*shown)});
        Variant result;
        QString error;
        // Each record's delete is one action with a key of its own; a lost
        // answer is offered as 重试 with that key.
        if (BussinessWrite(QStringLiteral("XSSKM_Del"), doc.XML(), QStringLiteral("删除数据"), result, error) >= 0) {
            deleted = true;
            continue;
        }
        if (!error.isEmpty())
            ktMsgBox(error, QStringLiteral("删除数据"), MB_ICONWARNING);
        // A record changed meanwhile shows its new code at once.
        if (!deleted && PollInterval() > 0)
            QTimer::singleShot(0, this, [this] { PollChanges(); });
        break;
    }
    return deleted;
}

std::optional<QString> TFramXSSKM_List::ShownCode(const Variant &NodeID) const
{
    const RecordsetPtr rs = ADODataSet1->Recordset();
    if (!rs || !NodeID.isArray() || NodeID.count() < 2)
        return std::nullopt;
    const int jg = rs->fieldIndex(QStringLiteral("VC_JGID"));
    const int zt = rs->fieldIndex(QStringLiteral("L_ZTBH"));
    const int code = rs->fieldIndex(QStringLiteral("VC_CODE"));
    if (jg < 0 || zt < 0 || code < 0)
        return std::nullopt;
    const int pos = rs->find({jg, zt}, {Variant(NodeID.at(0).toString()), Variant(NodeID.at(1).toInt())});
    if (pos <= 0)
        return std::nullopt;
    return rs->textAt(pos, code);
}

void TFramXSSKM_List::actExcelExecute(QObject *)
{
    QString params;
    if (!GetParams(params) || !FinishLoad())
        return;
    QString code;
    try {
        const TXMLOperator doc(params);
        code = doc.GetElementAttr(QString(), QStringLiteral("FundID")).toString();
    } catch (const XmlOperatorError &) {
        code.clear();
    }

    TXMLOperator query(QStringLiteral("<param/>"));
    query.SetElement(QString(), {QStringLiteral("ZTBH")}, {Variant(code)});
    Variant result;
    QString error;
    QString name;
    if (BussinessMethod(QStringLiteral("GetZTMC_List_Trade"), query.XML(), result, error) < 0) {
        ktMsgBox(error, QStringLiteral("获取指定账套的账套名称"), MB_ICONERROR);
    } else {
        RecordsetPtr rs = XmlToRecordSet(result.toString());
        if (rs && rs->recordCount() > 0) {
            rs->moveFirst();
            const Variant v = rs->value(QStringLiteral("vc_name"));
            name = v.isEmptyOrNull() ? QString() : v.toString();
        }
    }

    auto exporter = std::make_unique<TRepExportExcel>(this);
    exporter->SetSource(DBGridEh1);
    exporter->SetFileName(name.isEmpty() ? QStringLiteral("销售商科目_全部")
                                         : QStringLiteral("销售商科目_") + code + QLatin1Char('_') + name);
    exporter->SetTitle(QStringLiteral("销售商科目"));
    exporter->SetShowTitle(true);
    exporter->SetShowProgress(true);
    exporter->Execute();
}

void TFramXSSKM_List::actImportExecute(QObject *)
{
    // Called without a file name, so the dialog opens with no file read. The list is reloaded only
    // when rows were written.
    if (ImportXSSKM())
        RefreshData();
}

}  // namespace kt
