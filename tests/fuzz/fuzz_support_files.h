// The executable-folder override of the program pointed at a temporary folder for targets that
// read the program's own files, as the program does at start-up.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::fuzz {

inline const std::filesystem::path& exe_folder() {
  static const std::filesystem::path dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "vantorel-fuzz-XXXXXX").string();
    std::filesystem::path made = ::mkdtemp(templ.data());
    ::setenv("VANTOREL_EXE_DIR", made.c_str(), 1);
    ::setenv("APPDATA", made.c_str(), 1);
    return made;
  }();
  return dir;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace vantorel::fuzz
