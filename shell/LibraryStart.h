#pragma once
// Library start and stop of the module.
//
// ktShellStart first gives Qt's own dialogs the Chinese texts and the 宋体
// face where the host has not (installMissingChineseUi), then attaches to
// the shared block: OpenGlobalMemory with the
// application handle. It raises EOSError when the block can neither be
// opened nor created, after remembering the message for ktShellStartError.
// The module calls it when its library is loaded (from its own static
// initialiser); since an exception cannot leave a loader constructor, that
// caller catches it and lets the exports report ktShellStartError().
// ktShellStop unmaps and closes the block; the module calls it when its
// library is unloaded. Both may be called repeatedly: a second start while
// attached does nothing, a stop while detached does nothing.

#include "ktshell_export.h"

#include <QString>

namespace kt {

KTSHELL_EXPORT void ktShellStart();
KTSHELL_EXPORT void ktShellStop();
// The message of the last failed start; empty after a successful one.
KTSHELL_EXPORT QString ktShellStartError();

}  // namespace kt
