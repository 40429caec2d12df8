/*
 * Swaps environment variables and gives a test a fresh folder tree, undoing both on destruction.
 * TempEnv creates the folders first, then points the variables at them through set, which
 * remembers each earlier value. Its destructor writes those values back before it deletes the
 * tree. ScopedEnv does the same for one variable, without folders.
 */
#include "temp_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vantorel::testing {

ScopedEnv::ScopedEnv(const std::string& name, std::optional<std::string> value) : name_(name) {
  if (const char* v = std::getenv(name.c_str())) old_ = v;
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

TempEnv::TempEnv() {
  std::string tmpl = (fs::temp_directory_path() / "vantorel-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl then holds the real path.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  for (const auto& d : {appdata(), exe_dir(), home(), config_home(), runtime_dir()}) fs::create_directories(d);
  fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
  set("APPDATA", appdata().string());
  set("VANTOREL_EXE_DIR", exe_dir().string());
  set("HOME", home().string());
  set("XDG_CONFIG_HOME", config_home().string());
  set("XDG_DATA_HOME", (root_ / "xdgdata").string());
  set("XDG_RUNTIME_DIR", runtime_dir().string());
}

TempEnv::~TempEnv() {
  for (auto& [name, old] : saved_) {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  // With ec, a failed removal does not throw from the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TempEnv::set(const std::string& name, std::optional<std::string> value) {
  // Only the first set of a name saves its value: after "a" then "b", the destructor still
  // restores what preceded "a".
  if (!saved_.count(name)) {
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

}  // namespace vantorel::testing
