#pragma once
// The host's failure log: what a message box with the error or warning
// icon told the user, with the technical detail behind it (the business
// call that failed, its result code), one line on standard error through
// platform/core/Log.h, so under the journal with its level and, when the
// host was started from the desktop (standard error neither a terminal nor
// the journal), also in the journal by syslog. Question and information
// boxes are not failures and are not logged.
//
// installFailureLog puts a presenter in front of the default message box
// that logs before it shows; a presenter installed later (a script) calls
// logMessageBox itself.

#include "libraries/ktLib/Ktwinutils.h"

#include <QString>

namespace FailureLog {

void install();
void logMessageBox(const QString &text, const QString &caption, int flags);

}  // namespace FailureLog
