#pragma once
// ComCtrls: the standard calendar controls.
//
// TCommonCalendar  the calendar kind (date-time picker and month calendar):
//                  DateTime in the system's date representation, days since
//                  1899-12-30 with the time of day as the fraction. Not a
//                  QObject; find it with asCommonCalendar().
// TDateTimePicker  a date (or time) edit with a drop-down calendar.
//                  ShowCheckbox puts a check box before the date; Checked is
//                  its state (without a check box it is kept as assigned,
//                  true at first). An unticked picker shows its date grey.
//                  Format is the class library's display format: "" is the
//                  standard display ("yyyy-MM-dd", "hh:mm:ss" for a time
//                  picker); otherwise d/dd/ddd/dddd, M/MM/MMM/MMMM, yy/yyyy,
//                  h/hh/H/HH, m/mm (minutes after an hour), s/ss, t (AM/PM)
//                  and 'quoted' literal text. A format that yields no date
//                  part at all, like "'", shows nothing.
//                  OnChange runs for the user's changes only: a new date or
//                  a click on the check box; assigning DateTime or Checked
//                  does not call it. The signal Change() follows every change.
//                  ReadOnly keeps date and check box as they are. Read-only
//                  or disabled, the picker is drawn as a plain field in its
//                  Color, without its drop-down (or up-down) buttons.
// TMonthCalendar   a month calendar (QCalendarWidget) with DateTime,
//                  ReadOnly, Color and OnClick/OnChange on the user's pick.
//
// Not supported: time-zone conversion, parse of user-typed free text,
// the DateMode "dmUpDown" look (the picker always drops a calendar).

#include "ktplatform_export.h"
#include "platform/vcl/Controls.h"

#include <QCalendarWidget>
#include <QDateTime>
#include <QDateTimeEdit>

class QCheckBox;

namespace kt {

// Days since 1899-12-30 <-> QDateTime (local, no time zone arithmetic).
// An invalid QDateTime converts to 0.
KTPLATFORM_EXPORT QDateTime dateTimeFromDays(double days);
KTPLATFORM_EXPORT double daysFromDateTime(const QDateTime &dt);
KTPLATFORM_EXPORT double daysFromDate(const QDate &d);
// Text of a date in the class library's format language (see above);
// an empty format uses "yyyy-MM-dd" (plus " hh:mm:ss" for a time of day).
KTPLATFORM_EXPORT QString formatVclDateTime(const QString &vclFormat, const QDateTime &dt);

class KTPLATFORM_EXPORT TCommonCalendar {
public:
    virtual ~TCommonCalendar();
    virtual double DateTime() const = 0;
    virtual void SetDateTime(double days) = 0;
};
KTPLATFORM_EXPORT TCommonCalendar *asCommonCalendar(QObject *o);

enum TDateTimeKind : int { dtkDate = 0, dtkTime = 1 };

class KTPLATFORM_EXPORT TDateTimePicker : public QDateTimeEdit, public TCommonCalendar {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(double DateTime READ DateTime WRITE SetDateTime)
    Q_PROPERTY(QDate Date READ Date WRITE SetDate)
    Q_PROPERTY(bool ShowCheckbox READ ShowCheckbox WRITE SetShowCheckbox)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(QString Format READ Format WRITE SetFormat)
    Q_PROPERTY(int Kind READ Kind WRITE SetKind)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)

public:
    explicit TDateTimePicker(QWidget *parent = nullptr);
    ~TDateTimePicker() override;

    double DateTime() const override;
    void SetDateTime(double days) override;
    QDate Date() const { return date(); }
    void SetDate(const QDate &d);
    bool ShowCheckbox() const { return m_checkBox != nullptr; }
    void SetShowCheckbox(bool on);
    bool Checked() const;
    void SetChecked(bool on);
    QString Format() const { return m_format; }
    void SetFormat(const QString &f);
    int Kind() const { return m_kind; }
    void SetKind(int k);
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool on);
    QColor Color() const { return controlColor(this); }
    void SetColor(const QColor &c) { setControlColor(this, c); }

    // The text the picker shows now.
    QString shownText() const;
    // The check box (nullptr without one), for tests and styling.
    QCheckBox *checkBox() const { return m_checkBox; }

    TNotifyEvent OnChange;

signals:
    void Change();

protected:
    QString textFromDateTime(const QDateTime &dt) const override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    void userChanged();
    void placeCheckBox();
    void refreshText();
    bool blankFormat() const { return m_blank; }
    QCheckBox *m_checkBox = nullptr;
    bool m_blank = false;
    QString m_format;
    int m_kind = dtkDate;
    int m_programmatic = 0;
    bool m_checked = true;
};

class KTPLATFORM_EXPORT TMonthCalendar : public QCalendarWidget, public TCommonCalendar {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(double DateTime READ DateTime WRITE SetDateTime)
    Q_PROPERTY(QDate Date READ Date WRITE SetDate)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)

public:
    explicit TMonthCalendar(QWidget *parent = nullptr);

    double DateTime() const override;
    void SetDateTime(double days) override;
    QDate Date() const { return selectedDate(); }
    void SetDate(const QDate &d);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool on);
    QColor Color() const { return controlColor(this); }
    void SetColor(const QColor &c) { setControlColor(this, c); }

    TNotifyEvent OnChange;  // the user's picks only

signals:
    void Change();

private:
    bool m_readOnly = false;
    int m_programmatic = 0;
};

}  // namespace kt
