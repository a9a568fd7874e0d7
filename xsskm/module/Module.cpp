// The module library's start and stop: attach to the host's shared display
// block when the library is loaded, detach when it is unloaded. A failed
// start cannot throw out of the loader; its message stays available through
// kt::ktShellStartError(), and the exports report it (ktXSSKM_Exports.h).
#include "shell/LibraryStart.h"
#include "xsskm/ktXSSKM_Exports.h"

#include <exception>

namespace {

// The exports live in the module's static parts; naming them here links
// them into the library.
[[maybe_unused]] __attribute__((used)) void *const g_exports[] = {reinterpret_cast<void *>(&Show_XSSKM),
                                                                   reinterpret_cast<void *>(&SHOW_XSSKM_List)};

__attribute__((constructor)) void moduleLoaded()
{
    try {
        kt::ktShellStart();
    } catch (const std::exception &) {
        // Kept by the shell for ktShellStartError().
    }
}

__attribute__((destructor)) void moduleUnloaded()
{
    kt::ktShellStop();
}

}  // namespace
