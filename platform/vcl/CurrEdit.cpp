/*
 * Keeps an amount as a double and shows it in two forms: through a section-based float format when
 * the edit is idle, and as a plain, optionally comma-grouped number while it is being edited.
 * m_editing picks the form: focus-in sets it, focus-out clears it, and showValue rebuilds the text
 * from m_value accordingly. Typed text passes the validator, may be regrouped after the edit, and
 * reaches m_value through commitTyped, or through SetValue when a limit changes. Because showValue
 * overwrites what was typed, Enter and focus-out commit first and redraw second.
 */
#include "platform/vcl/CurrEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QValidator>

#include <cmath>

namespace kt {

namespace {

// Splits a float format into its sections at ';' outside quotes.
QStringList formatSections(const QString &format)
{
    // Quote marks stay in the pieces, because formatSection parses them again to tell literal text
    // from digit places.
    QStringList out;
    QString cur;
    QChar quote;
    for (QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            cur += c;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            cur += c;
        } else if (c == QLatin1Char(';')) {
            out.append(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last piece is appended even when empty, so the list has at least one entry and callers
    // can take the first without a check.
    out.append(cur);
    return out;
}

// Expects bare digits without sign or point. A comma goes in wherever the count of remaining
// digits is a multiple of three: "1234567" gets one before index 1 and one before index 4, giving
// "1,234,567".
QString groupThousands(const QString &digits)
{
    QString out;
    const int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

// Formats the magnitude `v` (>= 0) with one section; literal text before
// the first digit place and after the last one is kept.
QString formatSection(const QString &section, double v)
{
    QString prefix, suffix;
    int minInt = 0, minDec = 0, maxDec = 0;
    bool thousands = false, point = false, seenPlace = false, any = false;
    QChar quote;
    for (QChar c : section) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                (seenPlace ? suffix : prefix) += c;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            continue;
        }
        if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            any = true;
            if (!suffix.isEmpty() && seenPlace)
                suffix.clear();  // literal between digit places: dropped
            seenPlace = true;
            if (point) {
                ++maxDec;
                // A '0' makes its own decimal place and those before it mandatory, while '#' just
                // raises the maximum. "0.0#" ends with minDec 1 and maxDec 2, so 1.5 gives "1.5"
                // and 1.25 gives "1.25".
                if (c == QLatin1Char('0'))
                    minDec = maxDec;
            } else if (c == QLatin1Char('0')) {
                ++minInt;
            }
        } else if (c == QLatin1Char('.')) {
            point = true;
            seenPlace = true;
        } else if (c == QLatin1Char(',')) {
            thousands = true;
        } else {
            (seenPlace ? suffix : prefix) += c;
        }
    }
    // A section without digit places is pure text, so a zero section of "-" shows a dash and no
    // number.
    if (!any)
        return prefix + suffix;
    QString num = QString::number(v, 'f', maxDec);
    QString intPart = num, decPart;
    const int dot = int(num.indexOf(QLatin1Char('.')));
    if (dot >= 0) {
        intPart = num.left(dot);
        decPart = num.mid(dot + 1);
    }
    while (decPart.size() > minDec && decPart.endsWith(QLatin1Char('0')))
        decPart.chop(1);
    // Without a '0' before the point the lone integer zero is dropped: "#.00" turns 0.5 into
    // ".50".
    if (intPart == QLatin1String("0") && minInt == 0)
        intPart.clear();
    while (intPart.size() < minInt)
        intPart.prepend(QLatin1Char('0'));
    // Grouping follows the zero padding so that the padded zeros are grouped too: "0,000" with 5
    // gives "0005", then "0,005".
    if (thousands)
        intPart = groupThousands(intPart);
    QString out = intPart;
    if (!decPart.isEmpty())
        out += QLatin1Char('.') + decPart;
    // "#" with the value 0 has lost its integer and has no decimals, so a single zero is put back.
    if (out.isEmpty())
        out = QStringLiteral("0");
    return prefix + out + suffix;
}

int sectionDecimals(const QString &section)
{
    const int dot = int(section.indexOf(QLatin1Char('.')));
    if (dot < 0)
        return 0;
    int n = 0;
    for (int i = dot + 1; i < section.size(); ++i)
        if (section[i] == QLatin1Char('0') || section[i] == QLatin1Char('#'))
            ++n;
    return n;
}

// The typed number with its integer part in thousands groups: the groups
// already there are dropped and made again, sign and decimals stay as typed.
QString groupedEditText(const QString &typed)
{
    QString plain = typed;
    plain.remove(QLatin1Char(','));
    // The sign is set aside because groupThousands counts characters. "-12345.6" splits into "-",
    // "12345" and ".6" and comes back as "-12,345.6".
    const int start = plain.startsWith(QLatin1Char('-')) ? 1 : 0;
    const int dot = int(plain.indexOf(QLatin1Char('.'), start));
    const QString intPart = plain.mid(start, dot < 0 ? -1 : dot - start);
    return plain.left(start) + groupThousands(intPart) + (dot < 0 ? QString() : plain.mid(dot));
}

// Judges the text while the edit has the focus. It reads the limits from the edit on each call, so
// a changed MaxLength, DecimalPlaces or grouping applies from the next keystroke.
class CurrencyValidator : public QValidator {
public:
    CurrencyValidator(TCurrencyEdit *edit) : QValidator(edit), m_edit(edit) {}
    State validate(QString &input, int &) const override
    {
        const bool groups = m_edit->groupsWhileEditing();
        // With groups the limit holds for the text as it is shown once
        // the groups are made again.
        const qsizetype shown = groups ? groupedEditText(input).size() : input.size();
        if (m_edit->MaxLength() > 0 && shown > m_edit->MaxLength())
            return Invalid;
        const int dec = m_edit->DecimalPlaces();
        static const QRegularExpression withPoint(QStringLiteral("^-?\\d*(\\.\\d*)?$"));
        static const QRegularExpression withGroups(QStringLiteral("^-?[\\d,]*(\\.\\d*)?$"));
        if (!(groups ? withGroups : withPoint).match(input).hasMatch())
            return Invalid;
        const int dot = int(input.indexOf(QLatin1Char('.')));
        // With no decimals even the bare point is refused. With two, "1.234" has 5 - 1 - 1 = 3
        // characters after the point and is refused.
        if (dot >= 0 && (dec == 0 || input.size() - dot - 1 > dec))
            return Invalid;
        QString bare = input;
        bare.remove(QLatin1Char(','));
        // These are beginnings of a number, so they must stay typeable although they don't convert
        // yet. Commas are removed first so that a leftover separator counts as empty.
        if (bare.isEmpty() || bare == QLatin1String("-") || bare == QLatin1String(".") ||
            bare == QLatin1String("-."))
            return Intermediate;
        return Acceptable;
    }

private:
    TCurrencyEdit *m_edit;
};

double parseNumber(const QString &text, bool *ok)
{
    QString t = text.trimmed();
    t.remove(QLatin1Char(','));
    return t.toDouble(ok);
}

}  // namespace

QString formatFloat(const QString &format, double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    const QStringList sections = formatSections(format);
    const QString &pos = sections[0];
    const int dec = sectionDecimals(pos);
    // The magnitude is rounded to the positive section's decimals just to choose a section. With
    // "0.00", -0.004 rounds to 0, so it takes the zero section if there is one and otherwise shows
    // "0.00" without a minus.
    const double rounded = std::round(std::fabs(value) * std::pow(10.0, dec)) / std::pow(10.0, dec);
    if (rounded == 0 && sections.size() > 2 && !sections[2].isEmpty())
        return formatSection(sections[2], 0);
    if (value < 0 && rounded != 0) {
        if (sections.size() > 1 && !sections[1].isEmpty())
            return formatSection(sections[1], std::fabs(value));
        // Without a negative section the minus goes in front of the whole positive section,
        // literal text included: "$0" shows -5 as "-$5".
        return QLatin1Char('-') + formatSection(pos, std::fabs(value));
    }
    return formatSection(pos, std::fabs(value));
}

TCurrencyEdit::TCurrencyEdit(QWidget *parent) : TCustomLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Created here but not installed, because showValue attaches it when editing starts.
    m_validator = new CurrencyValidator(this);
    // textEdited comes from the user's typing only, never from setText.
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (m_editing && !m_programmatic)
            reformatEditText();
    });
    showValue();
}

void TCurrencyEdit::SetFormatOnEditing(bool on)
{
    if (on == m_formatOnEditing)
        return;
    m_formatOnEditing = on;
    showValue();
}

bool TCurrencyEdit::groupsWhileEditing() const
{
    if (!m_formatOnEditing)
        return false;
    // The positive section decides, as for the display; the default
    // display format groups.
    return m_displayFormat.isEmpty() || formatSections(m_displayFormat).first().contains(QLatin1Char(','));
}

void TCurrencyEdit::reformatEditText()
{
    if (!groupsWhileEditing())
        return;
    const QString typed = text();
    const QString grouped = groupedEditText(typed);
    // Leaving early matters: setText would move the cursor to the end and clear the undo history
    // for nothing.
    if (grouped == typed)
        return;
    // The cursor stays behind the same digit: count what stands before it
    // without the group separators.
    const int cursor = cursorPosition();
    int before = 0;
    for (int i = 0; i < cursor && i < typed.size(); ++i)
        if (typed[i] != QLatin1Char(','))
            ++before;
    const bool was = m_programmatic;
    m_programmatic = true;
    setText(grouped);
    m_programmatic = was;
    int pos = 0;
    // Walks the new text until the same number of non-comma characters has passed. If a 9 typed
    // into "1,234" gives "1,2934" with the cursor after the 9, before is 3; in "12,934" the third
    // such character ends at position 4.
    for (int seen = 0; pos < grouped.size() && seen < before; ++pos)
        if (grouped[pos] != QLatin1Char(','))
            ++seen;
    setCursorPosition(pos);
}

double TCurrencyEdit::clamp(double v) const
{
    // Both limits at 0 mean no limit. Otherwise they are put in order first, because std::clamp
    // requires the lower bound not to exceed the upper; a minimum of 10 with the maximum still 0
    // gives the range 0 to 10.
    if (m_min == 0 && m_max == 0)
        return v;
    return std::clamp(v, std::min(m_min, m_max), std::max(m_min, m_max));
}

double TCurrencyEdit::Value() const
{
    // Reads the pending text without storing it, so m_value and the change notifications wait for
    // a commit.
    if (m_editing) {
        bool ok = false;
        const double v = parseNumber(text(), &ok);
        return ok ? clamp(v) : 0;
    }
    return m_value;
}

void TCurrencyEdit::SetValue(double v)
{
    v = std::isfinite(v) ? clamp(v) : 0;
    const bool changed = v != m_value;
    m_value = v;
    m_programmatic = true;
    showValue();
    m_programmatic = false;
    // Sent after the text is rebuilt, so listeners see value and display in step. OnChange is not
    // called here, as this path is not typing.
    if (changed)
        emit Change();
}

void TCurrencyEdit::SetDisplayFormat(const QString &f)
{
    m_displayFormat = f;
    showValue();
}

void TCurrencyEdit::SetDecimalPlaces(int n)
{
    m_decimals = std::clamp(n, 0, 15);
    showValue();
}

QString TCurrencyEdit::DisplayText() const
{
    QString f = m_displayFormat;
    // With two decimals the format becomes ",0.00", and 1234.5 shows as "1,234.50".
    if (f.isEmpty())
        f = m_decimals > 0 ? QStringLiteral(",0.") + QString(m_decimals, QLatin1Char('0')) : QStringLiteral(",0");
    return formatFloat(f, m_value);
}

QString TCurrencyEdit::editText() const
{
    QString t = QString::number(m_value, 'f', m_decimals);
    // Zeros are trimmed just behind a point: "12.50" becomes "12.5" and "12.00" becomes "12", but
    // "100" must keep its zeros.
    if (t.contains(QLatin1Char('.'))) {
        while (t.endsWith(QLatin1Char('0')))
            t.chop(1);
        if (t.endsWith(QLatin1Char('.')))
            t.chop(1);
    }
    // A small negative such as -0.004 at two decimals prints as "-0.00" and is trimmed to "-0".
    if (t == QLatin1String("-0"))
        t = QStringLiteral("0");
    return groupsWhileEditing() ? groupedEditText(t) : t;
}

void TCurrencyEdit::showValue()
{
    // The earlier flag is restored, not cleared, because SetValue has already raised it around
    // this call.
    const bool was = m_programmatic;
    m_programmatic = true;
    if (m_editing) {
        setValidator(nullptr);
        setText(editText());
        setValidator(m_validator);
    } else {
        // Display text may hold literals and fixed groups that break the typing rules, so the
        // validator stays off while idle.
        setValidator(nullptr);
        setText(DisplayText());
    }
    m_programmatic = was;
}

void TCurrencyEdit::SetText(const QString &t)
{
    bool ok = false;
    const double v = parseNumber(t, &ok);
    SetValue(ok ? v : 0);
}

void TCurrencyEdit::SetMaxLength(int n) { keepMaxLength(n); }

// Stores the typed number but leaves the text alone, so callers follow with showValue to show a
// clamped result: with limits 0 and 100, typing 250 stores 100 while the text still reads 250.
void TCurrencyEdit::commitTyped()
{
    if (!m_editing)
        return;
    bool ok = false;
    double v = parseNumber(text(), &ok);
    v = ok ? clamp(v) : 0;
    if (v != m_value) {
        // Stored before the notifications, so if a handler moves the focus away, the nested commit
        // finds the same value and reports nothing twice.
        m_value = v;
        emit Change();
        if (OnChange)
            OnChange(this);
    }
}

void TCurrencyEdit::focusInEvent(QFocusEvent *e)
{
    m_editing = true;
    showValue();
    QLineEdit::focusInEvent(e);
    // Comes after showValue, whose setText would drop the selection. A mouse click is left out so
    // that it can place the cursor.
    if (e->reason() != Qt::MouseFocusReason)
        selectAll();
}

void TCurrencyEdit::focusOutEvent(QFocusEvent *e)
{
    // Must run while m_editing is still set, since commitTyped does nothing otherwise. The base
    // handler comes last, so editingFinished listeners meet the committed value.
    commitTyped();
    m_editing = false;
    showValue();
    QLineEdit::focusOutEvent(e);
}

void TCurrencyEdit::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Committed before the base class handles the key, so returnPressed listeners read the new
        // value.
        commitTyped();
        if (m_editing)
            showValue();
    }
    QLineEdit::keyPressEvent(e);
}

}  // namespace kt
