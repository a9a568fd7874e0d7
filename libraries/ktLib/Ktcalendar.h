#pragma once
// Ktcalendar: the support library's calendar controls, whose Value is a
// Variant date and Null for "no date".
//
// A new control holds today's date (Value not Null).
//
// TktbCommonCalendar  the common base: DateTime (days since 1899-12-30;
//                     SetDateTime also gives the control a date again),
//                     Value (a DateTime Variant, Null when the control holds
//                     no date; assigning Null or Empty clears it, a DateTime
//                     or a number of days sets it, a text in the system's
//                     date format ("yyyy-MM-dd[ hh:mm:ss]") is read as a
//                     date, any other text clears it), ReadOnly (the date
//                     and the check box stay as they are whatever the user
//                     does), Color. OnChange runs on the user's changes only;
//                     Change() follows every change of Value.
// TktbDateTimePicker  a date picker (TDateTimePicker inside) with
//                     ShowCheckbox and Checked: with a check box, an
//                     unticked picker holds no date (Value Null) and shows
//                     none, ticking it gives back the date it showed last.
//                     Without a check box a Null Value shows an empty field
//                     until the user picks a date.
// TktbMonthCalendar   a month calendar (TMonthCalendar inside); Null keeps
//                     the calendar on its month with no date taken until the
//                     user clicks one.
//
// Not supported: time-only pickers, date ranges, minimum and maximum dates.

#include "ktLib_export.h"
#include "platform/core/Variant.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Controls.h"

#include <QWidget>

namespace kt {

class KTLIB_EXPORT TktbCommonCalendar : public QWidget {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(double DateTime READ DateTime WRITE SetDateTime)
    Q_PROPERTY(kt::Variant Value READ Value WRITE SetValue NOTIFY Change)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)

public:
    // The last date held (also while Value is Null).
    double DateTime() const;
    void SetDateTime(double days);
    Variant Value() const;
    void SetValue(const Variant &v);
    bool IsNull() const { return m_null; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool on);
    QColor Color() const;
    void SetColor(const QColor &c);

    // The inner standard control.
    virtual QWidget *innerControl() const = 0;

    TNotifyEvent OnChange;

signals:
    void Change();

protected:
    explicit TktbCommonCalendar(QWidget *parent);
    // Subclasses show the state: the date (when not null) or nothing.
    virtual void showState() = 0;
    virtual void applyReadOnly() = 0;
    // Subclasses report the user's changes here.
    void userSetDate(double days);
    void userSetNull(bool null);
    void installInner(QWidget *inner);

    double m_days = 0;
    bool m_null = true;
    bool m_readOnly = false;
};

class KTLIB_EXPORT TktbDateTimePicker : public TktbCommonCalendar {
    Q_OBJECT
    Q_PROPERTY(bool ShowCheckbox READ ShowCheckbox WRITE SetShowCheckbox)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)

public:
    explicit TktbDateTimePicker(QWidget *parent = nullptr);

    bool ShowCheckbox() const;
    void SetShowCheckbox(bool on);
    // With a check box: ticked; without: whether a date is held.
    bool Checked() const { return !m_null; }
    void SetChecked(bool on);

    TDateTimePicker *picker() const { return m_picker; }
    QWidget *innerControl() const override;

protected:
    void showState() override;
    void applyReadOnly() override;

private:
    TDateTimePicker *m_picker;
    int m_showing = 0;
};

class KTLIB_EXPORT TktbMonthCalendar : public TktbCommonCalendar {
    Q_OBJECT

public:
    explicit TktbMonthCalendar(QWidget *parent = nullptr);

    TMonthCalendar *calendar() const { return m_calendar; }
    QWidget *innerControl() const override;

protected:
    void showState() override;
    void applyReadOnly() override;

private:
    TMonthCalendar *m_calendar;
    int m_showing = 0;
};

}  // namespace kt
