/*
 * Pairs combo items with key texts by index, and limits what a numeric edit takes while typing.
 * The combo keeps its keys in a list beside the items, so Value and SetValue translate between key
 * and selected index. The edit installs a validator for its numeric kinds, which asks
 * acceptsText() and so follows the current kind, bounds and precision without being rebuilt.
 */
#include "libraries/ktLib/Ktctrls.h"

#include <QAbstractItemView>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QValidator>

namespace kt {

namespace {

// Gives every item of the drop-down list the same height.
class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), m_height(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // The font height is the lower limit, so a small ItemHeight does not cut off the text.
        s.setHeight(std::max(m_height, option.fontMetrics.height()));
        return s;
    }

private:
    int m_height;
};

class KtEditValidator : public QValidator {
public:
    explicit KtEditValidator(TKtEdit *edit) : QValidator(edit), m_edit(edit) {}
    State validate(QString &input, int &) const override
    {
        if (m_edit->Kind() == heString)
            return Acceptable;
        // Intermediate lets the text stand in the field, but QLineEdit does not emit returnPressed
        // for it.
        if (input.isEmpty() || input == QLatin1String("-"))
            return Intermediate;
        // With Min 10, typing "5" fails acceptsText() but is kept as Intermediate, and "50" then
        // becomes Acceptable.
        return m_edit->acceptsText(input) ? Acceptable : (partialBelowMin(input) ? Intermediate : Invalid);
    }

private:
    // A number below Min may still grow into the range while typing.
    bool partialBelowMin(const QString &input) const
    {
        if (!m_edit->MinAllow())
            return false;
        QString t = input;
        t.remove(QLatin1Char(','));
        bool ok = false;
        const double v = t.toDouble(&ok);
        // A negative number only moves further down as digits are added, so with Min -5 the text
        // "-7" is Invalid at once.
        return ok && v < m_edit->Min() && v >= 0 && (!m_edit->MaxAllow() || v <= m_edit->Max());
    }
    TKtEdit *m_edit;
};

}  // namespace

// ---------------------------------------------------------------- TktKeyedCombo

TktKeyedCombo::TktKeyedCombo(QWidget *parent) : TComboBox(parent)
{
    SetStyle(csDropDownList);
}

void TktKeyedCombo::AddItemValue(const QString &item, const QString &value)
{
    ++m_programmatic;
    const int before = currentIndex();
    // SetValues may have left fewer keys than items. With three items and one key, two empty keys
    // are added first, so the new key gets the new item's index.
    while (m_values.size() < count())
        m_values.append(QString());
    addItem(item);
    m_values.append(value);
    if (before < 0 && currentIndex() >= 0)
        setCurrentIndex(-1);  // adding selects nothing, as the class library does
    --m_programmatic;
}

void TktKeyedCombo::Clear()
{
    ++m_programmatic;
    clear();
    m_values.clear();
    --m_programmatic;
}

void TktKeyedCombo::SetValues(const QStringList &values) { m_values = values; }

QString TktKeyedCombo::Value() const
{
    const int i = currentIndex();
    return i >= 0 && i < m_values.size() ? m_values.at(i) : QString();
}

void TktKeyedCombo::SetValue(const QString &value)
{
    int i = int(m_values.indexOf(value));
    // SetValues may also hold more keys than there are items; a key found past the last item
    // selects none.
    if (i >= count())
        i = -1;
    SetItemIndex(i);
}

void TktKeyedCombo::SetMaxLength(int n)
{
    m_maxLength = std::max(0, n);
    // QComboBox has a line edit only while it is editable; otherwise the number is just stored. 0
    // means no limit, given as 32767, QLineEdit's default.
    if (lineEdit())
        lineEdit()->setMaxLength(m_maxLength > 0 ? m_maxLength : 32767);
}

void TktKeyedCombo::SetItemHeight(int h)
{
    m_itemHeight = std::max(0, h);
    // A view does not take ownership of its delegate, so the view is made its parent.
    if (m_itemHeight > 0)
        view()->setItemDelegate(new FixedHeightDelegate(m_itemHeight, view()));
}

TktComboBoxValue::TktComboBoxValue(QWidget *parent) : TktKeyedCombo(parent) {}

// ---------------------------------------------------------------- TKtEdit

TKtEdit::TKtEdit(QWidget *parent) : TCustomLineEdit(parent)
{
    relayTextChanges();
}

void TKtEdit::SetKind(int k)
{
    // An unknown kind falls back to free text.
    m_kind = (k == heInteger || k == heFloat) ? k : heString;
    updateValidator();
}

void TKtEdit::SetCommaUsed(bool on) { m_commaUsed = on; }
void TKtEdit::SetMax(double v) { m_max = v; }
void TKtEdit::SetMin(double v) { m_min = v; }
void TKtEdit::SetMaxAllow(bool on) { m_maxAllow = on; }
void TKtEdit::SetMinAllow(bool on) { m_minAllow = on; }
void TKtEdit::SetNumericPrec(int n) { m_numericPrec = std::clamp(n, 0, 15); }

void TKtEdit::updateValidator()
{
    if (m_kind == heString)
        setValidator(nullptr);
    else if (!validator())
        setValidator(new KtEditValidator(this));
}

bool TKtEdit::acceptsText(const QString &t) const
{
    // Measured on the text as typed, so thousands commas count towards the length.
    if (MaxLength() > 0 && t.size() > MaxLength())
        return false;
    if (m_kind == heString)
        return true;
    if (t.isEmpty())
        return true;
    // Commas are dropped only for heFloat with CommaUsed: "1,234" is then checked as 1234, while
    // heInteger refuses it.
    QString plain = t;
    if (m_kind == heFloat && m_commaUsed)
        plain.remove(QLatin1Char(','));
    static const QRegularExpression integer(QStringLiteral("^-?\\d+$"));
    static const QRegularExpression number(QStringLiteral("^-?\\d*(\\.\\d*)?$"));
    if (m_kind == heInteger) {
        if (!integer.match(plain).hasMatch())
            return false;
    } else {
        if (!number.match(plain).hasMatch() || plain == QLatin1String("-") || plain == QLatin1String("."))
            return false;
        const int dot = int(plain.indexOf(QLatin1Char('.')));
        // With NumericPrec 2, "3.145" has 5 - 1 - 1 = 3 decimals and is refused, while "3." has
        // none and passes. With 0 the point itself is refused.
        if (dot >= 0 && (m_numericPrec == 0 || plain.size() - dot - 1 > m_numericPrec))
            return false;
    }
    bool ok = false;
    const double v = plain.toDouble(&ok);
    if (!ok)
        return false;
    if (m_maxAllow && v > m_max)
        return false;
    if (m_minAllow && v < m_min)
        return false;
    return true;
}

double TKtEdit::AsFloat() const
{
    // Bounds are not applied here: unfinished input below Min gives its own number, and a lone "-"
    // gives 0.
    QString t = text();
    t.remove(QLatin1Char(','));
    bool ok = false;
    const double v = t.trimmed().toDouble(&ok);
    return ok ? v : 0;
}

}  // namespace kt
