// The module library's start and stop: attach to the host's shared display
// block when the library is loaded, detach when it is unloaded. A failed
// start cannot throw out of the loader; its message stays available through
// kt::ktShellStartError() for the exports to report.
#include "shell/LibraryStart.h"

#include <exception>

namespace {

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
