/*
 * Resolves folders afresh on each call from environment variables and the file system, keeping no
 * state. The first usable base folder wins, and the program's folders are appended to it.
 * Executable lookups report failure as nullopt.
 */
#include "paths.h"

#include <cstdlib>
#include <system_error>

#include "text.h"

namespace fs = std::filesystem;

namespace vantorel {
namespace {

// Unset, empty and ill-formed UTF-8 values all count as missing, so the caller moves to its next
// choice.
std::optional<std::string> env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

fs::path user_data_base() {
  if (auto appdata = env_utf8("APPDATA")) return *appdata;
  if (auto xdg = env_utf8("XDG_DATA_HOME")) return *xdg;
  if (auto home = env_utf8("HOME")) {
    fs::path p = fs::path(*home) / ".local" / "share";
    std::error_code ec;
    // create_directories returns false for a folder that already exists, hence is_directory comes
    // first.
    if (fs::is_directory(p, ec) || fs::create_directories(p, ec)) return p;
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

}  // namespace

fs::path product_dir() { return user_data_base() / "Vantorel"; }

fs::path data_dir() {
  fs::path p = product_dir() / "lxr";
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
}

std::optional<fs::path> exe_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<fs::path> exe_dir() {
  if (const char* over = std::getenv("VANTOREL_EXE_DIR"); over && *over) return fs::path(over);
  auto p = exe_path();
  if (!p || !p->has_parent_path()) return std::nullopt;
  return p->parent_path();
}

}  // namespace vantorel
