/*
 * Fetches the account sets with the user's rights from the server and offers them in a combo,
 * singly or with ticks. Refresh parses the answer into m_books and m_rights; refill rebuilds the
 * rows from m_books alone, so filter changes need no server call. The selection crosses a rebuild
 * as the text of Value(), read before and assigned after. Ticks are kept only as check states in
 * the item model, which Value, BookGrant and the painted text read back.
 */
#include "libraries/ktbeLib/Ktpubedit.h"

#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/Ktxmloperate.h"
#include "platform/data/RowsetXml.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QStandardItemModel>

namespace kt {

namespace {
const QString kDefaultBookType = QStringLiteral("管理账套+侧袋账套");
}

TktComboBook::TktComboBook(QWidget *parent) : TktCustomComboBox(parent), m_bookType(kDefaultBookType)
{
    // Mouse events of an item view arrive at its viewport, so a filter on the view itself would
    // miss the clicks.
    view()->viewport()->installEventFilter(this);
}

TktComboBook::~TktComboBook() = default;

void TktComboBook::SetBookType(const QString &t)
{
    m_bookType = t.isEmpty() ? kDefaultBookType : t;
    Refresh();
}

void TktComboBook::SetEntryID(int id)
{
    m_entryId = id;
    // Before the first load the new value is only stored; the refill inside Refresh applies it
    // later.
    if (m_loaded)
        refill();
}

void TktComboBook::SetShowAllSelect(bool on)
{
    m_showAll = on;
    if (m_loaded)
        refill();
}

void TktComboBook::SetMultiSelect(bool on)
{
    if (on == m_multi)
        return;
    // Read before m_multi flips, because Value() reads the ticks in one mode and the current entry
    // in the other. The refill below already reads in the new mode, where a single choice of 1001
    // has no tick yet, so this copy is what carries it over.
    const QString keep = Value();
    m_multi = on;
    if (m_loaded)
        refill();
    SetValue(keep);
    update();
}

void TktComboBook::ensureLoaded()
{
    if (!m_loaded)
        Refresh();
}

int TktComboBook::Refresh()
{
    // Set before the call, whatever its outcome: a failed load is not retried on each later need,
    // and the SetValue inside refill cannot start Refresh again.
    m_loaded = true;
    m_lastError.clear();
    TXMLOperator doc(QStringLiteral("<param/>"));
    doc.SetElement(QString(), {QStringLiteral("BookType")}, {Variant(m_bookType)});
    Variant result;
    QString error;
    const int r = BussinessMethod(QStringLiteral("GetBookGrantList"), doc.XML(), result, error);
    QList<TktBookEntry> books;
    int answer = r;
    if (r >= 0) {
        const rowset::ReadResult rr = rowset::read(result.toString().toUtf8());
        if (!rr.ok()) {
            error = QStringLiteral("服务器返回的账套列表无法识别：%1").arg(rr.error);
            answer = -1;
        } else if (rr.recordset) {
            Recordset &rs = *rr.recordset;
            const int fz = rs.fieldIndex(QStringLiteral("L_ZTBH")), fn = rs.fieldIndex(QStringLiteral("VC_NAME")),
                      fk = rs.fieldIndex(QStringLiteral("L_KIND")), fg = rs.fieldIndex(QStringLiteral("L_GRANT"));
            // L_KIND is optional and counts as 1 when absent; without one of the other three
            // fields the whole answer is rejected with -1.
            if (fz < 0 || fn < 0 || fg < 0) {
                error = QStringLiteral("服务器返回的账套列表缺少字段");
                answer = -1;
            } else {
                for (rs.moveFirst(); !rs.eof(); rs.moveNext()) {
                    TktBookEntry e;
                    e.id = rs.value(fz).toInt();
                    e.name = rs.value(fn).toString();
                    e.kind = fk >= 0 ? int(rs.value(fk).toInt()) : 1;
                    e.rights = int(rs.value(fg).toInt());
                    books.append(e);
                }
            }
        }
    }
    // A failure drops the earlier list too, so GetBookGrant then answers -1 for each id instead of
    // outdated rights.
    m_books = answer >= 0 ? books : QList<TktBookEntry>();
    m_rights.clear();
    for (const TktBookEntry &e : m_books)
        m_rights.insert(e.id, e.rights);
    // Comes before the message box, so the rows already match m_books while the box is open.
    refill();
    if (answer < 0) {
        m_lastError = error;
        if (!error.isEmpty())
            ktMsgBox(error, QStringLiteral("获取账套信息"), MB_ICONERROR);
    }
    return answer;
}

void TktComboBook::refill()
{
    const QString keep = Value();
    ++m_programmatic;
    Clear();
    if (m_showAll)
        AddItemValue(QString::fromUtf8(AllCaption), QString::fromUtf8(AllValue));
    const int need = std::max(0, m_entryId);
    for (const TktBookEntry &e : m_books) {
        // Each needed bit must be held: with need 3, rights 1 gives 1 & 3 = 1 and the entry is
        // skipped, while rights 3 passes.
        if (need != 0 && (e.rights & need) != need)
            continue;
        AddItemValue(QStringLiteral("%1_%2").arg(e.id).arg(e.name), QString::number(e.id));
    }
    // Gives each new row a check state, so the list shows boxes before anything is ticked.
    if (m_multi)
        for (int i = 0; i < count(); ++i)
            setChecked(i, false);
    --m_programmatic;
    // The selection survives when the account set is still offered.
    SetValue(keep);
    update();
}

QString TktComboBook::Value() const
{
    if (!m_multi)
        return TktCustomComboBox::Value();
    return CheckedValues().join(QLatin1Char(','));
}

void TktComboBook::SetValue(const QString &value)
{
    // An empty value needs no list to match against, so clearing the combo does not call the
    // server.
    if (!m_loaded && !value.isEmpty())
        ensureLoaded();
    if (!m_multi) {
        TktCustomComboBox::SetValue(value);
        return;
    }
    const QStringList wanted = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList values = Values();
    // Codes that are not offered are dropped: "1001,9999" ticks only 1001 when 9999 has no row,
    // and Value() then answers "1001".
    for (int i = 0; i < count(); ++i)
        setChecked(i, i < values.size() && wanted.contains(values.at(i)));
    update();
}

QStringList TktComboBook::CheckedValues() const
{
    QStringList out;
    if (!m_multi)
        return out;
    const QStringList values = Values();
    for (int i = 0; i < count() && i < values.size(); ++i) {
        if (!isChecked(i))
            continue;
        // A ticked "全部" overrides the other ticks, which stay set in the model but are left out of
        // the answer.
        if (values.at(i) == QLatin1String(AllValue))
            return {QString::fromUtf8(AllValue)};
        out.append(values.at(i));
    }
    return out;
}

int TktComboBook::BookGrant() const
{
    // The getter stays const for callers although the first call may load the list.
    const_cast<TktComboBook *>(this)->ensureLoaded();
    if (!m_multi) {
        const QString v = TktCustomComboBox::Value();
        if (v.isEmpty() || v == QLatin1String(AllValue))
            return -1;
        return GetBookGrant(v.toLongLong());
    }
    const QStringList ticked = CheckedValues();
    if (ticked.isEmpty() || ticked.contains(QLatin1String(AllValue)))
        return -1;
    // Starts with every bit but the sign, so the first set's rights pass unchanged. Ticked sets
    // with rights 3 and 1 give 3 & 1 = 1. One set without known rights makes the whole answer -1.
    int bits = 0x7fffffff;
    for (const QString &v : ticked) {
        const int r = GetBookGrant(v.toLongLong());
        if (r < 0)
            return -1;
        bits &= r;
    }
    return bits;
}

int TktComboBook::GetBookGrant(qint64 id) const
{
    const_cast<TktComboBook *>(this)->ensureLoaded();
    return m_rights.value(id, -1);
}

void TktComboBook::setChecked(int row, bool on)
{
    // Does nothing for a row without an item or a model of another class.
    if (auto *m = qobject_cast<QStandardItemModel *>(model())) {
        if (QStandardItem *it = m->item(row)) {
            it->setCheckable(m_multi);
            it->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    }
}

bool TktComboBook::isChecked(int row) const
{
    // A row that never got a check state yields an invalid variant, which converts to 0 and reads
    // as unticked.
    return model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

QString TktComboBook::multiText() const
{
    QStringList texts;
    for (int i = 0; i < count(); ++i)
        if (isChecked(i))
            texts.append(itemText(i));
    return texts.join(QLatin1Char(','));
}

void TktComboBook::showPopup()
{
    ensureLoaded();
    TktCustomComboBox::showPopup();
}

void TktComboBook::hidePopup() { TktCustomComboBox::hidePopup(); }

bool TktComboBook::eventFilter(QObject *watched, QEvent *e)
{
    if (m_multi && watched == view()->viewport() &&
        (e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::MouseButtonPress ||
         e->type() == QEvent::MouseButtonDblClick)) {
        // Presses and double clicks are swallowed without effect and only the release toggles, so
        // one click changes a tick once. With ReadOnly the release is swallowed too and the ticks
        // stay. The tick is set before the notifications, so a handler reads the new Value().
        if (e->type() == QEvent::MouseButtonRelease && !ReadOnly()) {
            const QModelIndex idx = view()->indexAt(static_cast<QMouseEvent *>(e)->position().toPoint());
            if (idx.isValid()) {
                setChecked(idx.row(), !isChecked(idx.row()));
                update();
                emit Change();
                if (OnChange)
                    OnChange(this);
            }
        }
        return true;  // the list stays open for more ticks
    }
    return TktCustomComboBox::eventFilter(watched, e);
}

void TktComboBook::paintEvent(QPaintEvent *e)
{
    if (!m_multi) {
        TktCustomComboBox::paintEvent(e);
        return;
    }
    // The current entry says nothing about the ticks, so the field is painted with their joined
    // captions instead.
    paintCombo(multiText());
}

}  // namespace kt
