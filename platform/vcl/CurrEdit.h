#pragma once
// CurrEdit: TCurrencyEdit, a numeric edit for amounts (a TCustomLineEdit).
//
// Value is a double. While the edit does not have the focus it shows the
// value through DisplayFormat (the class library's float format: sections
// "positive;negative;zero", '0' and '#' digit places, '.' the decimal
// point, ',' anywhere before it for thousands groups, "quoted" or 'quoted'
// literal text); an empty DisplayFormat shows ",0." followed by
// DecimalPlaces zeros. While it has the focus it shows the plain number
// for editing and takes only digits, one '-' in front and one '.', at most
// MaxLength characters (0: no limit) and DecimalPlaces decimals. Leaving
// the edit, Enter, or reading Value takes the typed number; an empty or
// unreadable text is 0. Values beyond MinValue/MaxValue (when they are not
// both 0) are clamped.
//
// FormatOnEditing (off by default) keeps the typed number formatted while
// the edit has the focus: when DisplayFormat groups thousands (has a ','),
// the integer part carries the ',' groups as the user types, the cursor
// staying among the same digits; the decimals stay as typed. MaxLength then
// counts the group separators too.
//
// ReadOnly keeps the value and takes no typing; Color paints the field.
// OnChange runs when the user's typing changes the value; Change() follows
// every change of Value.
//
// Not supported: exponent formats, the calculator drop-down, locale
// decimal separators (the point is always '.').

#include "ktplatform_export.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/StdCtrls.h"

#include <QLineEdit>

class QValidator;

namespace kt {

// The class library's FormatFloat for the format language above.
KTPLATFORM_EXPORT QString formatFloat(const QString &format, double value);

class KTPLATFORM_EXPORT TCurrencyEdit : public TCustomLineEdit {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(double Value READ Value WRITE SetValue NOTIFY Change)
    Q_PROPERTY(QString DisplayFormat READ DisplayFormat WRITE SetDisplayFormat)
    Q_PROPERTY(int DecimalPlaces READ DecimalPlaces WRITE SetDecimalPlaces)
    Q_PROPERTY(bool FormatOnEditing READ FormatOnEditing WRITE SetFormatOnEditing)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)

public:
    explicit TCurrencyEdit(QWidget *parent = nullptr);

    double Value() const;
    void SetValue(double v);
    QString DisplayFormat() const { return m_displayFormat; }
    void SetDisplayFormat(const QString &f);
    int DecimalPlaces() const { return m_decimals; }
    void SetDecimalPlaces(int n);
    bool FormatOnEditing() const { return m_formatOnEditing; }
    void SetFormatOnEditing(bool on);
    // Whether the text shown while editing carries thousands groups.
    bool groupsWhileEditing() const;
    double MinValue() const { return m_min; }
    void SetMinValue(double v) { m_min = v; SetValue(Value()); }
    double MaxValue() const { return m_max; }
    void SetMaxValue(double v) { m_max = v; SetValue(Value()); }
    // The value as shown without the focus.
    QString DisplayText() const;

    // Text is the text as shown; setting it reads a number.
    void SetText(const QString &t) override;
    // Counted while typing, with the group separators (see above), not by
    // the line edit.
    void SetMaxLength(int n) override;

    // OnChange: the user's typing changed the value; Change: any change
    // of Value.

protected:
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void commitTyped();
    void showValue();
    double clamp(double v) const;
    QString editText() const;
    void reformatEditText();
    double m_value = 0;
    QString m_displayFormat;
    int m_decimals = 2;
    double m_min = 0;
    double m_max = 0;
    bool m_editing = false;
    bool m_programmatic = false;
    bool m_formatOnEditing = false;
    QValidator *m_validator = nullptr;  // owned by the edit; set while editing
};

}  // namespace kt
