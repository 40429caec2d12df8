// Where the program keeps its files.
//   product folder: $APPDATA/Vantorel when APPDATA is set; else $XDG_DATA_HOME/Vantorel, else
//                   ~/.local/share/Vantorel; the temporary folder only when none of these exists.
//   data folder:    <product folder>/lxr, created on every call.
//   executable's folder: VANTOREL_EXE_DIR when set (tests point it at a temporary folder), else
//                   the folder of /proc/self/exe.
#pragma once

#include <filesystem>
#include <optional>

namespace vantorel {

std::filesystem::path product_dir();
std::filesystem::path data_dir();
std::optional<std::filesystem::path> exe_dir();
// The running program file itself (for autostart and the device record).
std::optional<std::filesystem::path> exe_path();

}  // namespace vantorel
