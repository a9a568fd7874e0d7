/*
 * Passes the parent to TktKeyedCombo, whose constructor sets the list-only style.
 */
#include "libraries/ktLib/Ktcombo.h"

namespace kt {

TktCustomComboBox::TktCustomComboBox(QWidget *parent) : TktKeyedCombo(parent) {}

}  // namespace kt
