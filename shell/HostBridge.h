#pragma once
// The module's bridge to the host's service libraries: dictionaries, the
// account date and dialog skinning. Each routine looks its export up by
// name at every call (GetLibProcAddress) and does without it when the
// library or export is missing; errors raised inside an export are not
// caught. Nothing is cached.

#include "ktshell_export.h"
#include "shell/HostExports.h"

#include <QString>

class QWidget;

namespace kt {

class TStrings;

// Fills the value list (keys) and item list (display texts) from the host's
// dictionary; answers the number of entries, 0 when the service is missing
// (both lists then untouched). Change notification of both lists is
// suspended during the fill and resumed also when the export raises. With
// the prefix flag each item becomes key + "_" + text; without it the flag is
// true exactly for "用户账套", "基金账套" and "管理账套". Both lists are
// required (null answers 0 and calls nothing).
KTSHELL_EXPORT int FillDictionary(const QString &name, TStrings *values, TStrings *items);
KTSHELL_EXPORT int FillDictionary(const QString &name, TStrings *values, TStrings *items, bool prefix);

// The database date-time (days since 1899-12-30), or the local date and
// time when the host's service is missing.
KTSHELL_EXPORT double CurrentDatabaseDate();

// The whole day of CurrentDatabaseDate plus the "AccountDateStep" of section
// "SysInfo" of the host's INI file (hostIniFile; 0 when missing), truncated toward zero.
KTSHELL_EXPORT double GetAccountDate();

// Skins the dialog through the host's skin library when that is present and
// the shared block is mapped; otherwise nothing happens.
KTSHELL_EXPORT void SkinDialog(QWidget *form, int flag);

// The host executable's full path: the running executable unless
// overridden (tests). An empty text removes the override.
KTSHELL_EXPORT QString hostExecutablePath();
KTSHELL_EXPORT void setHostExecutablePath(const QString &path);
// The INI file: the executable's path with its extension replaced by
// ".ini", or ".ini" appended when the file name has none (the usual case
// on Linux). A leading dot of a hidden file name is not an extension.
KTSHELL_EXPORT QString hostIniFileName();
// The INI file the host and its modules use: hostIniFileName when that file
// is there and writable, or when it is missing and the executable runs from
// a writable folder of a build tree (it is created there). An installed
// executable (its private library folder beside it) or a read-only folder
// gives the same file name in the user's configuration folder instead
// ($XDG_CONFIG_HOME/ktxsskm/kt-host.ini), so an installed host never writes
// beside its program. Decided afresh on every call.
KTSHELL_EXPORT QString hostIniFile();

}  // namespace kt
