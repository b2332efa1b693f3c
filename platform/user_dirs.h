// The folders of the user who runs the process: home and the XDG base directories.
#pragma once

#include <string>

namespace vorlune::platform {

// $HOME, else the user's entry in the password database; "" when neither names one.
std::string HomeDirectory();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string ConfigHome();
// $XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
std::string StateHome();
// Whether the directory `path` is this user's to write in alone: they own it and may create
// files in it, and no other user may (it is not writable by others, nor by a group other
// than the user's own).
bool IsOwnWritableDirectory(const std::string& path);

} // namespace vorlune::platform
