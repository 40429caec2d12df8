// The user's special folders of the XDG user-dirs convention.
#pragma once

#include <filesystem>

namespace vantorel {

// The home folder: HOME, else the user's entry in the password database.
std::filesystem::path home_dir();
// The desktop folder: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset),
// else ~/Desktop. Not created here.
std::filesystem::path desktop_dir();

}  // namespace vantorel
