/*
 * Holds a date and a null flag in the base class and mirrors them into an inner control through
 * showState(). Code changes them with SetDateTime, SetValue or SetChecked; the inner control's
 * OnChange reports picks to userSetDate or userSetNull, and only these two run the outer OnChange.
 * A subclass constructor must create its control, hand it to installInner and then call
 * showState(), in that order. While showState() writes the control, m_showing is above zero, so a
 * notification raised by that write is not taken for a pick.
 */
#include "libraries/ktLib/Ktcalendar.h"

#include <QDate>
#include <QHBoxLayout>

namespace kt {

// ---------------------------------------------------------------- TktbCommonCalendar

TktbCommonCalendar::TktbCommonCalendar(QWidget *parent) : QWidget(parent)
{
    // Set directly and not through SetDateTime: that would call showState(), which is still pure
    // virtual while the base is being built. The subclass constructors show this state themselves.
    m_days = daysFromDate(QDate::currentDate());
    m_null = false;
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setFocusPolicy(Qt::StrongFocus);
}

void TktbCommonCalendar::installInner(QWidget *inner)
{
    layout()->addWidget(inner);
    setFocusProxy(inner);
    resize(inner->sizeHint());
}

double TktbCommonCalendar::DateTime() const { return m_days; }

void TktbCommonCalendar::SetDateTime(double days)
{
    // Leaving Null counts as a change even for the same day, because Value goes from Null to a
    // date.
    const bool changed = m_null || days != m_days;
    m_days = days;
    m_null = false;
    showState();
    if (changed)
        emit Change();
}

Variant TktbCommonCalendar::Value() const { return m_null ? Variant::null() : Variant::fromDateTime(m_days); }

void TktbCommonCalendar::SetValue(const Variant &v)
{
    bool null = true;
    // Starts from the held date, so that clearing the control keeps it for DateTime() and for a
    // later SetChecked(true).
    double days = m_days;
    switch (v.kind()) {
    case Variant::Kind::DateTime:
        days = v.dateTimeDays();
        null = false;
        break;
    case Variant::Kind::Integer:
    case Variant::Kind::Double:
    case Variant::Kind::Currency:
    case Variant::Kind::Decimal:
        days = v.toDouble();
        null = false;
        break;
    case Variant::Kind::String: {
        double d = 0;
        if (Variant::parseDateTime(v.toString().trimmed(), &d)) {
            days = d;
            null = false;
        }
        break;
    }
    default:
        break;
    }
    // Assigning Null twice emits Change() once; assigning a date emits it when the control was
    // Null or held another number of days.
    const bool changed = null != m_null || (!null && days != m_days);
    m_null = null;
    m_days = days;
    showState();
    if (changed)
        emit Change();
}

void TktbCommonCalendar::SetReadOnly(bool on)
{
    m_readOnly = on;
    applyReadOnly();
}

QColor TktbCommonCalendar::Color() const { return controlColor(innerControl()); }
void TktbCommonCalendar::SetColor(const QColor &c) { setControlColor(innerControl(), c); }

void TktbCommonCalendar::userSetDate(double days)
{
    // The inner control may already display the refused pick, so the held state is written back
    // over it.
    if (m_readOnly) {
        showState();
        return;
    }
    const bool changed = m_null || days != m_days;
    m_days = days;
    m_null = false;
    showState();
    if (changed) {
        emit Change();
        if (OnChange)
            OnChange(this);
    }
}

void TktbCommonCalendar::userSetNull(bool null)
{
    if (m_readOnly) {
        showState();
        return;
    }
    const bool changed = null != m_null;
    m_null = null;
    showState();
    if (changed) {
        emit Change();
        if (OnChange)
            OnChange(this);
    }
}

// ---------------------------------------------------------------- TktbDateTimePicker

TktbDateTimePicker::TktbDateTimePicker(QWidget *parent) : TktbCommonCalendar(parent)
{
    m_picker = new TDateTimePicker(this);
    m_picker->setObjectName(QStringLiteral("qt_kt_picker"));
    installInner(m_picker);
    m_picker->OnChange = [this](QObject *) {
        if (m_showing)
            return;
        // An unticked box means Null whatever date the picker still holds. Ticking it again
        // arrives in userSetDate, which clears the null flag.
        if (m_picker->ShowCheckbox() && !m_picker->Checked())
            userSetNull(true);
        else
            userSetDate(m_picker->DateTime());
    };
    showState();
}

QWidget *TktbDateTimePicker::innerControl() const { return m_picker; }

bool TktbDateTimePicker::ShowCheckbox() const { return m_picker->ShowCheckbox(); }

void TktbDateTimePicker::SetShowCheckbox(bool on)
{
    // The box decides how Null is shown, as an unticked box or as an empty field, so the state is
    // drawn again.
    m_picker->SetShowCheckbox(on);
    showState();
}

void TktbDateTimePicker::SetChecked(bool on)
{
    // Checked is the opposite of m_null, so equal values mean a flip: on = true while m_null =
    // true gives the control its date back.
    const bool changed = on == m_null;
    m_null = !on;
    showState();
    if (changed)
        emit Change();
}

void TktbDateTimePicker::showState()
{
    ++m_showing;
    m_picker->SetDateTime(m_days);
    if (m_picker->ShowCheckbox())
        m_picker->SetChecked(!m_null);
    // An unticked picker shows its date grey; one without a check box has
    // no other way to say "no date" than an empty field.
    const bool blank = m_null && !m_picker->ShowCheckbox();
    m_picker->SetFormat(blank ? QStringLiteral("'") : QString());
    --m_showing;
}

void TktbDateTimePicker::applyReadOnly() { m_picker->SetReadOnly(m_readOnly); }

// ---------------------------------------------------------------- TktbMonthCalendar

TktbMonthCalendar::TktbMonthCalendar(QWidget *parent) : TktbCommonCalendar(parent)
{
    m_calendar = new TMonthCalendar(this);
    m_calendar->setObjectName(QStringLiteral("qt_kt_calendar"));
    installInner(m_calendar);
    m_calendar->OnChange = [this](QObject *) {
        if (!m_showing)
            userSetDate(m_calendar->DateTime());
    };
    showState();
}

QWidget *TktbMonthCalendar::innerControl() const { return m_calendar; }

void TktbMonthCalendar::showState()
{
    ++m_showing;
    // Written while Null too, which keeps the calendar on the month of the last date held.
    m_calendar->SetDateTime(m_days);
    --m_showing;
}

void TktbMonthCalendar::applyReadOnly() { m_calendar->SetReadOnly(m_readOnly); }

}  // namespace kt
