#include "shell/LibraryStart.h"

#include "shell/ApplicationHandle.h"
#include "shell/GlobalMemory.h"

#include "libraries/ktLib/Ktlocale.h"

namespace kt {

namespace {
QString g_startError;
}

void ktShellStart()
{
    // A host other than kt-host may not speak Chinese; Qt's dialogs inside
    // the module should all the same.
    installMissingChineseUi();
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
