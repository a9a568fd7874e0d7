#pragma once
// KtLibUtils: looking up an export of an optional shared library by name.
//
// GetLibProcAddress takes the Windows file name the callers use
// ("ktCommon.dll") and maps it to the platform's file name
// ("libktCommon.so"): a ".dll" suffix (any case) is dropped, "lib" is put in
// front unless the name already starts with it, ".so" is appended unless it
// is already there. A name with a "/" is a path and is used as it is.
//
// Search order, for every call (nothing is cached, so a library that appears
// or disappears between two calls is seen to do so):
//   1. the directories of setLibrarySearchPath, in order;
//   2. the directory of the running executable;
//   3. ../lib relative to that directory (the build tree), then the
//      product's private library folder (the installed tree, ../lib/ktxsskm);
//   4. the dynamic loader's own search (LD_LIBRARY_PATH, the executable's
//      run path, the system directories).
// Steps 2 to 4 are skipped when the search path was set with
// LibrarySearch::OnlyThesePaths (tests use this to stay away from the
// product's own libraries). In steps 1 to 3 a candidate counts only when its
// file exists at the time of the call.
//
// A library once found stays loaded for the life of the process (as a
// library that was loaded and never freed does), so an address answered
// stays valid; repeated look-ups take no further reference.
//
// Not supported: versioned file names (libfoo.so.1), unloading.

#include "ktbeLib_export.h"

#include <QString>
#include <QStringList>

namespace kt {

enum class LibrarySearch { ThenDefaults, OnlyThesePaths };

// The export's address, or null when the library or the export is missing
// or the library cannot be loaded.
KTBELIB_EXPORT void *GetLibProcAddress(const QString &dllName, const char *procName);

// Typed convenience: GetLibProcAddress cast to a function pointer type.
template <class Fn>
Fn GetLibProc(const QString &dllName, const char *procName)
{
    return reinterpret_cast<Fn>(GetLibProcAddress(dllName, procName));
}

// "ktCommon.dll" -> "libktCommon.so" (see above).
KTBELIB_EXPORT QString platformLibraryFileName(const QString &dllName);

KTBELIB_EXPORT void setLibrarySearchPath(const QStringList &directories,
                                         LibrarySearch mode = LibrarySearch::ThenDefaults);
KTBELIB_EXPORT QStringList librarySearchPath();
KTBELIB_EXPORT LibrarySearch librarySearchMode();
// The full path of the library that a call would load now, or empty when
// it would be found by the loader's own search or not at all.
KTBELIB_EXPORT QString findLibraryFile(const QString &dllName);

}  // namespace kt
