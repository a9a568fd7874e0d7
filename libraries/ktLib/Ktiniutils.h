#pragma once
// Ktiniutils: reading INI files as Windows does.
//
// Sections ("[name]") and keys ("key=value") match case-insensitively,
// with blanks around names and values ignored; the first matching section
// and, within it, the first matching key win; lines starting with ";" are
// comments. A value in matching double or single quotes is unquoted. The
// file may be UTF-8 (with or without BOM) or UTF-16 with a byte-order mark;
// "\r\n" and "\n" line ends are both read. The file is read afresh on every
// call; nothing is cached.
//
// Not supported: writing, inline comments after a value (they are part of
// the value, as on Windows), line continuations.

#include "ktLib_export.h"

#include <QString>

namespace kt {

// Reads an integer: an optional sign and decimal digits, surrounded by
// blanks at most. When the file, section or key is missing, or the value is
// not such an integer or does not fit 32 bits, value is left as it was and
// false is answered.
KTLIB_EXPORT bool ReadIniValue(const QString &fileName, const QString &section, const QString &key, int &value);

// Reads a text value; value is left as it was when nothing is stored.
KTLIB_EXPORT bool ReadIniValue(const QString &fileName, const QString &section, const QString &key, QString &value);

}  // namespace kt
