#pragma once
// What the host remembers between runs, in the user's settings
// (QSettings "ktxsskm"/"kt-host", ~/.config/ktxsskm/kt-host.conf): the grid
// colours it publishes in the shared block, and the last login's user and
// server. The password is never stored. The module reads one key of the
// same file itself: [Lists] PollSeconds, how often an open list asks the
// server for other users' changes (default 5, 0 off).
//
// The host's INI file (kt-host.ini, section "SysInfo", key
// "AccountDateStep"; beside the executable or in the user's configuration
// folder, see kt::hostIniFile) is read by the module itself; the host only
// creates it with the default step 0 when it is missing.

#include "HostBlock.h"

#include <QString>

namespace HostSettings {

HostBlock::Colors colors();
void setColors(const HostBlock::Colors &colors);

QString lastUser();
QString lastServer();
void rememberLogin(const QString &user, const QString &server);

// The INI file the module reads (kt::hostIniFile).
QString iniFile();
// Creates the INI file with [SysInfo] AccountDateStep=0 when it is missing.
// false only when it is missing and cannot be written (not an error for the
// module, which then reads step 0).
bool ensureIniFile();

}  // namespace HostSettings
