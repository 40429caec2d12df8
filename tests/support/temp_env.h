// Gives a test its own folders: APPDATA, HOME, XDG_* and the executable-folder override point
// into a fresh temporary folder that is removed afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vantorel::testing {

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path appdata() const { return root_ / "appdata"; }
  std::filesystem::path exe_dir() const { return root_ / "exe"; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path runtime_dir() const { return root_ / "run"; }
  std::filesystem::path product_dir() const { return appdata() / "Vantorel"; }
  std::filesystem::path data_dir() const { return product_dir() / "lxr"; }

  void set(const std::string& name, std::optional<std::string> value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& bytes);

}  // namespace vantorel::testing
