// Start at log-in: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<app id>.desktop (else
// ~/.config/autostart), that starts the program with the one argument "--minimized".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::platform {

class Autostart {
 public:
  Autostart(std::string app_id, std::string app_name, std::filesystem::path program);

  std::filesystem::path entry_path() const;
  // true / false, or nullopt when the entry exists but cannot be read.
  std::optional<bool> is_enabled() const;
  // Each returns the error text on failure.
  std::optional<std::string> enable() const;
  std::optional<std::string> disable() const;

  // The Exec= value: the program quoted for a desktop entry, then " --minimized".
  static std::string exec_line(const std::filesystem::path& program);

 private:
  std::string app_id_, app_name_;
  std::filesystem::path program_;
};

}  // namespace vantorel::platform
