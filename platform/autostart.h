// Starting a program at logon: an XDG autostart entry in $XDG_CONFIG_HOME/autostart
// (default ~/.config/autostart), one .desktop file per executable path.
#pragma once

#include <string>

namespace vorlune::platform {

// The entry's file for the program at `executablePath`.
std::string AutostartEntryPath(const std::string& executablePath);
// Writes the entry whose Exec runs `command` without arguments; raises EOSError with the
// path when the directory or the file cannot be written.
void WriteAutostartEntry(const std::string& executablePath, const std::string& command);
// Removes the entry; a missing one is no error.
void RemoveAutostartEntry(const std::string& executablePath);
// `argument` quoted for an Exec line, escaped as the desktop-entry format asks.
std::string QuoteExecArgument(const std::string& argument);

} // namespace vorlune::platform
