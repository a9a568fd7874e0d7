/*
 * Converts between QDateTime and a count of days held in a double, translates date format strings
 * into Qt's, and builds a date-time picker and a month calendar on top. Setters raise
 * m_programmatic around their calls into Qt: a date change emits Change either way, but skips
 * OnChange while the counter is raised. In the picker, SetKind reapplies the stored format through
 * SetFormat, and format, check box and tick changes end in refreshText, which shows their state
 * through the inner line edit's colours.
 */
#include "platform/vcl/ComCtrls.h"

#include "platform/core/Variant.h"
#include "platform/vcl/StdCtrls.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace kt {

namespace {

// Day 0 is 30 December 1899, so 2.5 stands for noon on 1 January 1900.
const QDate kDayZero(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;

struct Converted {
    QString qtFormat;
    bool hasSections = false;
};

// The class library's date-time format language as a Qt display format.
Converted vclToQtFormat(const QString &f)
{
    // Scans left to right, turning runs of one letter into sections and other characters into
    // quoted text. The letter m is ambiguous: afterHour makes it minutes once an hour was seen,
    // and months otherwise. For dd/mm/yyyy hh:mm the first mm becomes MM, hh becomes HH and sets
    // the flag, the colon leaves it alone, and the second mm stays mm.
    Converted out;
    // Looked up ahead of the scan, because the hours usually come before the marker: hh:nn am/pm
    // needs the 12-hour hh, while hh:nn alone needs HH.
    const bool ampm = f.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
                      f.contains(QLatin1String("a/p"), Qt::CaseInsensitive);
    auto literal = [&](const QString &text) {
        if (text.isEmpty())
            return;
        QString t = text;
        t.replace(QLatin1Char('\''), QLatin1String("''"));
        out.qtFormat += QLatin1Char('\'') + t + QLatin1Char('\'');
    };
    auto section = [&](const QString &qt) {
        out.qtFormat += qt;
        out.hasSections = true;
    };
    bool afterHour = false;
    int i = 0;
    const int n = int(f.size());
    while (i < n) {
        const QChar c = f[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const int end = int(f.indexOf(c, i + 1));
            const int stop = end < 0 ? n : end;
            literal(f.mid(i + 1, stop - i - 1));
            i = end < 0 ? n : end + 1;
            continue;
        }
        // Has to come before the letter runs below, which would copy the a as text and read the m
        // as a month or minute.
        if (f.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            section(f[i].isUpper() ? QStringLiteral("AP") : QStringLiteral("ap"));
            i += 5;
            continue;
        }
        if (f.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            section(f[i].isUpper() ? QStringLiteral("AP") : QStringLiteral("ap"));
            i += 3;
            continue;
        }
        if (!c.isLetter()) {
            if (c == QLatin1Char('/'))
                literal(QStringLiteral("-"));
            else
                literal(QString(c));
            ++i;
            continue;
        }
        int run = 1;
        while (i + run < n && f[i + run].toLower() == c.toLower())
            ++run;
        const QChar l = c.toLower();
        const QString h = ampm ? QStringLiteral("h") : QStringLiteral("H");
        if (l == QLatin1Char('d')) {
            // The index is the run length capped at 6, less one: ddd gives the short day name,
            // five letters the ISO date, six or more the long date.
            static const char *const d[] = {"d", "dd", "ddd", "dddd", "yyyy-MM-dd", "yyyy'年'M'月'd'日'"};
            section(QString::fromUtf8(d[std::min(run, 6) - 1]));
            afterHour = false;
        } else if (l == QLatin1Char('m') && !afterHour) {
            static const char *const m[] = {"M", "MM", "MMM", "MMMM"};
            section(QString::fromUtf8(m[std::min(run, 4) - 1]));
        } else if (l == QLatin1Char('m') || l == QLatin1Char('n')) {
            section(run == 1 ? QStringLiteral("m") : QStringLiteral("mm"));
            // The hour is used up: in hh:mm mm the first mm is minutes and the next one the month.
            afterHour = false;
        } else if (l == QLatin1Char('y')) {
            section(run <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy"));
            afterHour = false;
        } else if (l == QLatin1Char('h')) {
            section(run == 1 ? h : h + h);
            afterHour = true;
        } else if (l == QLatin1Char('s')) {
            section(run == 1 ? QStringLiteral("s") : QStringLiteral("ss"));
            afterHour = false;
        } else if (l == QLatin1Char('z')) {
            section(run < 3 ? QStringLiteral("z") : QStringLiteral("zzz"));
            afterHour = false;
        } else if (l == QLatin1Char('t')) {
            section(run == 1 ? h + h + QStringLiteral(":mm") : h + h + QStringLiteral(":mm:ss"));
            afterHour = false;
        } else {
            literal(f.mid(i, run));
        }
        i += run;
    }
    return out;
}

}  // namespace

QDateTime dateTimeFromDays(double days)
{
    if (!std::isfinite(days))
        return QDateTime(kDayZero, QTime(0, 0));
    const double whole = std::trunc(days);
    // The fraction counts forward within the day even for negative values: -1.25 is day -1, 29
    // December 1899, at 06:00, not 18:00 on the day before.
    qint64 ms = qint64(std::llround(std::fabs(days - whole) * kMsPerDay));
    qint64 d = qint64(whole);
    // Rounding can fill the whole day, which QTime cannot hold: 1.999999999999 rounds to 86400000
    // ms and becomes day 2 at 00:00.
    if (ms >= qint64(kMsPerDay)) {
        ms -= qint64(kMsPerDay);
        d += days < 0 ? -1 : 1;
    }
    return QDateTime(kDayZero.addDays(d), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

double daysFromDateTime(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0;
    const qint64 d = kDayZero.daysTo(dt.date());
    const double frac = dt.time().msecsSinceStartOfDay() / kMsPerDay;
    // Mirrors dateTimeFromDays: before day zero the time is subtracted, so 29 December 1899 06:00
    // gives -1 - 0.25 = -1.25.
    return d >= 0 ? double(d) + frac : double(d) - frac;
}

double daysFromDate(const QDate &d) { return d.isValid() ? double(kDayZero.daysTo(d)) : 0; }

QString formatVclDateTime(const QString &vclFormat, const QDateTime &dt)
{
    if (vclFormat.isEmpty())
        return Variant::formatDateTime(daysFromDateTime(dt));  // the system's date format
    const Converted c = vclToQtFormat(vclFormat);
    // The C locale keeps day and month names English whatever the system language is.
    return QLocale::c().toString(dt, c.qtFormat);
}

TCommonCalendar::~TCommonCalendar() = default;

TCommonCalendar *asCommonCalendar(QObject *o) { return o ? dynamic_cast<TCommonCalendar *>(o) : nullptr; }

// ---------------------------------------------------------------- TDateTimePicker

static QString standardFormat(int kind)
{
    return kind == dtkTime ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd");
}

TDateTimePicker::TDateTimePicker(QWidget *parent) : QDateTimeEdit(parent)
{
    setCalendarPopup(true);
    // QDateTimeEdit's default minimum lies in 1752 and would clamp earlier dates.
    setMinimumDate(QDate(100, 1, 1));
    setDisplayFormat(standardFormat(m_kind));
    ++m_programmatic;
    setDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
    --m_programmatic;
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] {
        emit Change();
        if (m_programmatic == 0)
            userChanged();
    });
}

TDateTimePicker::~TDateTimePicker() = default;

double TDateTimePicker::DateTime() const { return daysFromDateTime(dateTime()); }

void TDateTimePicker::SetDateTime(double days)
{
    // dateTimeChanged fires inside setDateTime, so the counter is still raised when the connected
    // lambda tests it. A counter, unlike a flag, also survives a Change receiver that calls a
    // setter again.
    ++m_programmatic;
    setDateTime(dateTimeFromDays(days));
    --m_programmatic;
}

void TDateTimePicker::SetDate(const QDate &d)
{
    ++m_programmatic;
    setDate(d);
    --m_programmatic;
}

void TDateTimePicker::SetShowCheckbox(bool on)
{
    if (on == (m_checkBox != nullptr))
        return;
    if (on) {
        m_checkBox = new QCheckBox(this);
        m_checkBox->setObjectName(QStringLiteral("qt_kt_checkbox"));
        m_checkBox->setFocusPolicy(Qt::NoFocus);
        m_checkBox->setChecked(m_checked);
        m_checkBox->setEnabled(!isReadOnly());
        // clicked, unlike toggled, is not emitted by setChecked, so ticks set by code do not reach
        // OnChange.
        connect(m_checkBox, &QCheckBox::clicked, this, [this](bool ticked) {
            // setReadOnly called directly leaves the box enabled; the tick Qt has already flipped
            // is then put back.
            if (isReadOnly()) {
                m_checkBox->setChecked(!ticked);
                return;
            }
            m_checked = ticked;
            refreshText();
            emit Change();
            userChanged();
        });
        m_checkBox->show();
    } else {
        // Kept so that Checked() still answers once the box is gone and a later box starts with
        // the same tick.
        m_checked = m_checkBox->isChecked();
        delete m_checkBox;
        m_checkBox = nullptr;
    }
    placeCheckBox();
    refreshText();
}

bool TDateTimePicker::Checked() const { return m_checkBox ? m_checkBox->isChecked() : m_checked; }

void TDateTimePicker::SetChecked(bool on)
{
    const bool changed = Checked() != on;
    m_checked = on;
    if (m_checkBox)
        m_checkBox->setChecked(on);
    refreshText();
    if (changed)
        emit Change();
}

void TDateTimePicker::SetFormat(const QString &f)
{
    m_format = f;
    QString qtFormat = standardFormat(m_kind);
    m_blank = false;
    if (!f.isEmpty()) {
        const Converted c = vclToQtFormat(f);
        // A format without any section, such as a lone dash, keeps the standard Qt format and
        // hides the text by colour, so the date is still held and DateTime() still answers it.
        m_blank = !c.hasSections;
        if (!m_blank)
            qtFormat = c.qtFormat;
    }
    // Setting a display format puts the editing cursor back on the first
    // section; the format is set again after every change of the date, so
    // only a different one may be applied.
    if (qtFormat != displayFormat()) {
        ++m_programmatic;
        setDisplayFormat(qtFormat);
        --m_programmatic;
    }
    refreshText();
}

void TDateTimePicker::SetKind(int k)
{
    m_kind = k == dtkTime ? dtkTime : dtkDate;
    setCalendarPopup(m_kind == dtkDate);
    SetFormat(m_format);
}

void TDateTimePicker::SetReadOnly(bool on)
{
    setReadOnly(on);
    if (m_checkBox)
        m_checkBox->setEnabled(!on);
    update();
}

void TDateTimePicker::paintEvent(QPaintEvent *e)
{
    if (!isReadOnly() && isEnabled()) {
        QDateTimeEdit::paintEvent(e);
        return;
    }
    // The inner line edit draws the date over the field.
    QPainter painter(this);
    drawLockedField(this, painter, isReadOnly());
}

// When the field is blank, text() still holds the date in the standard format, so an empty string
// is answered instead.
QString TDateTimePicker::shownText() const { return m_blank ? QString() : text(); }

QString TDateTimePicker::textFromDateTime(const QDateTime &dt) const { return QDateTimeEdit::textFromDateTime(dt); }

void TDateTimePicker::userChanged()
{
    if (OnChange)
        OnChange(this);
}

void TDateTimePicker::placeCheckBox()
{
    if (!m_checkBox) {
        lineEdit()->setTextMargins(0, 0, 0, 0);
        return;
    }
    const QSize s = m_checkBox->sizeHint();
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    m_checkBox->setGeometry(frame + 2, std::max(0, (height() - s.height()) / 2), s.width(), s.height());
    lineEdit()->setTextMargins(s.width() + 2, 0, 0, 0);
}

void TDateTimePicker::refreshText()
{
    QPalette p = lineEdit()->palette();
    // Taken from the picker's own palette, not the line edit's, which may still hold the
    // transparent or dimmed colour of an earlier call.
    QColor c = palette().color(QPalette::Text);
    if (m_blank)
        c = Qt::transparent;
    else if (m_checkBox && !m_checkBox->isChecked())
        c = palette().color(QPalette::Disabled, QPalette::Text);
    p.setColor(QPalette::Text, c);
    // Without this, selecting the text of a blank field would make it visible.
    p.setColor(QPalette::HighlightedText, m_blank ? QColor(Qt::transparent) : palette().color(QPalette::HighlightedText));
    lineEdit()->setPalette(p);
}

void TDateTimePicker::resizeEvent(QResizeEvent *e)
{
    QDateTimeEdit::resizeEvent(e);
    placeCheckBox();
}

void TDateTimePicker::keyPressEvent(QKeyEvent *e)
{
    if (isReadOnly() && !isNavigationKey(e)) {
        e->accept();
        return;
    }
    QDateTimeEdit::keyPressEvent(e);
}

void TDateTimePicker::mousePressEvent(QMouseEvent *e)
{
    if (isReadOnly()) {
        if (focusPolicy() & Qt::ClickFocus)
            setFocus(Qt::MouseFocusReason);
        e->accept();
        return;
    }
    QDateTimeEdit::mousePressEvent(e);
}

void TDateTimePicker::wheelEvent(QWheelEvent *e)
{
    if (isReadOnly()) {
        // Ignored wheel events go on to the parent, so a scroll area around the field can still
        // scroll.
        e->ignore();
        return;
    }
    QDateTimeEdit::wheelEvent(e);
}

// ---------------------------------------------------------------- TMonthCalendar

TMonthCalendar::TMonthCalendar(QWidget *parent) : QCalendarWidget(parent)
{
    connect(this, &QCalendarWidget::selectionChanged, this, [this] {
        emit Change();
        if (m_programmatic == 0 && OnChange)
            OnChange(this);
    });
}

double TMonthCalendar::DateTime() const { return daysFromDate(selectedDate()); }

void TMonthCalendar::SetDateTime(double days) { SetDate(dateTimeFromDays(days).date()); }

void TMonthCalendar::SetDate(const QDate &d)
{
    ++m_programmatic;
    // SetReadOnly leaves the calendar in NoSelection; selecting is switched on for the change and
    // off again afterwards, so a date set by code leaves the lock in place.
    const SelectionMode mode = selectionMode();
    if (mode == NoSelection)
        setSelectionMode(SingleSelection);
    setSelectedDate(d);
    setCurrentPage(d.year(), d.month());
    if (mode == NoSelection)
        setSelectionMode(NoSelection);
    --m_programmatic;
}

void TMonthCalendar::SetReadOnly(bool on)
{
    m_readOnly = on;
    ++m_programmatic;
    const QDate keep = selectedDate();
    setSelectionMode(on ? NoSelection : SingleSelection);
    // Puts the date back should the mode switch have moved it; the raised counter keeps that from
    // reaching OnChange.
    if (selectedDate() != keep)
        setSelectedDate(keep);
    --m_programmatic;
}

}  // namespace kt
