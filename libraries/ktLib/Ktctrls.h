#pragma once
// Ktctrls: the support library's value combo and edit.
//
// TktKeyedCombo     the common base of the combos that carry a key text per
//                   item (TktComboBoxValue here, TktCustomComboBox in
//                   Ktcombo.h): Items (shown) and Values (keys) are parallel
//                   lists; Value is the Values entry of the selected item,
//                   empty when no item is selected (or the item has no entry
//                   in Values); assigning Value selects the first item with
//                   that value, and selects none when no item has it.
//                   Style csDropDownList (the default: list only) or
//                   csDropDown (typed text too; Value stays the selected
//                   item's). ReadOnly keeps the selection and refuses the
//                   user's changes (keys, wheel, mouse, the list); Color
//                   paints the field. OnChange runs when the user picks
//                   another item, never on assignment.
// TktComboBoxValue  the drop-down list with AddItemValue(item, value).
// TKtEdit           a single-line edit (TCustomLineEdit) with the support
//                   library's input kinds: heString (free text, the
//                   default), heInteger (digits and a leading '-'), heFloat
//                   (a number with at most NumericPrec decimals; CommaUsed
//                   lets the user type ',' as thousands groups, which Text
//                   keeps and AsFloat ignores). For the numeric kinds Max and
//                   Min bound the value where MaxAllow/MinAllow are on:
//                   typing above Max (or below a negative Min) is refused;
//                   a positive number below Min is taken as unfinished
//                   input (the edit then does not accept Enter).
//                   AllowEmpty and Caption are kept for the callers (Caption
//                   names the field in their messages; an empty text is
//                   always accepted while typing). ReadOnly, Color, MaxLength.
//
// Not supported: owner-drawn items, sorted lists, incremental search beyond
// Qt's first-letter jump, hexadecimal or date kinds of TKtEdit.

#include "ktLib_export.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/StdCtrls.h"

#include <QLineEdit>
#include <QStringList>

namespace kt {

class KTLIB_EXPORT TktKeyedCombo : public TComboBox {
    Q_OBJECT
    Q_PROPERTY(QStringList Values READ Values WRITE SetValues)
    Q_PROPERTY(QString Value READ Value WRITE SetValue)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE SetItemHeight)

public:
    explicit TktKeyedCombo(QWidget *parent = nullptr);

    // Appends an item and its value.
    void AddItemValue(const QString &item, const QString &value);
    // Removes every item and value.
    void Clear();
    int Count() const { return count(); }

    QStringList Values() const { return m_values; }
    void SetValues(const QStringList &values);
    virtual QString Value() const;
    virtual void SetValue(const QString &value);
    // Index of the first item whose value is `value`, -1 when none.
    int IndexOfValue(const QString &value) const { return int(m_values.indexOf(value)); }

    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int n);
    int ItemHeight() const { return m_itemHeight; }
    void SetItemHeight(int h);

private:
    QStringList m_values;
    int m_maxLength = 0;
    int m_itemHeight = 0;
};

class KTLIB_EXPORT TktComboBoxValue : public TktKeyedCombo {
    Q_OBJECT

public:
    explicit TktComboBoxValue(QWidget *parent = nullptr);
};

enum THeKind : int { heString = 0, heInteger = 1, heFloat = 2 };

class KTLIB_EXPORT TKtEdit : public TCustomLineEdit {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(QString Text READ Text WRITE SetText NOTIFY Change)
    Q_PROPERTY(int Kind READ Kind WRITE SetKind)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(bool AllowEmpty READ AllowEmpty WRITE SetAllowEmpty)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool CommaUsed READ CommaUsed WRITE SetCommaUsed)
    Q_PROPERTY(double Max READ Max WRITE SetMax)
    Q_PROPERTY(double Min READ Min WRITE SetMin)
    Q_PROPERTY(bool MaxAllow READ MaxAllow WRITE SetMaxAllow)
    Q_PROPERTY(bool MinAllow READ MinAllow WRITE SetMinAllow)
    Q_PROPERTY(int NumericPrec READ NumericPrec WRITE SetNumericPrec)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)

public:
    explicit TKtEdit(QWidget *parent = nullptr);

    int Kind() const { return m_kind; }
    void SetKind(int k);
    bool AllowEmpty() const { return m_allowEmpty; }
    void SetAllowEmpty(bool on) { m_allowEmpty = on; }
    QString Caption() const { return m_caption; }
    void SetCaption(const QString &c) { m_caption = c; }
    bool CommaUsed() const { return m_commaUsed; }
    void SetCommaUsed(bool on);
    double Max() const { return m_max; }
    void SetMax(double v);
    double Min() const { return m_min; }
    void SetMin(double v);
    bool MaxAllow() const { return m_maxAllow; }
    void SetMaxAllow(bool on);
    bool MinAllow() const { return m_minAllow; }
    void SetMinAllow(bool on);
    int NumericPrec() const { return m_numericPrec; }
    void SetNumericPrec(int n);

    // The text as a number (thousands commas ignored); 0 when it is none.
    double AsFloat() const;
    // Whether a text is acceptable input for the current kind and bounds.
    bool acceptsText(const QString &t) const;

    // OnChange: the user's changes only; Change: every change of the text.

private:
    void updateValidator();
    int m_kind = heString;
    bool m_allowEmpty = true;
    QString m_caption;
    bool m_commaUsed = false;
    double m_max = 0;
    double m_min = 0;
    bool m_maxAllow = false;
    bool m_minAllow = false;
    int m_numericPrec = 0;
};

}  // namespace kt
