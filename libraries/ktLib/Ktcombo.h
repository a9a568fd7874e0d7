#pragma once
// Ktcombo: TktCustomComboBox, the support library's keyed combo box, base of
// the business combos (the account-set combo TktComboBook).
//
// Value is the key text of the chosen entry, empty when none; assigning it
// chooses the entry with that key, none when no entry has it. Entries are
// added with AddItemKey(text, key) (AddItemValue of TktKeyedCombo is the
// same). Everything else as TktKeyedCombo (Ktctrls.h): ReadOnly, Color,
// OnChange on the user's picks only.

#include "ktLib_export.h"
#include "libraries/ktLib/Ktctrls.h"

namespace kt {

class KTLIB_EXPORT TktCustomComboBox : public TktKeyedCombo {
    Q_OBJECT
    Q_PROPERTY(QStringList Keys READ Keys WRITE SetKeys)

public:
    explicit TktCustomComboBox(QWidget *parent = nullptr);

    void AddItemKey(const QString &text, const QString &key) { AddItemValue(text, key); }
    QStringList Keys() const { return Values(); }
    void SetKeys(const QStringList &keys) { SetValues(keys); }
};

}  // namespace kt
