// The distributor-subject list made through SHOW_XSSKM_List as a host makes
// it, against the embedded server with its demo data: the parameter
// function, deleting one and several records, the Excel export's file name
// and contents (read back, and converted by LibreOffice where it is
// installed) and the print preview of a long list.
#include "XsskmTestSupport.h"

#include "libraries/ktbeLib/KtXlsxReader.h"
#include "libraries/ktbeLib/Ktexportutils.h"
#include "libraries/ktbeLib/Ktwaitform.h"
#include "tests/support/LibreOfficeCsv.h"

#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QFileDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace kt;
using namespace kt::test;

namespace {

// The host's side of the parameter function: a document naming the account
// set, or none while `book` is empty.
struct HostParams {
    // Sent to the server as it stands, so a test can also put in text that is no number and let
    // the load fail on it.
    QString book;
    // Raised before `book` is looked at, so calls that end in a refusal count as well; the test
    // without parameters depends on that.
    int calls = 0;
    // Static, so that its address fits a plain function pointer; the object comes back through
    // `data`. The HostParams must therefore live as long as the list may still ask for its
    // parameters.
    static bool fn(void *data, QString &params)
    {
        auto *self = static_cast<HostParams *>(data);
        ++self->calls;
        // The list has to hand in an empty string on every call; what an earlier call wrote must
        // not come back here.
        EXPECT_TRUE(params.isEmpty());
        if (self->book.isEmpty())
            return false;
        // The category 7 is the same number that makeList passes to SHOW_XSSKM_List. For book
        // "1001" the document carries FundID 1001 and ywlb 7.
        TXMLOperator doc(QStringLiteral("<param/>"));
        doc.SetElement(QString(), {QStringLiteral("FundID"), QStringLiteral("ywlb")}, {Variant(self->book), Variant(7)});
        params = doc.XML();
        return true;
    }
};

// A record's key: institution first, then account set, the order of "VC_JGID;L_ZTBH" used with
// Locate below. The institution stays text because "001" as a number would lose its zeros.
Variant key(const char *jgid, int ztbh) { return Variant::array({Variant(jgid), Variant(ztbh)}); }

class XsskmList : public XsskmWindowTest {
protected:
    // Makes and shows the list but loads nothing; a test sets `book` and calls RefreshData itself.
    // The checks are EXPECT because a fatal assertion cannot be used in a function that returns a
    // value, so a failed cast comes back as null.
    TFramXSSKM_List *makeList(HostParams *params)
    {
        // Assigning a new form destroys an earlier one together with the list inside it, so
        // pointers from a former makeList call are dead after a second one.
        m_parent = std::make_unique<TForm>();
        m_parent->resize(800, 500);
        TBaseListFrame *f = SHOW_XSSKM_List(m_parent.get(), 7, &HostParams::fn, params);
        auto *list = qobject_cast<TFramXSSKM_List *>(f);
        EXPECT_TRUE(list);
        m_parent->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_parent.get()));
        return list;
    }
    // The list over an account set of `rows` generated records, loaded;
    // call through ASSERT_NO_FATAL_FAILURE. `params` names the set and must
    // outlive the list.
    void openScaledList(HostParams *params, qint64 book, const QString &name, int rows, TFramXSSKM_List **list)
    {
        // A fatal failure in here returns from this helper alone. Without the check around the
        // call, the test would go on with a null or half-loaded list.
        ASSERT_NO_FATAL_FAILURE(seedScaledBook(book, name, rows));
        // Set after the records exist and before the first RefreshData, because the list asks
        // HostParams::fn for the account set at the time it loads.
        params->book = QString::number(book);
        *list = makeList(params);
        ASSERT_TRUE(*list);
        (*list)->RefreshData();
        // A long list goes on arriving after the first screen.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !(*list)->LoadRunning(); }, 20000));
        // Counted after LoadRunning has turned false; earlier the data set may hold just the first
        // part of the rows.
        ASSERT_EQ((*list)->ADODataSet1->RecordCount(), rows);
    }
    // The list of account set 1002, loaded, and the keys of its subjects
    // 001, 002 and 003, each checked to be there; call through
    // ASSERT_NO_FATAL_FAILURE. `params` must outlive the list.
    void openFirstThreeOf1002(HostParams *params, TFramXSSKM_List **list, QList<Variant> *three)
    {
        // The keys below name 1002 as well; both have to change together if another account set is
        // used.
        params->book = QStringLiteral("1002");
        *list = makeList(params);
        ASSERT_TRUE(*list);
        (*list)->RefreshData();
        *three = {key("001", 1002), key("002", 1002), key("003", 1002)};
        // Checked beforehand because the tests later expect some of these to be gone, and a
        // subject that had not been there at all would satisfy that too.
        for (const Variant &k : *three)
            ASSERT_TRUE(subjectExists(k.at(0).toString(), 1002));
    }
    void TearDown() override
    {
        // Destroys the form and the list in it before the base class tears down. Left to the
        // member's own destructor, they would still be alive while the base TearDown runs.
        m_parent.reset();
        XsskmWindowTest::TearDown();
    }
    QStringList exportedFiles() const
    {
        // Bare names in name order, so a test can compare the whole list. Comparing all names, and
        // not just looking for one, also reveals a temporary file left beside the export.
        return QDir(exportDir()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Owns the form, and through Qt's parent relation the frames made in it; the raw list pointers
    // in the tests are borrowed.
    std::unique_ptr<TForm> m_parent;
};

// A permission handler that hands the list a fixed set of records.
TMultiSelectAction fixedSelection(const QList<Variant> &ids)
{
    // The keys are captured by value, because the list keeps the handler and calls it long after
    // the caller's temporary list is gone.
    return [ids](QObject *, Variant &sel, const QString &act) {
        EXPECT_EQ(act, QStringLiteral("delete"));
        QList<Variant> out;
        // The selection is one flat array, the count first and the keys after it: two keys a and b
        // give [2, a, b].
        out << Variant(qint64(ids.size())) << ids;
        sel = Variant(out);
    };
}

// Comma-separated rows with double-quoted fields ("" inside a quote).
QList<QStringList> parseCsv(const QString &text)
{
    // One pass with three pieces of state: the field being built, the row it belongs to, and
    // whether the position is inside quotes. The text a,"b""c" followed by a line feed gives one
    // row with a and b"c.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (quoted) {
            // The doubled quote has to be tested before the closing one. In the other order "a""b"
            // would close and reopen the quoting and come out as ab, without its quote.
            if (ch == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += ch;
                // Steps over the second quote of the pair, which would otherwise be read as the
                // closing one.
                ++i;
            } else if (ch == QLatin1Char('"')) {
                quoted = false;
            } else {
                // Commas and line breaks inside quotes land here and stay part of the field.
                field += ch;
            }
        } else if (ch == QLatin1Char('"')) {
            quoted = true;
        } else if (ch == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (ch == QLatin1Char('\n')) {
            row << field;
            field.clear();
            // Trailing empty cells of a row (the title row) are dropped.
            while (!row.isEmpty() && row.last().isEmpty())
                row.removeLast();
            // An empty line is kept as an empty row, so row numbers in the result still match
            // those of the sheet.
            rows << row;
            row.clear();
        } else if (ch != QLatin1Char('\r')) {
            // A carriage return outside quotes is dropped, which makes CRLF and LF files give the
            // same rows.
            field += ch;
        }
    }
    // Takes in a last line that has no line feed. A text ending in one leaves both the field and
    // the row empty here, so no extra row appears.
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

}  // namespace

TEST_F(XsskmList, TheExportKeepsCategoryAndParametersAndTwoCallsGiveTwoFrames)
{
    HostParams params;
    TFramXSSKM_List *list = makeList(&params);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->objectName(), QString());
    EXPECT_EQ(list->FYwlb, 7);
    EXPECT_EQ(list->parentWidget(), m_parent.get());
    // The frame fills the form from the start, without waiting for a resize.
    EXPECT_EQ(list->geometry(), m_parent->rect());
    EXPECT_TRUE(publishesProperty(list, "acExcel"));
    // A host can reach the export action by property name, without knowing the frame's class.
    EXPECT_EQ(list->property("acExcel").value<QObject *>(), list->actExcel);
    TBaseListFrame *second = SHOW_XSSKM_List(m_parent.get(), 7, &HostParams::fn, &params);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->objectName(), QString());
    // childAt gives the innermost widget at the point, and the frame is two parents above it.
    // Another nesting level inside the frame would change the number of steps needed here.
    EXPECT_EQ(m_parent->childAt(50, 50)->parentWidget()->parentWidget(), second) << "the later frame lies on top";
    // The form carries no module error after both calls, so the second frame was made without a
    // complaint about the first.
    EXPECT_EQ(m_parent->property(ModuleErrorProperty).toString(), QString());
}

TEST_F(XsskmList, WithoutParametersNothingLoadsAddsOrExports)
{
    HostParams params;
    TFramXSSKM_List *list = makeList(&params);
    // The first load is a good one, because "the grid keeps its rows" means something only when
    // there are rows to lose.
    params.book = QStringLiteral("1001");
    list->RefreshData();
    const int rows = list->ADODataSet1->RecordCount();
    ASSERT_GT(rows, 0);
    params.book.clear();
    // From here on the parameter function returns false. The reload, the add and the export each
    // ask it once, which makes the three calls expected below.
    const int callsBefore = params.calls;
    list->RefreshData();
    EXPECT_EQ(list->ADODataSet1->RecordCount(), rows) << "the grid keeps its rows";
    // Starts as null so that the check after AddSubject shows the refused call left it alone.
    Variant id = Variant::null();
    EXPECT_FALSE(list->AddSubject(id));
    EXPECT_TRUE(id.isNull());
    list->actExcelExecute(nullptr);
    EXPECT_TRUE(exportedFiles().isEmpty());
    EXPECT_EQ(params.calls, callsBefore + 3);
    // A host that gives no parameters is no error: all three operations end without a message.
    EXPECT_EQ(m_boxes.count(), 0);

    // No parameter function at all behaves the same.
    list->FGetParams = nullptr;
    list->RefreshData();
    EXPECT_EQ(list->ADODataSet1->RecordCount(), rows);
}

TEST_F(XsskmList, AFailedLoadIsShownAndTheRowsStay)
{
    HostParams params;
    TFramXSSKM_List *list = makeList(&params);
    params.book = QStringLiteral("1001");
    list->RefreshData();
    const int rows = list->ADODataSet1->RecordCount();
    // Unlike an empty `book`, this gets past the parameter function, so the request is really sent
    // and it is the load that fails.
    params.book = QStringLiteral("not-a-number");
    list->RefreshData();
    ASSERT_EQ(m_boxes.count(), 1);
    EXPECT_EQ(m_boxes.last().caption, QStringLiteral("获取销售商科目数据错误"));
    EXPECT_EQ(m_boxes.last().flags, 16);
    // The message names the parameter that was wrong, not just that the load failed.
    EXPECT_TRUE(m_boxes.last().text.contains(QStringLiteral("FundID")));
    EXPECT_EQ(list->ADODataSet1->RecordCount(), rows);
}

// The list reads the answer in the server's UTF-8; a caller that reads the
// Variant's text and converts it gets exactly the same rows, values and
// kinds, Chinese names and a code full of markup included.
TEST_F(XsskmList, TheListLoadsTheSameRowsAsTheResultTextGives)
{
    // A subject code with markup, a quote, a tab and a character beyond the
    // basic plane (two UTF-16 units, four UTF-8 bytes).
    const QString hostile = QStringLiteral("A&<>\"'\t") + QString::fromUtf8("\xF0\x9F\x98\x80中");
    Variant inst;
    QByteArray instError;
    // This call takes and returns bytes, while the XSSKM_Add call below uses the QString form; the
    // test has both kinds of caller in it.
    ASSERT_GT(BussinessMethod(QByteArrayLiteral("XSSKM_Get_TaXssList"), QByteArray(), inst, instError), 0);
    const RecordsetPtr institutions = XmlToRecordSet(inst.toString());
    ASSERT_TRUE(institutions);
    bool added = false;
    const int jgdm = institutions->fieldIndex(QStringLiteral("VC_JGDM"));
    ASSERT_GE(jgdm, 0);
    // Tries one institution after another until the server accepts the subject, since one that
    // already has a subject in 1001 is turned down. Records count from 1 and fields from 0, here
    // and in the comparison below.
    for (int r = 1; r <= institutions->recordCount() && !added; ++r) {
        TXMLOperator doc(QStringLiteral("<Params/>"));
        doc.SetElement(QString(), {QStringLiteral("FundID"), QStringLiteral("JGID"), QStringLiteral("KMBM")},
                       {Variant(QStringLiteral("1001")), institutions->valueAt(r, jgdm), Variant(hostile)});
        Variant result;
        QString error;
        // A result of zero or more counts as added; a refusal is expected for some institutions,
        // so its error text is not looked at.
        added = BussinessMethod(QStringLiteral("XSSKM_Add"), doc.XML(), result, error) >= 0;
    }
    ASSERT_TRUE(added) << "no institution left without a subject in 1001";

    HostParams params;
    TFramXSSKM_List *list = makeList(&params);
    // Guards the comparison itself: if the added record were missing from both sides, all rows
    // would still agree and the test would prove nothing about the markup.
    bool sawHostile = false;
    for (const char *book : {"1001", "-1"}) {
        SCOPED_TRACE(book);
        params.book = QString::fromLatin1(book);
        list->RefreshData();
        // Fetched apart from the list and right after its load, so both sides describe the same
        // state of the server.
        const RecordsetPtr expected = serverList(params.book);
        ASSERT_TRUE(expected);
        ASSERT_GT(expected->recordCount(), 0);
        TADODataSet *ds = list->ADODataSet1;
        ASSERT_TRUE(ds->Active());
        ASSERT_EQ(ds->RecordCount(), expected->recordCount());
        ASSERT_EQ(ds->FieldCount(), expected->fieldCount());
        for (int f = 0; f < expected->fieldCount(); ++f)
            EXPECT_EQ(ds->Fields().at(f)->FieldName(), expected->field(f).name);
        for (int r = 1; r <= expected->recordCount(); ++r) {
            for (int f = 0; f < expected->fieldCount(); ++f) {
                // Kinds are compared as well as values, so a number that arrived as text is caught
                // even where both would look alike in the grid. The checks are fatal, to stop at
                // the first difference instead of reporting a whole shifted table.
                const Variant got = ds->ValueAt(r, f), want = expected->valueAt(r, f);
                ASSERT_EQ(got.kind(), want.kind()) << "row " << r << " field " << f;
                ASSERT_EQ(got, want) << "row " << r << " field " << f << ": " << got.toString().toStdString();
                sawHostile = sawHostile || got == Variant(hostile);
            }
        }
    }
    EXPECT_TRUE(sawHostile) << "the added subject code reached the grid intact";
    EXPECT_EQ(m_boxes.count(), 0);
}

TEST_F(XsskmList, DeleteWithoutAPermissionHandlerIsRefused)
{
    HostParams params{QStringLiteral("1001")};
    TFramXSSKM_List *list = makeList(&params);
    list->RefreshData();
    // Without a handler nothing has said which records may be deleted, so the call returns false
    // before the user is even asked.
    EXPECT_FALSE(list->DeleteSubjects(list->CurrentNodeID()));
    EXPECT_EQ(m_boxes.count(), 0);
    // A handler that answers with a null selection has the same effect as none: no confirmation
    // and no deletion.
    list->SetMultiSelectAction([](QObject *, Variant &sel, const QString &) { sel = Variant::null(); });
    EXPECT_FALSE(list->DeleteSubjects(list->CurrentNodeID()));
    EXPECT_EQ(m_boxes.count(), 0);
}

TEST_F(XsskmList, DeletingThreeWhereTheSecondFailsDeletesTheFirstOnlyAndReloads)
{
    HostParams params{QStringLiteral("1001")};
    TFramXSSKM_List *list = makeList(&params);
    list->RefreshData();
    ASSERT_TRUE(subjectExists(QStringLiteral("001"), 1001));
    ASSERT_FALSE(subjectExists(QStringLiteral("005"), 1001));  // the demo data has no such subject
    ASSERT_TRUE(subjectExists(QStringLiteral("006"), 1001));
    const int rows = list->ADODataSet1->RecordCount();
    // The missing subject stands in the middle, so one run shows what happens to a record before
    // the failure and to one after it.
    list->SetMultiSelectAction(fixedSelection({key("001", 1001), key("005", 1001), key("006", 1001)}));

    // One answer is queued, for the confirmation; the second box merely reports the failure.
    m_boxes.enqueueAnswer(IDOK);
    // Goes through the action, as a click would, while the later call uses DeleteSubjects directly
    // to see its result as well.
    list->acDel->Execute();
    ASSERT_EQ(m_boxes.count(), 2);
    EXPECT_EQ(m_boxes.calls().at(0).caption, QStringLiteral("确认删除"));  // multi-selection is off
    EXPECT_EQ(m_boxes.calls().at(0).flags, 289);
    EXPECT_EQ(m_boxes.calls().at(1).caption, QStringLiteral("删除数据"));
    EXPECT_EQ(m_boxes.calls().at(1).flags, 48);
    EXPECT_TRUE(m_boxes.calls().at(1).text.contains(QStringLiteral("已不存在")));
    EXPECT_FALSE(subjectExists(QStringLiteral("001"), 1001));
    EXPECT_TRUE(subjectExists(QStringLiteral("006"), 1001)) << "the third is not attempted";
    // Only 001 is gone, so the grid has one row less. It shows this although the batch ended in a
    // failure, because what was deleted before that has to disappear from the list.
    EXPECT_EQ(list->ADODataSet1->RecordCount(), rows - 1) << "reloaded after the first delete";

    // The first fails: one message, nothing deleted, no reload.
    list->SetMultiSelectAction(fixedSelection({key("005", 1001), key("006", 1001)}));
    m_boxes.clear();
    m_boxes.enqueueAnswer(IDOK);
    // The key passed in is null because the handler puts its own selection in its place. The
    // result is false here since no record was deleted before the failure.
    EXPECT_FALSE(list->DeleteSubjects(Variant::null()));
    // The confirmation and the one failure message; 006 is not tried, so it adds no third box.
    EXPECT_EQ(m_boxes.count(), 2);
    EXPECT_TRUE(subjectExists(QStringLiteral("006"), 1001));
}

TEST_F(XsskmList, TheConfirmationNamesTheBatchOnlyForSeveralRecordsAndCancelKeepsThem)
{
    HostParams params;
    TFramXSSKM_List *list = nullptr;
    QList<Variant> three;
    ASSERT_NO_FATAL_FAILURE(openFirstThreeOf1002(&params, &list, &three));
    const QString single = QStringLiteral("请确认是否删除当前所选的记录？");
    // With multi-selection on, the wording depends on the number of records: one record still gets
    // the single text, three get the batch text with the count in it.
    struct Case {
        bool multi;
        int records;
        QString text, caption;
    } cases[] = {
        {false, 1, single, QStringLiteral("确认删除")},
        {true, 1, single, QStringLiteral("确认删除")},
        {true, 3, QStringLiteral("当前选择的记录有3条可删除，请确认是否批量删除？"), QStringLiteral("批量删除")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.records);
        list->SetMultiSelect(c.multi);
        // Takes the first one or three keys, so the count reported by the handler matches the row
        // of the table.
        list->SetMultiSelectAction(fixedSelection(three.mid(0, c.records)));
        m_boxes.clear();
        m_boxes.enqueueAnswer(IDCANCEL);
        // Cancel gives false, the same result as a refusal, and no second box follows.
        EXPECT_FALSE(list->DeleteSubjects(Variant::null()));
        ASSERT_EQ(m_boxes.count(), 1);
        EXPECT_EQ(m_boxes.last().text, c.text);
        EXPECT_EQ(m_boxes.last().caption, c.caption);
        EXPECT_EQ(m_boxes.last().flags, 289);
        for (const Variant &k : three)
            EXPECT_TRUE(subjectExists(k.at(0).toString(), 1002)) << "cancel deletes nothing";
    }
    // OK on the batch deletes all three, with one parameter document each.
    m_boxes.clear();
    // Relies on the last case of the table: multi-selection is still on and the handler still
    // hands out all three keys. Reordering the cases would change what is deleted here.
    m_boxes.enqueueAnswer(IDOK);
    EXPECT_TRUE(list->DeleteSubjects(Variant::null()));
    // The confirmation is the single box; a batch that succeeds is not announced.
    EXPECT_EQ(m_boxes.count(), 1);
    for (const Variant &k : three)
        EXPECT_FALSE(subjectExists(k.at(0).toString(), 1002));
}

TEST_F(XsskmList, ADeleteOverACodeChangedSinceTheListWasLoadedIsRefusedAndKept)
{
    HostParams params;
    TFramXSSKM_List *list = nullptr;
    QList<Variant> three;
    ASSERT_NO_FATAL_FAILURE(openFirstThreeOf1002(&params, &list, &three));
    // A colleague changes the second one after the list was loaded.
    auto other = adminEngine();
    // A second way into the same data that does not pass through the list, so the list still shows
    // the old code of 002 when it deletes.
    ASSERT_TRUE(other);
    ASSERT_EQ(other->call(QStringLiteral("clerk"), QStringLiteral("XSSKM_Edit"),
                          QByteArrayLiteral("<param FundID=\"1002\" JGID=\"002\" KMBM=\"NEW-002\"/>"))
                  .code,
              1);
    list->SetMultiSelect(true);
    list->SetMultiSelectAction(fixedSelection(three));
    m_boxes.enqueueAnswer(IDOK);
    // True although the second record was refused, because the first one had been deleted by then.
    // When the very first one fails, as in the test above, the result is false.
    EXPECT_TRUE(list->DeleteSubjects(Variant::null()));
    ASSERT_EQ(m_boxes.count(), 2);
    EXPECT_EQ(m_boxes.last().caption, QStringLiteral("删除数据"));
    // The message names who made the change and when, then the new code. The time differs from run
    // to run, so the start and the end are checked and the middle is left out.
    EXPECT_TRUE(m_boxes.last().text.startsWith(QStringLiteral("该销售商科目已被「clerk」于 "))) << m_boxes.last().text.toStdString();
    EXPECT_TRUE(m_boxes.last().text.endsWith(QStringLiteral("改为「NEW-002」，请刷新后重试")));
    EXPECT_FALSE(subjectExists(QStringLiteral("001"), 1002));
    EXPECT_TRUE(subjectExists(QStringLiteral("002"), 1002)) << "the changed one is kept";
    EXPECT_TRUE(subjectExists(QStringLiteral("003"), 1002)) << "the loop stops at the refusal";
}

TEST_F(XsskmList, AnOpenListFollowsOtherUsersButNotUnderItsDialog)
{
    HostParams params{QStringLiteral("1001")};
    TFramXSSKM_List *list = makeList(&params);
    // Polling every 20 ms makes the list catch up quickly once the dialog is closed, within the
    // time QTRY_COMPARE waits.
    list->SetPollInterval(20);
    list->RefreshData();
    const int rows = list->ADODataSet1->RecordCount();
    // Puts the current row on 002, which no one touches, so the end of the test can show that the
    // position survives the changes around it.
    ASSERT_TRUE(list->ADODataSet1->Locate(QStringLiteral("VC_JGID;L_ZTBH"), key("002", 1001)));
    // A dash stands for a record that the list does not show, which is how the deletion of 006 is
    // recognised later.
    auto codeOf = [&](const char *jgid) { return list->ShownCode(key(jgid, 1001)).value_or(QStringLiteral("-")); };
    ASSERT_EQ(codeOf("003"), QStringLiteral("220303"));
    ASSERT_EQ(codeOf("006"), QStringLiteral("220306"));
    auto other = adminEngine();
    ASSERT_TRUE(other);

    // The user edits 003 while a colleague changes it and deletes 006.
    const bool saved = kt::test::withEditDialog([&] { EXPECT_FALSE(list->EditSubject(key("003", 1001))); },
                                                [&](TFrmXSSKM_Edit *dlg) {
        ASSERT_EQ(other->call(QStringLiteral("clerk"), QStringLiteral("XSSKM_Edit"),
                              QByteArrayLiteral("<param FundID=\"1001\" JGID=\"003\" KMBM=\"CLERK-WAS-HERE\"/>"))
                      .code,
                  1);
        ASSERT_EQ(other->call(QStringLiteral("admin"), QStringLiteral("XSSKM_Del"),
                              QByteArrayLiteral("<param FundID=\"1001\" JGID=\"006\"/>"))
                      .code,
                  1);
        // Nothing changes under the open dialog.
        list->PollChanges();
        // Lets queued events run before looking, so that an update merely waiting in the queue
        // would not be mistaken for none.
        QApplication::processEvents();
        EXPECT_EQ(codeOf("003"), QStringLiteral("220303"));
        EXPECT_EQ(list->ADODataSet1->RecordCount(), rows);
        dlg->edtKmbm->setFocus();
        // Selects the old code so that the typed text replaces it instead of being added to it.
        dlg->edtKmbm->selectAll();
        QTest::keyClicks(dlg->edtKmbm, QStringLiteral("ADMIN-LATE"));
        QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        // The save is refused because the colleague's code is no longer the one the dialog was
        // opened with. The dialog stays open, so what was typed is not lost.
        ASSERT_EQ(m_boxes.count(), 1);
        EXPECT_TRUE(m_boxes.last().text.contains(QStringLiteral("改为「CLERK-WAS-HERE」"))) << m_boxes.last().text.toStdString();
        EXPECT_TRUE(dlg->isVisible());
        QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
    });
    EXPECT_TRUE(saved);  // the dialog was opened

    // Closed: the list shows the colleague's work, in place.
    QTRY_COMPARE(codeOf("003"), QStringLiteral("CLERK-WAS-HERE"));
    EXPECT_EQ(codeOf("006"), QStringLiteral("-"));
    EXPECT_EQ(list->ADODataSet1->RecordCount(), rows - 1);
    // The row above or below may change or vanish, but the current record is still the same one by
    // its key, not by its row number.
    EXPECT_EQ(list->CurrentNodeID(), key("002", 1001));
    // The note counts by kind of change: 003 was edited and 006 deleted, so one of each.
    EXPECT_EQ(list->ChangeNote(), QStringLiteral("其他用户修改1条、删除1条销售商科目"));
}

TEST_F(XsskmList, ARefusedDeleteWithoutTextShowsNothing)
{
    // clerk may not delete in 1001: the server refuses with a text; a
    // record of an account set the caller cannot see is refused too.
    ktbeDisconnect();
    // Connects as another user before the list is made, so that the load and the delete both run
    // with that user's rights.
    connectAs(QStringLiteral("clerk"), QStringLiteral("demo-clerk"));
    HostParams params{QStringLiteral("1001")};
    TFramXSSKM_List *list = makeList(&params);
    list->RefreshData();
    list->SetMultiSelectAction(fixedSelection({key("001", 1001)}));
    m_boxes.enqueueAnswer(IDOK);
    EXPECT_FALSE(list->DeleteSubjects(Variant::null()));
    // The confirmation comes first and the server's refusal second: the list does not know
    // beforehand that this user may not delete.
    ASSERT_EQ(m_boxes.count(), 2);
    EXPECT_TRUE(m_boxes.last().text.contains(QStringLiteral("删除权限")));
    EXPECT_TRUE(subjectExists(QStringLiteral("001"), 1001));
}

TEST_F(XsskmList, ExportFileIsNamedAfterTheAccountSetAndStaysInTheFolder)
{
    {
        auto e = adminEngine();
        QString error;
        // The name holds a step to the parent folder, slashes, a colon and an asterisk. In the
        // expected file name the dots stay, while the slashes, the colon and the asterisk each
        // become an underscore, so the name can no longer lead out of the folder.
        ASSERT_TRUE(e->addAccountSet(3001, QStringLiteral("../逃逸/名:称*"), engine::BookKind::Managed, &error))
            << error.toStdString();
        // The new set is granted to admin so that its list loads; a failed load would add a second
        // box to the one expected at the end.
        ASSERT_TRUE(e->grantBook(QStringLiteral("admin"), 3001, 3, &error)) << error.toStdString();
    }
    HostParams params;
    TFramXSSKM_List *list = makeList(&params);
    struct Case {
        const char *book;
        QString file;
    } cases[] = {
        {"1001", QStringLiteral("销售商科目_1001_青松稳健增长基金.xlsx")},
        {"-1", QStringLiteral("销售商科目_全部.xlsx")},      // no name for "all"
        {"9876", QStringLiteral("销售商科目_全部.xlsx")},    // an unknown account set has none
        {"3001", QStringLiteral("销售商科目_3001_.._逃逸_名_称_.xlsx")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.book);
        // Two of the cases share one file name. Without clearing the folder first, the file of the
        // earlier case would make the later one pass.
        for (const QString &f : exportedFiles())
            QFile::remove(QDir(exportDir()).filePath(f));
        params.book = QString::fromLatin1(c.book);
        list->RefreshData();
        list->actExcel->Execute();
        EXPECT_EQ(exportedFiles(), QStringList{c.file});
    }
    // Looks in the folder above the export folder, where a name beginning with ../ would have put
    // the file. The pattern also matches names with something after the suffix.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.xlsx*")}, QDir::Files), QStringList())
        << "nothing outside the folder";
    // Only the unknown account set's list could not be loaded; its export
    // still ran (with the rows shown) under the name for all.
    ASSERT_EQ(m_boxes.count(), 1);
    EXPECT_EQ(m_boxes.last().caption, QStringLiteral("获取销售商科目数据错误"));
}

TEST_F(XsskmList, WithoutAnExportFolderTheSaveDialogAsksWithTheNamePreset)
{
    // With this variable set the export writes straight into that folder; without it the user is
    // asked.
    qunsetenv("KT_EXPORT_DIR");
    HostParams params{QStringLiteral("1001")};
    TFramXSSKM_List *list = makeList(&params);
    list->RefreshData();
    const QString chosen = m_dir.filePath(QStringLiteral("mine"));
    struct Case {
        QString answer;  // the file the user picks; empty: cancel
        QString written;
    } cases[] = {
        {QString(), QString()},
        {chosen, chosen + QStringLiteral(".xlsx")},  // the suffix is added
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        int asked = 0;
        // Stands in for running the dialog, which would wait for a user. The string returned is
        // the chosen path, and an empty one means cancel.
        TRepExportAction::SetSaveDialogRunner([&](QFileDialog *dlg) {
            ++asked;
            EXPECT_EQ(dlg->windowTitle(), QStringLiteral("导出到Excel文件"));
            EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(QFileInfo(dlg->selectedFiles().value(0)).fileName(),
                      QStringLiteral("销售商科目_1001_青松稳健增长基金.xlsx"));
            EXPECT_TRUE(dlg->nameFilters().value(0).contains(QStringLiteral("*.xlsx")));
            return c.answer;
        });
        list->actExcel->Execute();
        // The runner is shared by all export actions and refers to local variables, so it has to
        // be taken back before they go out of scope.
        TRepExportAction::SetSaveDialogRunner(nullptr);
        EXPECT_EQ(asked, 1);
        if (c.written.isEmpty()) {
            // Cancelling writes no workbook at all, under the preset name or any other.
            EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.xlsx")}, QDir::Files), QStringList());
        } else {
            XlsxReader reader;
            QString error;
            ASSERT_TRUE(reader.open(c.written, &error)) << error.toStdString();
            XlsxSheet sheet;
            ASSERT_TRUE(reader.readSheet(0, &sheet, &error)) << error.toStdString();
            // Two rows more than the records: the title and the column headings.
            EXPECT_EQ(sheet.rows.size(), list->ADODataSet1->RecordCount() + 2);
        }
    }
    // Only the file written is announced, with its path.
    ASSERT_EQ(m_boxes.count(), 1);
    EXPECT_EQ(m_boxes.last().caption, QStringLiteral("导出到Excel文件"));
    EXPECT_TRUE(m_boxes.last().text.contains(chosen + QStringLiteral(".xlsx"))) << m_boxes.last().text.toStdString();
}

namespace {

// Receives the URLs QDesktopServices would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its method name, so `open` must be a slot known to the meta-object
    // system. That is why this class needs Q_OBJECT and the .moc include at the end.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Takes the registration back, since it points to this object and would outlast it.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

}  // namespace

TEST_F(XsskmList, ExportAndPdfSayWhereTheFileWentAndOpenItsFolder)
{
    qunsetenv("KT_EXPORT_DIR");
    HostParams params{QStringLiteral("1001")};
    TFramXSSKM_List *list = makeList(&params);
    list->RefreshData();
    const QString folder = m_dir.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Keeps the preset name and changes just the folder. Both cases pass through this runner, the
    // workbook and the PDF saved from the preview.
    TRepExportAction::SetSaveDialogRunner([&](QFileDialog *dlg) {
        return QDir(folder).filePath(QFileInfo(dlg->selectedFiles().value(0)).fileName());
    });
    UrlCatcher urls;
    struct Case {
        const char *what;
        std::function<void()> run;
        QString file, caption, said;
    } cases[] = {
        {"导出", [&] { list->actExcel->Execute(); }, QStringLiteral("销售商科目_1001_青松稳健增长基金.xlsx"),
         QStringLiteral("导出到Excel文件"), QStringLiteral("已导出到Excel文件")},
        {"保存为PDF", [&] {
             TRepPrintAction print(list);
             print.SetSource(list);
             print.SetTitle(QStringLiteral("销售商科目"));
             print.SetShowPreview(true);
             // The preview is not run; its save action is triggered directly, and the printing
             // ends when this returns.
             TRepPrintAction::SetPreviewRunner([](QPrintPreviewDialog *dlg) {
                 if (auto *save = dlg->findChild<QAction *>(QStringLiteral("actSavePdf")))
                     save->trigger();
                 return 0;
             });
             print.Execute();
             TRepPrintAction::SetPreviewRunner(nullptr);
         },
         QStringLiteral("销售商科目.pdf"), QStringLiteral("保存为PDF"), QStringLiteral("已保存为PDF文件")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The second round writes over the file of the first, so saving to an existing path is
        // covered as well.
        for (const int answer : {IDNO, IDYES}) {
            const int before = m_boxes.count();
            urls.opened.clear();
            m_boxes.enqueueAnswer(answer);
            c.run();
            const QString path = QDir(folder).filePath(c.file);
            ASSERT_TRUE(QFileInfo::exists(path));
            ASSERT_EQ(m_boxes.count(), before + 1);
            EXPECT_EQ(m_boxes.last().caption, c.caption);
            EXPECT_TRUE(m_boxes.last().text.startsWith(c.said)) << m_boxes.last().text.toStdString();
            EXPECT_TRUE(m_boxes.last().text.contains(path)) << m_boxes.last().text.toStdString();
            // Looks at the button type alone, leaving the icon and default button bits out of the
            // comparison.
            EXPECT_EQ(m_boxes.last().flags & MB_TYPEMASK, MB_YESNO);
            // "打开所在文件夹" opens the folder; "确定" nothing.
            if (answer == IDYES)
                EXPECT_EQ(urls.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
            else
                EXPECT_TRUE(urls.opened.isEmpty());
        }
    }
    TRepExportAction::SetSaveDialogRunner(nullptr);
}

TEST_F(XsskmList, ExportedWorkbookHoldsTheGridsRowsAndTexts)
{
    HostParams params{QStringLiteral("1001")};
    TFramXSSKM_List *list = makeList(&params);
    list->RefreshData();
    // Sorted by the venue, descending: the file follows the grid's order.
    list->GridTitleBtnClick(list->DBGridEh1, 4, list->FindColumn(QStringLiteral("L_SCLB"), false));
    // The second click on the same heading turns the order round; the sort text checked below
    // confirms that it ended up descending.
    list->GridTitleBtnClick(list->DBGridEh1, 4, list->FindColumn(QStringLiteral("L_SCLB"), false));
    TADODataSet *ds = list->ADODataSet1;
    ASSERT_EQ(ds->Sort(), QStringLiteral("L_SCLB DESC"));
    list->actExcel->Execute();
    const QString file = QDir(exportDir()).filePath(QStringLiteral("销售商科目_1001_青松稳健增长基金.xlsx"));
    ASSERT_TRUE(QFileInfo::exists(file));

    XlsxReader reader;
    QString error;
    ASSERT_TRUE(reader.open(file, &error)) << error.toStdString();
    EXPECT_EQ(reader.sheetNames(), QStringList{"销售商科目"});
    XlsxSheet sheet;
    ASSERT_TRUE(reader.readSheet(0, &sheet, &error)) << error.toStdString();
    const int n = ds->RecordCount();
    EXPECT_EQ(sheet.cell(0, 0).text, QStringLiteral("销售商科目"));
    EXPECT_EQ(sheet.rowTexts(1), (QStringList{"账套", "机构编号", "机构名称", "销售商清算点", "科目编码"}));
    // Row 0 of the sheet holds the title, row 1 the headings and row 2 the first record, so record
    // r of the grid is sheet row r + 1.
    for (int c = 0; c < 5; ++c)
        EXPECT_TRUE(sheet.cell(1, c).bold) << c;
    EXPECT_EQ(sheet.frozenRows, 2);
    // The filter range counts sheet rows from 1 and includes the headings. With 10 records it is
    // A2:E12: the title in row 1, the headings in 2, the records in 3 to 12.
    EXPECT_EQ(sheet.autoFilter, QStringLiteral("A2:E%1").arg(n + 2));
    ASSERT_EQ(sheet.rows.size(), n + 2);
    for (int r = 1; r <= n; ++r)
        ASSERT_EQ(sheet.rowTexts(r + 1), gridRow(list, r)) << "row " << r;
    // Codes stay text with their leading zeros; widths follow the grid.
    EXPECT_EQ(sheet.cell(2, 1).kind, XlsxCell::Text);
    EXPECT_TRUE(sheet.cell(2, 1).text.startsWith(QLatin1Char('0')));
    // The first record after the descending sort; the cell holds the venue's name as the grid
    // shows it, not the stored value.
    EXPECT_EQ(sheet.cell(2, 3).text, QStringLiteral("深圳"));
    EXPECT_GT(sheet.colWidths.value(0), sheet.colWidths.value(1) * 2);
}

namespace {

// Watches for a progress window by its name; with `cancel` it presses the
// window's cancel button as soon as it has appeared.
class ProgressWatch : public QObject {
public:
    // The default is the window of the Excel export; printing uses another name, which its test
    // passes in.
    explicit ProgressWatch(const char *name = "ktExportProgress") : name(QLatin1String(name)) {}
    QString name;
    bool cancel = false;
    int shown = 0;
    // Stays at -1 until a window has been seen, so a test cannot mistake "not shown" for a count
    // of zero.
    int maximum = -1;
    QString title, label;
    QWidget *parent = nullptr;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // Installed on the application, the filter sees the events of all objects, so it has to
        // pick out the show event of the one window by its name.
        if (e->type() != QEvent::Show || o->objectName() != name)
            return false;
        auto *dlg = qobject_cast<QProgressDialog *>(o);
        if (!dlg)
            return false;
        ++shown;
        maximum = dlg->maximum();
        parent = dlg->parentWidget();
        title = dlg->windowTitle();
        label = dlg->labelText();
        if (cancel) {
            // The window may be deleted before the queued click runs; the guard is null then and
            // the click is left out.
            QPointer<QProgressDialog> guard(dlg);
            // Queued because this runs inside the window's own show event. The click is delivered
            // once events are processed again, when the window is up.
            QMetaObject::invokeMethod(
                this,
                [guard] {
                    if (QPushButton *b = guard ? guard->findChild<QPushButton *>() : nullptr)
                        QTest::mouseClick(b, Qt::LeftButton);
                },
                Qt::QueuedConnection);
        }
        // The event is passed on, since the filter merely watches; swallowing it would disturb the
        // window.
        return false;
    }
};

}  // namespace

TEST_F(XsskmList, ALongExportShowsItsProgressAndCancelKeepsTheEarlierFile)
{
    HostParams params;
    TFramXSSKM_List *list = nullptr;
    ASSERT_NO_FATAL_FAILURE(openScaledList(&params, 9003, QStringLiteral("进度"), 20000, &list));
    const QString file = QDir(exportDir()).filePath(QStringLiteral("销售商科目_9003_进度.xlsx"));

    // No delay, so the window appears however fast the machine is. The setting is static and would
    // carry over into later tests, hence the -1 at the end.
    TRepExportAction::SetProgressDelay(0);
    ProgressWatch watch;
    qApp->installEventFilter(&watch);
    list->actExcel->Execute();
    EXPECT_GE(watch.shown, 1);
    EXPECT_EQ(watch.maximum, 20000);
    EXPECT_EQ(watch.title, QStringLiteral("导出到Excel文件"));
    EXPECT_FALSE(watch.label.isEmpty());
    // The window has been deleted and not just hidden, so repeated exports do not pile up windows
    // under the form.
    EXPECT_EQ(m_parent->findChild<QProgressDialog *>(), nullptr) << "the window goes with the export";
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // An .xlsx file is a ZIP archive, and those begin with the letters PK.
    EXPECT_TRUE(written.readAll().startsWith("PK")) << "a workbook";
    written.close();
    // What an earlier export left there, told apart from any new workbook.
    const QByteArray first("an earlier export");
    ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
    written.write(first);
    written.close();

    // Cancelled part way: nothing said, the earlier file as it was, no
    // half-written file left beside it.
    watch.cancel = true;
    // Counts anew, so the check below proves that the second export showed a window whose button
    // could be pressed.
    watch.shown = 0;
    list->actExcel->Execute();
    qApp->removeEventFilter(&watch);
    TRepExportAction::SetProgressDelay(-1);
    EXPECT_GE(watch.shown, 1);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), first);
    EXPECT_EQ(exportedFiles(), QStringList{QFileInfo(file).fileName()});
    // Covers both exports: one written into the preset folder is not announced, and neither is a
    // cancelled one.
    EXPECT_EQ(m_boxes.count(), 0);
}

TEST_F(XsskmList, LibreOfficeOpensTheExportWithTheSameRows)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed; the workbook is read back by the other test";
    HostParams params{QStringLiteral("-1")};
    TFramXSSKM_List *list = makeList(&params);
    list->RefreshData();
    list->actExcel->Execute();
    const QString file = QDir(exportDir()).filePath(QStringLiteral("销售商科目_全部.xlsx"));
    ASSERT_TRUE(QFileInfo::exists(file));

    QByteArray csv;
    QString log;
    ASSERT_TRUE(kt::test::libreOfficeCsv(soffice, file, m_dir.path(), &csv, &log)) << log.toStdString();
    const QList<QStringList> rows = parseCsv(QString::fromUtf8(csv));
    const int n = list->ADODataSet1->RecordCount();
    // The title and headings add two rows. The title row is looked at by its first cell, because
    // parseCsv drops the empty cells after it.
    ASSERT_EQ(rows.size(), n + 2);
    EXPECT_EQ(rows.at(0).value(0), QStringLiteral("销售商科目"));
    EXPECT_EQ(rows.at(1), (QStringList{"账套", "机构编号", "机构名称", "销售商清算点", "科目编码"}));
    for (int r = 1; r <= n; ++r)
        ASSERT_EQ(rows.at(r + 1), gridRow(list, r)) << "row " << r;
}

TEST_F(XsskmList, PrintPreviewOfALongListHasEveryRowOnItsPages)
{
    HostParams params;
    TFramXSSKM_List *list = nullptr;
    ASSERT_NO_FATAL_FAILURE(openScaledList(&params, 9001, QStringLiteral("长列表"), 450, &list));
    TRepPrintAction print(list);
    print.SetSource(list);
    print.SetTitle(QStringLiteral("销售商科目"));
    print.SetShowPreview(true);

    // Values of -1 make the checks fail if the runner is not called or finds no preview widget.
    int previewPages = -1, actionPages = -1;
    QString pdf;
    TRepPrintAction::SetPreviewRunner([&](QPrintPreviewDialog *dlg) {
        dlg->show();
        auto *preview = dlg->findChild<QPrintPreviewWidget *>();
        EXPECT_TRUE(preview);
        if (preview) {
            // Makes the preview lay out its pages now; the page count is read straight afterwards.
            preview->updatePreview();
            previewPages = preview->pageCount();
            // Asks the action for its count with the dialog's own printer, so both numbers rest on
            // the same paper and margins.
            actionPages = print.PageCount(dlg->printer());
        }
        auto *save = dlg->findChild<QAction *>(QStringLiteral("actSavePdf"));
        EXPECT_TRUE(save);
        if (save)
            save->trigger();
        pdf = QDir(exportDir()).filePath(QStringLiteral("销售商科目.pdf"));
        return 0;
    });
    print.Execute();
    TRepPrintAction::SetPreviewRunner(nullptr);
    EXPECT_GE(previewPages, 5) << "450 rows do not fit on one screen's worth of pages";
    EXPECT_EQ(previewPages, actionPages);
    // The saved PDF has the same pages, each with the header and a number.
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << pdf.toStdString();
    const QByteArray bytes = f.readAll();
    // Counts the page objects of the PDF. The line end is part of the search text so that the
    // "/Type /Pages" node, which holds the pages together, is not counted as one.
    EXPECT_EQ(int(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r")), previewPages);
    EXPECT_EQ(m_boxes.count(), 0);
}

// The printed page as a reader holds it: every word at least 10 mm from
// each edge of the sheet, and codes in the grid's face at a size that
// reads (no smaller than the grid shows them).
TEST_F(XsskmList, PrintKeepsMarginsOfTenMillimetresAndReadableCodes)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext is not installed (poppler-utils): the printed page cannot be read back";
    HostParams params{QStringLiteral("1001")};
    TFramXSSKM_List *list = makeList(&params);
    list->RefreshData();
    ASSERT_GT(list->ADODataSet1->RecordCount(), 0);
    TRepPrintAction print(list);
    print.SetSource(list);
    print.SetTitle(QStringLiteral("销售商科目"));
    const QString pdf = m_dir.filePath(QStringLiteral("margins.pdf"));
    QString error;
    ASSERT_TRUE(print.SavePdf(pdf, &error)) << error.toStdString();
    QProcess p;
    // Prints the words of page 1 with their boxes to standard output; the dash stands for the
    // output file.
    p.start(pdftotext, {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                        QStringLiteral("1"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpressionMatch page =
        QRegularExpression(QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\"")).match(html);
    ASSERT_TRUE(page.hasMatch()) << html.left(500).toStdString();
    const double width = page.captured(1).toDouble(), height = page.captured(2).toDouble();
    // A PDF point is 1/72 inch, so 10 mm is 10 / 25.4 * 72, about 28.35 points.
    const double tenMm = 10.0 / 25.4 * 72.0;  // in PDF points
    // Each extreme starts at the opposite edge, so the first word already moves it. The code
    // height starts at 0 and fails its check if the code is not found on the page.
    double left = width, top = height, right = 0, bottom = 0, codeHeight = 0;
    // The code of the current record, which has to stand on page 1 as a word of its own to be
    // measured.
    const QString code = list->ADODataSet1->FieldByName(QStringLiteral("VC_CODE"))->AsString();
    QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    int words = 0;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        ++words;
        left = std::min(left, m.captured(1).toDouble());
        top = std::min(top, m.captured(2).toDouble());
        right = std::max(right, m.captured(3).toDouble());
        bottom = std::max(bottom, m.captured(4).toDouble());
        if (m.captured(5) == code)
            codeHeight = m.captured(4).toDouble() - m.captured(2).toDouble();
    }
    // On a page with hardly any words the margin checks would pass without saying much.
    ASSERT_GT(words, 10);
    EXPECT_GE(left, tenMm) << "left margin";
    EXPECT_GE(top, tenMm) << "top margin";
    EXPECT_LE(right, width - tenMm) << "right margin";
    EXPECT_LE(bottom, height - tenMm) << "bottom margin";
    // At 10 points or more (a word's box is at least its face's size) ...
    EXPECT_GE(codeHeight, 10.0) << code.toStdString();
    // ... in the one face of the grid, Chinese and codes alike (a face
    // without Chinese would bring a second one for the names).
    const QString pdffonts = QStandardPaths::findExecutable(QStringLiteral("pdffonts"));
    // Both tools come from poppler-utils, so with pdftotext present a missing pdffonts is a
    // failure and not a reason to skip.
    ASSERT_FALSE(pdffonts.isEmpty());
    QProcess fonts;
    fonts.start(pdffonts, {pdf});
    ASSERT_TRUE(fonts.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(fonts.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // pdffonts prints two heading lines and then one line per font, so three lines mean a single
    // font.
    EXPECT_EQ(lines.size(), 3) << "one face: " << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(XsskmList, ALongPrintShowsItsProgressAndCancelKeepsTheEarlierPdf)
{
    HostParams params;
    TFramXSSKM_List *list = nullptr;
    ASSERT_NO_FATAL_FAILURE(openScaledList(&params, 9004, QStringLiteral("打印进度"), 600, &list));
    TRepPrintAction print(list);
    print.SetSource(list);
    print.SetTitle(QStringLiteral("销售商科目"));
    // Taken before the PDF is made, and used as the expected maximum of the progress window and
    // the page count of the file.
    const int pages = a4PageCount(&print);
    ASSERT_GE(pages, 5);
    const QString pdf = QDir(exportDir()).filePath(QStringLiteral("列表.pdf"));

    TRepExportAction::SetProgressDelay(0);
    ProgressWatch watch("ktPrintProgress");
    qApp->installEventFilter(&watch);
    QString error;
    ASSERT_TRUE(print.SavePdf(pdf, &error)) << error.toStdString();
    EXPECT_GE(watch.shown, 1);
    EXPECT_EQ(watch.maximum, pages);
    EXPECT_EQ(watch.title, QStringLiteral("打印"));
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The whole file is kept, so that after the cancelled run it can be compared byte for byte.
    const QByteArray complete = f.readAll();
    f.close();
    EXPECT_TRUE(complete.startsWith("%PDF-"));
    EXPECT_EQ(int(complete.count("/Type /Page\n") + complete.count("/Type /Page\r")), pages);

    // Cancelled part way: no error to show, the complete PDF as it was, no
    // half-written file beside it.
    watch.cancel = true;
    watch.shown = 0;
    // False with an empty error text is how a cancel is told apart from a failure, which the
    // caller would have to show.
    EXPECT_FALSE(print.SavePdf(pdf, &error));
    qApp->removeEventFilter(&watch);
    TRepExportAction::SetProgressDelay(-1);
    EXPECT_GE(watch.shown, 1);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), complete);
    EXPECT_EQ(exportedFiles(), QStringList{QStringLiteral("列表.pdf")});

    // A modal preview paints every page without a progress window (its
    // events would repaint the preview from half-painted pages); the PDF it
    // saves shows one over the preview, where its cancel button can be
    // pressed.
    watch.shown = 0;
    watch.cancel = false;
    watch.parent = nullptr;
    qApp->installEventFilter(&watch);
    TRepExportAction::SetProgressDelay(0);
    // Starting at -1, the zero expected below can come only from a runner that was really called.
    int previewPages = -1, shownWhilePainting = -1;
    QWidget *previewDialog = nullptr;
    TRepPrintAction::SetPreviewRunner([&](QPrintPreviewDialog *dlg) {
        previewDialog = dlg;
        // Set by hand because the runner uses show() in place of exec(), which would have made the
        // dialog modal itself.
        dlg->setWindowModality(Qt::ApplicationModal);
        dlg->show();
        if (auto *preview = dlg->findChild<QPrintPreviewWidget *>()) {
            preview->updatePreview();
            previewPages = preview->pageCount();
        }
        // Read between painting and saving. A window counted up to here would belong to the
        // preview, one after it to the PDF.
        shownWhilePainting = watch.shown;
        if (auto *save = dlg->findChild<QAction *>(QStringLiteral("actSavePdf")))
            save->trigger();
        return 0;
    });
    print.Execute();
    TRepPrintAction::SetPreviewRunner(nullptr);
    qApp->removeEventFilter(&watch);
    TRepExportAction::SetProgressDelay(-1);
    EXPECT_EQ(previewPages, pages);
    EXPECT_EQ(shownWhilePainting, 0);
    EXPECT_GE(watch.shown, 1);
    // Compares the pointer alone and does not use the dialog, which may be gone by now.
    EXPECT_EQ(watch.parent, previewDialog);
    EXPECT_TRUE(QFileInfo::exists(QDir(exportDir()).filePath(QStringLiteral("销售商科目.pdf"))));
    EXPECT_EQ(m_boxes.count(), 0);
}

TEST_F(XsskmList, ALongPreviewCountsItsPagesInAWaitWindowThatGoesWithIt)
{
    HostParams params;
    TFramXSSKM_List *list = nullptr;
    ASSERT_NO_FATAL_FAILURE(openScaledList(&params, 9005, QStringLiteral("预览"), 1500, &list));
    TRepPrintAction print(list);
    print.SetSource(list);
    print.SetTitle(QStringLiteral("销售商科目"));
    const int pages = a4PageCount(&print);
    // The check at the end looks for the text of page 21, so the print must have more than 20
    // pages.
    ASSERT_GT(pages, 20);

    // What the wait window's text shows when it is painted.
    struct PaintWatch : QObject {
        QStringList painted;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            // Takes the text at the moment of painting, because a text that is set but not painted
            // would not be seen by the user.
            if (e->type() == QEvent::Paint && o->objectName() == QLatin1String("lblWaitText"))
                if (auto *l = qobject_cast<QLabel *>(o))
                    painted << l->text();
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    int previewPages = -1;
    TRepPrintAction::SetPreviewRunner([&](QPrintPreviewDialog *dlg) {
        dlg->setWindowModality(Qt::ApplicationModal);
        dlg->show();
        if (auto *preview = dlg->findChild<QPrintPreviewWidget *>()) {
            preview->updatePreview();
            previewPages = preview->pageCount();
        }
        return 0;
    });
    print.Execute();
    TRepPrintAction::SetPreviewRunner(nullptr);
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(previewPages, pages);
    EXPECT_TRUE(watch.painted.contains(QStringLiteral("正在准备打印预览：第 1 页 / 共 %1 页").arg(pages)))
        << watch.painted.join(QLatin1Char('|')).toStdString();
    // A second text from further on shows that the count moves and that the window is repainted
    // while the pages are being made.
    EXPECT_TRUE(watch.painted.contains(QStringLiteral("正在准备打印预览：第 21 页 / 共 %1 页").arg(pages)));
    EXPECT_EQ(WaitForm(), nullptr) << "the wait window goes when the pages are done";
    EXPECT_EQ(m_boxes.count(), 0);
}

#include "test_xsskm_list.moc"
