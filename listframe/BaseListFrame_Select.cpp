#include "listframe/BaseListFrame_Select.h"

#include "libraries/ktbeLib/Ktwaitform.h"
#include "listframe/Base_ListFrame.h"
#include "listframe/DelimitedText.h"
#include "platform/data/RecordsetInternal.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "platform/vcl/ComCtrls.h"
#include "shell/HostBridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QShowEvent>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <memory>
#include <vector>

namespace kt {

namespace {

const QString kString = QStringLiteral("string");
const QString kNumber = QStringLiteral("number");
const QString kDate = QStringLiteral("date");

QFont songFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun")});
    f.setPixelSize(12);
    return f;
}

TktComboBoxValue *makeCombo(QWidget *parent, const QString &name, int left, int top, int width)
{
    auto *c = new TktComboBoxValue(parent);
    c->setObjectName(name);
    c->SetBounds(left, top, width, 20);
    c->SetStyle(TComboBox::csDropDownList);
    c->SetDropDownCount(16);
    c->setFont(songFont());
    c->SetItemHeight(12);
    return c;
}

// Whether hay holds needle; a needle of one character by a plain loop.
inline bool textContains(QStringView hay, QStringView needle)
{
    if (needle.size() == 1) {
        const char16_t c = needle.utf16()[0];
        const char16_t *p = hay.utf16();
        for (qsizetype i = 0; i < hay.size(); ++i)
            if (p[i] == c)
                return true;
        return false;
    }
    return hay.contains(needle);
}

// Codes 0 to 5 of a condition on texts already trimmed: equal, unequal,
// begins with, ends with, contains, lacks (a the condition's value, b the
// record's). The one rule for MatchCondition and the dialog's walk.
inline bool textCodeMatches(int code, QStringView a, QStringView b)
{
    switch (code) {
    case 0:
        return b == a;
    case 1:
        return b != a;
    case 2:
        return !a.isEmpty() && b.startsWith(a);
    case 3:
        return b.endsWith(a);
    case 4:
        return !a.isEmpty() && textContains(b, a);
    case 5:
        return a.isEmpty() || !textContains(b, a);
    default:
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The dialog

TSelectForm::TSelectForm(QWidget *parent) : TBaseDialogForm(parent)
{
    setObjectName(QStringLiteral("SelectForm"));
    SetCaption(QStringLiteral("筛选条件设置"));
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);

    BBtnOK->SetLeft(186);
    BBtnOK->SetModalResult(mrOk);
    BBtnCancel->SetLeft(290);

    PanelMiddle = new TPanel(this);
    PanelMiddle->setObjectName(QStringLiteral("PanelMiddle"));
    PanelMiddle->SetBevelOuter(bvNone);
    PanelMiddle->SetBounds(0, 25, 397, 223 - 25 - 41);
    PanelMiddle->SetAlign(alClient);

    ToolButton1 = new TButton(PanelMiddle);
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    ToolButton1->SetCaption(QStringLiteral("新增筛选项"));
    ToolButton1->SetBounds(302, 5, 75, 25);
    ToolButton1->setFont(songFont());
    ToolButton1->OnClick = [this](QObject *sender) { ToolButton1Click(sender); };

    for (int row = 1; row <= MaxRows; ++row)
        buildRow(row);

    SetClientSize(397, 223);
}

TSelectForm::~TSelectForm() = default;

void TSelectForm::buildRow(int row)
{
    const int top = 40 + 30 * (row - 1);
    const QString n = QString::number(row);
    const bool first = row == 1;

    TktComboBoxValue *zd = makeCombo(PanelMiddle, QStringLiteral("zd") + n, 22, top, 114);
    using Handler = void (TSelectForm::*)(QObject *);
    static const Handler handlers[MaxRows] = {
        &TSelectForm::zd1Change, &TSelectForm::zd2Change, &TSelectForm::zd3Change, &TSelectForm::zd4Change,
        &TSelectForm::zd5Change, &TSelectForm::zd6Change, &TSelectForm::zd7Change, &TSelectForm::zd8Change,
        &TSelectForm::zd9Change, &TSelectForm::zd10Change,
    };
    const Handler h = handlers[row - 1];
    zd->OnChange = [this, h](QObject *sender) { (this->*h)(sender); };
    zd->SetVisible(first);

    TktComboBoxValue *tj = makeCombo(PanelMiddle, QStringLiteral("tj") + n, 150, top, 73);
    tj->SetVisible(first);

    auto *edit = new TEdit(PanelMiddle);
    edit->setObjectName(QStringLiteral("Edit") + n);
    edit->SetBounds(237, top, row == 5 ? 128 : 129, 21);
    edit->SetVisible(first);

    auto *cedit = new TCurrencyEdit(PanelMiddle);
    cedit->setObjectName(QStringLiteral("cEdit") + n);
    cedit->SetBounds(237, top, 129, 20);
    cedit->SetDisplayFormat(QStringLiteral(",0.00;-,0.00"));
    cedit->SetFormatOnEditing(true);
    cedit->SetMaxLength(21);
    cedit->SetVisible(false);

    auto *dedit = new TktbDateTimePicker(PanelMiddle);
    dedit->setObjectName(QStringLiteral("dEdit") + n);
    dedit->SetBounds(237, top, 129, 20);
    dedit->picker()->SetKind(dtkDate);
    dedit->picker()->SetFormat(QString());
    dedit->SetVisible(false);
}

template <class T>
T *TSelectForm::rowControl(const char *prefix, int row) const
{
    if (row < 1 || row > MaxRows)
        return nullptr;
    return PanelMiddle->findChild<T *>(QString::fromLatin1(prefix) + QString::number(row),
                                       Qt::FindDirectChildrenOnly);
}

TktComboBoxValue *TSelectForm::FieldBox(int row) const { return rowControl<TktComboBoxValue>("zd", row); }
TktComboBoxValue *TSelectForm::OperatorBox(int row) const { return rowControl<TktComboBoxValue>("tj", row); }
TEdit *TSelectForm::TextEdit(int row) const { return rowControl<TEdit>("Edit", row); }
TCurrencyEdit *TSelectForm::NumberEdit(int row) const { return rowControl<TCurrencyEdit>("cEdit", row); }
TktbDateTimePicker *TSelectForm::DatePicker(int row) const { return rowControl<TktbDateTimePicker>("dEdit", row); }

QString TSelectForm::RowFieldType(int row) const
{
    TktComboBoxValue *zd = FieldBox(row);
    const int i = zd ? zd->ItemIndex() : -1;
    return i >= 0 && i < FFieldTypes.size() ? FFieldTypes.at(i) : kString;
}

QString TSelectForm::FieldTypeTag(FieldType type, bool hasValueList)
{
    if (isDateType(type))
        return kDate;
    switch (type) {
    case FieldType::TinyInt:
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::BigInt:
    case FieldType::UnsignedInt:
    case FieldType::UnsignedBigInt:
    case FieldType::Single:
    case FieldType::Double:
    case FieldType::Decimal:
    case FieldType::Numeric:
        return hasValueList ? kString : kNumber;
    default:
        // Currency, the 8- and 16-bit unsigned (word) kinds, Boolean,
        // text and the rest compare as text.
        return kString;
    }
}

void TSelectForm::FormCreate()
{
    TBaseDialogForm::FormCreate();
    PanelHead->SetVisible(false);
    FRowCount = 1;
    SetClientSize(width(), 150);
}

void TSelectForm::showEvent(QShowEvent *e)
{
    TBaseDialogForm::showEvent(e);
    // Centred on the screen, not over the window that opened it.
    if (!e->spontaneous() && !FCentred) {
        FCentred = true;
        if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen()) {
            QRect r = frameGeometry();
            r.moveCenter(s->availableGeometry().center());
            move(r.topLeft());
        }
    }
}

void TSelectForm::ToolButton1Click(QObject *)
{
    if (FRowCount >= MaxRows)
        return;
    ++FRowCount;
    const int n = FRowCount;
    FieldBox(n)->SetVisible(true);
    OperatorBox(n)->SetVisible(true);
    TextEdit(n)->SetVisible(true);
    SetupRow(QString::number(n));
    const QPoint at = pos();
    SetClientSize(width(), height() + 30);
    move(at.x(), at.y() - 15);
    if (FRowCount == MaxRows)
        ToolButton1->SetEnabled(false);
}

void TSelectForm::SetupRow(const QString &rowText)
{
    bool ok = false;
    const int n = rowText.toInt(&ok);
    if (!ok || n < 1 || n > MaxRows)
        return;
    const QString type = RowFieldType(n);
    TktComboBoxValue *tj = OperatorBox(n);
    tj->Clear();
    tj->AddItemValue(QString(), QStringLiteral("99"));
    tj->AddItemValue(QStringLiteral("等于"), QStringLiteral("0"));
    tj->AddItemValue(QStringLiteral("不等于"), QStringLiteral("1"));
    if (type == kString) {
        tj->AddItemValue(QStringLiteral("开头是"), QStringLiteral("2"));
        tj->AddItemValue(QStringLiteral("结尾是"), QStringLiteral("3"));
        tj->AddItemValue(QStringLiteral("包含"), QStringLiteral("4"));
        tj->AddItemValue(QStringLiteral("不包含"), QStringLiteral("5"));
        tj->SetItemIndex(1);
        TextEdit(n)->SetVisible(true);
        NumberEdit(n)->SetVisible(false);
        DatePicker(n)->SetVisible(false);
        return;
    }
    tj->AddItemValue(QStringLiteral("大于"), QStringLiteral("6"));
    tj->AddItemValue(QStringLiteral("小于"), QStringLiteral("7"));
    tj->SetItemIndex(1);
    TextEdit(n)->SetVisible(false);
    if (type == kNumber) {
        NumberEdit(n)->SetVisible(true);
        DatePicker(n)->SetVisible(false);
        return;
    }
    NumberEdit(n)->SetVisible(false);
    TktbDateTimePicker *d = DatePicker(n);
    d->SetVisible(true);
    d->SetDateTime(GetAccountDate());
    d->SetShowCheckbox(true);
    d->SetChecked(true);
}

#define KT_FIELD_BOX_CHANGE(n) \
    void TSelectForm::zd##n##Change(QObject *) { SetupRow(QStringLiteral(#n)); }
KT_FIELD_BOX_CHANGE(1)
KT_FIELD_BOX_CHANGE(2)
KT_FIELD_BOX_CHANGE(3)
KT_FIELD_BOX_CHANGE(4)
KT_FIELD_BOX_CHANGE(5)
KT_FIELD_BOX_CHANGE(6)
KT_FIELD_BOX_CHANGE(7)
KT_FIELD_BOX_CHANGE(8)
KT_FIELD_BOX_CHANGE(9)
KT_FIELD_BOX_CHANGE(10)
#undef KT_FIELD_BOX_CHANGE

// ---------------------------------------------------------------------------
// The list frame's find action

namespace {

// A text as a number in the system's decimal notation ('.' as the point,
// no group separators); infinities and NaN are no numbers.
bool toNumber(const QString &text, double *value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && std::isfinite(*value);
}

bool hasValueList(const TColumnEh *col)
{
    return col && col->KeyList().Count() > 0;
}

// The keys of the column's value-list entries whose display text meets the
// condition, in list order. Entries with a display text but no key (the
// lists should be parallel) have nothing to add.
QStringList matchedKeyList(const TColumnEh *col, const QString &AValue, const QString &ACode)
{
    QStringList keys;
    if (!col)
        return keys;
    const int n = std::min(col->KeyList().Count(), col->PickList().Count());
    for (int i = 0; i < n; ++i) {
        if (TBaseListFrame::MatchCondition(AValue, col->PickList().Get(i), ACode, false))
            keys.append(col->KeyList().Get(i));
    }
    return keys;
}

// One row of the dialog, read once before the walk.
struct Condition {
    int field = -1;      // data set field index
    QString value;       // entered text
    QString code;        // operator code
    bool date = false;
    bool keyed = false;  // the column has a value list
    // keyed: the keys whose display text meets the condition. A record
    // meets the row when its value is one of them as a whole key: looking
    // for "1;" in the joined text "11;1;" would stop inside "11;".
    QSet<QString> keys;
};

// One condition compiled for the walk: it reads its column in the store
// itself where the data set's text of a cell is exactly the store's text
// (text columns) or a number printed from it (integers, doubles), so that
// a record costs no text copy; every other column, and date conditions,
// read the data set's text and go through MatchCondition as before. Both
// ways answer the same: the text compared is the one TextAt gives, trimmed
// as MatchCondition trims it, and a number compared is the one that text
// reads as (an integer or double prints the shortest text that reads back
// as itself).
class CompiledCondition {
public:
    CompiledCondition(const Condition &c, const TADODataSet &ds, const Recordset &rs)
        : m_c(c), m_ds(ds), m_st(RecordsetAccess::store(rs))
    {
        const Column &col = m_st.cols[size_t(c.field)];
        int code = -1;
        if (!readInteger(c.code, &code))
            code = -1;
        m_code = code;
        const bool bcdAsValue = !ds.EnableBCD() && isBcdType(m_st.fields[c.field].type);
        if (c.date || bcdAsValue || code < 0 || (code > 7 && code != 99)) {
            m_path = Path::General;
        } else if (col.storage == Column::Storage::Text && col.kind == Variant::Kind::String) {
            m_path = Path::Text;
        } else if (col.storage == Column::Storage::Num && col.kind == Variant::Kind::Integer) {
            m_path = Path::Integer;
        } else if (col.storage == Column::Storage::Num && col.kind == Variant::Kind::Double && !c.keyed
                   && (code == 6 || code == 7 || code == 99)) {
            m_path = Path::Double;
        } else {
            m_path = Path::General;
        }
        m_col = &col;
        m_value = trimBlanksView(m_c.value);
        m_numberOk = toNumber(m_value.toString(), &m_number);
        if (c.keyed) {
            for (const QString &k : c.keys) {
                m_textKeys.insert(std::u16string_view(reinterpret_cast<const char16_t *>(k.utf16()), size_t(k.size())));
                bool ok = false;
                const qint64 v = k.toLongLong(&ok);
                if (ok && QString::number(v) == k)
                    m_intKeys.push_back(v);
            }
        }
    }

    // A rough order of what met() costs: numbers, keys, texts, the rest.
    int cost() const
    {
        switch (m_path) {
        case Path::Double:
            return 0;
        case Path::Integer:
            return m_c.keyed || m_code == 6 || m_code == 7 ? 1 : 3;
        case Path::Text:
            return 2;
        case Path::General:
            break;
        }
        return 4;
    }

    // Whether the record at data set position pos (store row id row) meets
    // the condition.
    bool met(int pos, quint32 row) const
    {
        switch (m_path) {
        case Path::Text:
            return metText(row);
        case Path::Integer:
            return metInteger(row);
        case Path::Double:
            return metDouble(row);
        case Path::General:
            break;
        }
        return metGeneral(pos);
    }

    // Narrows a selection: sel[0..n) holds indices i (data set position
    // i + 1, store row rows[i]) in ascending order; those whose record
    // meets the condition are moved to the front, in order, and their count
    // answered. One loop per way of reading, so that the path is chosen
    // once per slice rather than once per record, and each loop writes
    // every index and advances by the outcome: no branch on whether a
    // record is still in, which a filter keeping half of them would
    // mispredict half the time.
    size_t select(const quint32 *rows, quint32 *sel, size_t n) const
    {
        switch (m_path) {
        case Path::Text:
            if (!m_c.keyed && m_code == 4 && m_value.size() == 1)
                return selectWith(rows, sel, n, [this, unit = m_value.utf16()[0]](quint32, quint32 row) {
                    return containsUnit(row, unit);
                });
            return selectWith(rows, sel, n, [this](quint32, quint32 row) { return metText(row); });
        case Path::Integer:
            if (m_c.keyed && m_intKeys.size() == m_textKeys.size()) {
                const Column &c = *m_col;
                if (m_intKeys.size() == 1) {
                    // The common "is"/"is not" a venue: one compare per
                    // record; a null prints the empty text, which is then
                    // no key.
                    return selectWith(rows, sel, n, [&c, key = m_intKeys.front()](quint32, quint32 row) {
                        return (c.nulls[row] == 0) & (qint64(c.num[row]) == key);
                    });
                }
                // Every key an integer (so none is the empty text an empty
                // cell shows): a record is in when its number is one of the
                // few keys.
                return selectWith(rows, sel, n, [&c, keys = m_intKeys.data(), nk = m_intKeys.size()](quint32, quint32 row) {
                    const qint64 v = qint64(c.num[row]);
                    bool hit = false;
                    for (size_t k = 0; k < nk; ++k)
                        hit |= keys[k] == v;
                    return (c.nulls[row] == 0) & hit;
                });
            }
            return selectWith(rows, sel, n, [this](quint32, quint32 row) { return metInteger(row); });
        case Path::Double: {
            if (m_code == 99)
                return n;
            if (!m_numberOk)
                return 0;
            // A double compared with the entered number; an empty cell or
            // one that is no finite number fails.
            const Column &c = *m_col;
            const double x = m_number;
            if (m_code == 6)
                return selectWith(rows, sel, n, [&c, x](quint32, quint32 row) {
                    const double y = RowStore::doubleOf(c.num[row]);
                    return (c.nulls[row] == 0) & std::isfinite(y) & (y > x);
                });
            return selectWith(rows, sel, n, [&c, x](quint32, quint32 row) {
                const double y = RowStore::doubleOf(c.num[row]);
                return (c.nulls[row] == 0) & std::isfinite(y) & (y < x);
            });
        }
        case Path::General:
            break;
        }
        return selectWith(rows, sel, n, [this](quint32 i, quint32) { return metGeneral(int(i) + 1); });
    }

private:
    enum class Path { Text, Integer, Double, General };

    template <class Met>
    static size_t selectWith(const quint32 *rows, quint32 *sel, size_t n, Met met)
    {
        size_t m = 0;
        for (size_t k = 0; k < n; ++k) {
            const quint32 i = sel[k];
            sel[m] = i;
            m += met(i, rows[i]) ? 1 : 0;
        }
        return m;
    }
    // "contains" one UTF-16 unit: blanks around the text cannot hold it
    // (the unit entered is trimmed, so it is no blank), so the cell is
    // searched as stored, every unit of it: names are short, and a loop
    // that stops at the first hit mispredicts its exit once per record.
    // The one loop here over the store's text units; NULL holds nothing.
    bool containsUnit(quint32 row, char16_t unit) const
    {
        if (m_col->textIsNull(row))
            return false;
        return m_col->visitText(row, [unit](const auto *p, quint32 n) {
            bool has = false;
            for (quint32 k = 0; k < n; ++k)
                has |= p[k] == unit;
            return has;
        });
    }
    bool metText(quint32 row) const
    {
        TextBuffer buf;
        const QStringView text = m_col->textUtf16(row, buf);
        return m_c.keyed ? hasKey(text) : matchText(text);
    }
    bool metInteger(quint32 row) const
    {
        const Column &c = *m_col;
        if (c.nulls[row])
            return m_c.keyed ? hasKey(QStringView()) : matchText(QStringView());
        const qint64 v = qint64(c.num[row]);
        if (m_c.keyed)
            return std::find(m_intKeys.begin(), m_intKeys.end(), v) != m_intKeys.end();
        if (m_code == 6 || m_code == 7)
            return matchNumber(double(v));
        char digits[24];
        char16_t wide[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        const qsizetype n = end - digits;
        for (qsizetype i = 0; i < n; ++i)
            wide[i] = char16_t(digits[i]);
        return matchText(QStringView(wide, n));
    }
    bool metDouble(quint32 row) const
    {
        const Column &c = *m_col;
        if (m_code == 99)
            return true;
        if (c.nulls[row])
            return false;  // the empty text reads as no number
        const double y = RowStore::doubleOf(c.num[row]);
        return std::isfinite(y) && matchNumber(y);
    }
    bool metGeneral(int pos) const
    {
        const QString text = m_ds.TextAt(pos, m_c.field);
        return m_c.keyed ? m_c.keys.contains(text) : TBaseListFrame::MatchCondition(m_c.value, text, m_c.code, m_c.date);
    }

    bool hasKey(QStringView text) const
    {
        return m_textKeys.count(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size())))
            != 0;
    }
    bool matchNumber(double y) const
    {
        if (!m_numberOk)
            return false;
        return m_code == 6 ? y > m_number : y < m_number;
    }
    // trimBlanksView, here where the walk can inline it.
    static QStringView trimmed(QStringView t)
    {
        const char16_t *p = t.utf16();
        qsizetype b = 0, e = t.size();
        while (b < e && p[b] <= 32)
            ++b;
        while (e > b && p[e - 1] <= 32)
            --e;
        return QStringView(p + b, e - b);
    }
    bool matchText(QStringView record) const
    {
        const QStringView a = m_value;
        const QStringView b = trimmed(record);
        switch (m_code) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            return textCodeMatches(m_code, a, b);
        case 6:
        case 7: {
            double y = 0;
            return toNumber(b.toString(), &y) && matchNumber(y);
        }
        case 99:
            return true;
        default:
            return false;
        }
    }

    const Condition &m_c;
    const TADODataSet &m_ds;
    const RowStore &m_st;  // the store outlives the walk: the data set holds its recordset
    const Column *m_col = nullptr;
    Path m_path = Path::General;
    int m_code = -1;
    QStringView m_value;
    double m_number = 0;
    bool m_numberOk = false;
    std::unordered_set<std::u16string_view> m_textKeys;
    std::vector<qint64> m_intKeys;  // a value list's few keys
};

// The wait form for the length of one filter, closed on every path.
struct WaitFormGuard {
    explicit WaitFormGuard(const QString &text) { ShowWaitForm(text); }
    ~WaitFormGuard() { CloseWaitForm(); }
    WaitFormGuard(const WaitFormGuard &) = delete;
    WaitFormGuard &operator=(const WaitFormGuard &) = delete;
};

struct ControlsDisabled {
    QPointer<TADODataSet> ds;
    explicit ControlsDisabled(TADODataSet *d) : ds(d) { ds->DisableControls(); }
    ~ControlsDisabled()
    {
        if (ds)
            ds->EnableControls();
    }
    ControlsDisabled(const ControlsDisabled &) = delete;
    ControlsDisabled &operator=(const ControlsDisabled &) = delete;
};

}  // namespace

bool TBaseListFrame::MatchCondition(const QString &AValue, const QString &ARecord, const QString &ACode,
                                    bool IsDate)
{
    QString a = trimBlanks(AValue);
    QString b = trimBlanks(ARecord);
    if (IsDate) {
        a.remove(QLatin1Char('-'));
        b.remove(QLatin1Char('-'));
    }
    int code = -1;
    if (!readInteger(ACode, &code))
        code = -1;
    double x = 0, y = 0;
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        return textCodeMatches(code, a, b);
    case 6:
        return toNumber(a, &x) && toNumber(b, &y) && y > x;
    case 7:
        return toNumber(a, &x) && toNumber(b, &y) && y < x;
    case 99:
        return true;
    default:
        return false;
    }
}

QString TBaseListFrame::MatchedKeys(TDBGridEh *Grid, int ACol, const QString &AValue, const QString &ACode)
{
    if (!Grid || ACol < 0 || ACol >= Grid->Columns()->Count())
        return QString();
    QString out;
    for (const QString &key : matchedKeyList(Grid->Columns()->Items(ACol), AValue, ACode))
        out += key + QLatin1Char(';');
    return out;
}

void TBaseListFrame::acFindExecute(QObject *)
{
    TADODataSet *ds = dsData->DataSet();
    TDBGridColumnsEh *cols = DBGridEh1->Columns();
    if (!ds || !ds->Active() || ds->IsEmpty() || cols->Count() == 0)
        return;

    std::unique_ptr<TSelectForm> dlg(TBaseDialogForm::Create<TSelectForm>());
    // Entry i of both belongs to item i of every field box.
    QStringList types;
    std::vector<int> columnMap;
    types.reserve(cols->Count() + 1);
    columnMap.reserve(size_t(cols->Count()) + 1);
    for (int j = 0; j < cols->Count(); ++j) {
        TColumnEh *col = cols->Items(j);
        if (!col->Visible() || col->Checkboxes())
            continue;
        TField *field = ds->FieldByName(col->FieldName());
        if (!field)
            continue;
        columnMap.push_back(j);
        types.append(TSelectForm::FieldTypeTag(field->DataType(), hasValueList(col)));
        for (int row = 1; row <= TSelectForm::MaxRows; ++row) {
            TktComboBoxValue *zd = dlg->FieldBox(row);
            zd->AddItemValue(col->Title()->Caption(), col->FieldName());
            zd->SetItemIndex(0);
        }
    }
    // A grid whose columns are all check boxes or unbound offers nothing
    // to filter on.
    if (columnMap.empty())
        return;
    dlg->SetFieldTypes(types);
    dlg->zd1Change(dlg->FieldBox(1));
    if (dlg->ShowModal() != mrOk)
        return;

    // The rows as conditions. Every condition depends on its row only, so
    // value-list keys are matched once here rather than once per record.
    std::vector<Condition> conditions;
    for (int b = 1; b <= dlg->RowCount(); ++b) {
        const int item = dlg->FieldBox(b)->ItemIndex();
        if (item < 0 || size_t(item) >= columnMap.size())
            continue;
        TColumnEh *col = cols->Items(columnMap[size_t(item)]);
        TField *field = col ? ds->FieldByName(col->FieldName()) : nullptr;
        if (!field)
            continue;
        Condition c;
        c.field = field->Index();
        c.code = dlg->OperatorBox(b)->Value();
        const QString type = types.at(item);
        if (type == QLatin1String("string")) {
            c.value = dlg->TextEdit(b)->Text();
        } else if (type == QLatin1String("number")) {
            // The number as the record's numbers read: plain digits and
            // point, without the display's thousands groups.
            c.value = Variant(dlg->NumberEdit(b)->Value()).toString();
        } else {
            TktbDateTimePicker *d = dlg->DatePicker(b);
            if (d->Checked())
                c.value = Variant::formatDateTime(std::floor(d->DateTime()));
            c.date = true;
        }
        if (col->KeyList().Count() > 0) {
            c.keyed = true;
            const QStringList keys = matchedKeyList(col, dlg->TextEdit(b)->Text(), c.code);
            c.keys = QSet<QString>(keys.begin(), keys.end());
        }
        conditions.push_back(std::move(c));
    }
    dlg.reset();

    // The walk from the last record to the first. Records that fail are
    // collected and removed in one batch at the end: the result is the one
    // of deleting each at once (no condition depends on another record),
    // without shifting the remaining records once per removal.
    QPointer<TBaseListFrame> self(this);
    QPointer<TADODataSet> data(ds);
    const RecordsetPtr rs = ds->Recordset();
    ControlsDisabled suspended(ds);
    ds->Last();
    WaitFormGuard wait(QStringLiteral("正在努力为您筛选数据，请稍候..."));
    // A window just shown is painted once the window system has exposed
    // it; let that happen before the walk holds the event loop.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!self || !data)
        return;
    std::vector<qint64> failed;
    QElapsedTimer sincePaint;
    sincePaint.start();
    const int n = ds->RecordCount();
    std::vector<CompiledCondition> compiled;
    compiled.reserve(conditions.size());
    for (const Condition &c : conditions)
        compiled.emplace_back(c, *ds, *rs);
    // The conditions are independent of each other and of their order, so
    // the cheap ones (numbers read from the store) are asked first.
    std::vector<const CompiledCondition *> asked;
    for (const CompiledCondition &c : compiled)
        asked.push_back(&c);
    std::stable_sort(asked.begin(), asked.end(),
                     [](const CompiledCondition *a, const CompiledCondition *b) { return a->cost() < b->cost(); });
    // The store's row ids in the data set's order, read once.
    const std::vector<quint32> rows = RecordsetAccess::rows(*rs);
    if (rows.size() != size_t(n))
        throw EListFrameError(QStringLiteral("数据集与记录集不一致，筛选未完成"));
    // Slices from the last record to the first; in each, one condition at a
    // time narrows the slice's selection, so that a condition reads its
    // column in one loop and only for the records still in. Failures are
    // collected from the last record to the first, as a record-by-record
    // walk finds them.
    constexpr size_t kSlice = 16384;
    std::vector<quint32> sel(std::min(rows.size(), kSlice));
    std::vector<char> kept(sel.size());
    failed.resize(rows.size());
    size_t nFailed = 0;
    for (size_t hi = rows.size(); hi > 0;) {
        const size_t lo = hi > kSlice ? hi - kSlice : 0;
        size_t in = hi - lo;
        for (size_t k = 0; k < in; ++k)
            sel[k] = quint32(lo + k);
        for (const CompiledCondition *c : asked)
            in = c->select(rows.data(), sel.data(), in);
        std::fill(kept.begin(), kept.begin() + ptrdiff_t(hi - lo), char(0));
        for (size_t k = 0; k < in; ++k)
            kept[sel[k] - lo] = 1;
        for (size_t i = hi; i > lo; --i) {
            failed[nFailed] = rows[i - 1];
            nFailed += kept[i - 1 - lo] ? 0 : 1;
        }
        hi = lo;
        // Keep the windows painted while the walk blocks the event loop;
        // the user's input waits until the filter is done.
        if (sincePaint.elapsed() >= 100) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sincePaint.restart();
            if (!self || !data)
                return;
        }
    }
    failed.resize(nFailed);
    if (!failed.empty() && ds->DeleteBookmarks(failed) == 0)
        throw EListFrameError(QStringLiteral("数据集不允许删除记录，筛选未完成"));
    ds->First();
    ShowWaitForm(QStringLiteral("筛选数据成功"));
}

}  // namespace kt
