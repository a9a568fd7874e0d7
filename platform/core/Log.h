#pragma once
// Log: one line per event on standard error, with a level.
//
// When standard error is the systemd journal (the JOURNAL_STREAM device
// and inode match file descriptor 2), each line starts with the kernel-style
// level prefix <3> .. <7>, so journald keeps the level; otherwise the line
// is plain text: "program: text". Lines at a level above the threshold
// (less important) are dropped. A line is written with one write(2), so
// lines of several threads never interleave.
//
// alsoToSyslog (off by default) sends lines of level warning and above to
// syslog(3) as well when standard error is neither a terminal nor the
// journal: a program started from a desktop menu has its standard error
// thrown away or in a file nobody reads, while the journal keeps syslog.
//
// Not supported: structured journal fields, log files, rotation.

#include "ktdata_export.h"

#include <QString>

namespace kt::log {

enum class Level { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// "error" / "warning" / "notice" / "info" / "debug" or a number 3..7. false
// for anything else.
KTDATA_EXPORT bool parseLevel(const QString &text, Level *level);

// Lines above this level are dropped; Info until set.
KTDATA_EXPORT void setThreshold(Level level);
KTDATA_EXPORT Level threshold();

// The program's name at the start of plain lines; the application name
// when not set.
KTDATA_EXPORT void setProgram(const QString &name);

KTDATA_EXPORT void setAlsoToSyslog(bool on);

// Whether standard error is the journal (decided once, at the first call).
KTDATA_EXPORT bool stderrIsJournal();

KTDATA_EXPORT void write(Level level, const QString &text);

inline void error(const QString &text) { write(Level::Error, text); }
inline void warning(const QString &text) { write(Level::Warning, text); }
inline void notice(const QString &text) { write(Level::Notice, text); }
inline void info(const QString &text) { write(Level::Info, text); }
inline void debug(const QString &text) { write(Level::Debug, text); }

}  // namespace kt::log
