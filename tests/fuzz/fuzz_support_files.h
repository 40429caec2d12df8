// A private temporary folder for targets whose readers reach files of their own (the master key of
// the sealed tokens): the program's folders point into it, and it is removed when the run ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantorel::fuzz {

inline const std::filesystem::path& exe_folder() {
  // Never destroyed, so that the removal at exit still knows it.
  static const std::filesystem::path* const dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "vantorel-fuzz-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    const auto* made = new std::filesystem::path(templ);
    ::setenv("VANTOREL_EXE_DIR", made->c_str(), 1);
    ::setenv("APPDATA", (*made / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (*made / "state").c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(exe_folder(), ec);
    });
    return made;
  }();
  return *dir;
}

}  // namespace vantorel::fuzz
