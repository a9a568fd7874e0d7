#pragma once
// The application handle: the one value the host publishes so that host and
// module name the shared block alike. The host sets it on its application
// object (the dynamic property "ktApplicationHandle" of QCoreApplication,
// an integer) before it loads the module; module and host both read it here.
// Without an application object or without the property, the process id
// stands in, which host and module share as well since the module runs in
// the host's process.

#include "ktshell_export.h"

#include <QtGlobal>

namespace kt {

inline constexpr const char *ApplicationHandleProperty = "ktApplicationHandle";

// The property's value when it is set and an integer, else getpid().
KTSHELL_EXPORT qint64 ktApplicationHandle();
// Sets the property on the application object (needs one). For the host.
KTSHELL_EXPORT void setKtApplicationHandle(qint64 handle);

}  // namespace kt
