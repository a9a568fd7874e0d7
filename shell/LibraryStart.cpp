/*
 * Attaches the module to the shared block and detaches it, holding the last failure's message in
 * one string after the exception has passed on.
 */
#include "shell/LibraryStart.h"

#include "shell/ApplicationHandle.h"
#include "shell/GlobalMemory.h"

namespace kt {

namespace {
QString g_startError;
}

void ktShellStart()
{
    try {
        OpenGlobalMemory(ktApplicationHandle());
        g_startError.clear();
    } catch (const EOSError &e) {
        g_startError = e.Message();
        throw;
    }
}

void ktShellStop()
{
    CloseGlobalMemory();
}

QString ktShellStartError()
{
    return g_startError;
}

}  // namespace kt
