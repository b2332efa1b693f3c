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
// Whether this process may create files in the directory `path`.
bool IsWritableDirectory(const std::string& path);

} // namespace vorlune::platform
