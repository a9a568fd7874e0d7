#pragma once
// Ktwaitform: the modeless "please wait" window of long server calls.
//
// ShowWaitForm(text) shows the window with the text, centred on the active
// window (or the screen), above the other windows of the application, and
// paints it at once (the caller is about to block the UI thread); called
// again while the window is shown it only replaces the text. CloseWaitForm
// closes and frees it; calling it when no window is shown does nothing.
// One window per process; the UI thread only.
//
// Not supported: progress figures, a cancel button, nested show/close
// counting (the first CloseWaitForm closes it).

#include "ktbeLib_export.h"

#include <QString>

class QWidget;

namespace kt {

KTBELIB_EXPORT void ShowWaitForm(const QString &text);
KTBELIB_EXPORT void CloseWaitForm();
// The window while it is shown, else nullptr (its objectName is
// "ktWaitForm", the label's "lblWaitText").
KTBELIB_EXPORT QWidget *WaitForm();
// The text shown, empty when no window is shown.
KTBELIB_EXPORT QString WaitFormText();

}  // namespace kt
