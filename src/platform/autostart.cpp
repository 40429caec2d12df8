/*
 * Manages the desktop entry that starts the program at log-in. The file itself is the only state:
 * enabling writes it, disabling removes it, and the query parses whatever is there, including
 * changes made by other tools. Each call works out the path again from the environment.
 */
#include "autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>

#include "core/fileio.h"

namespace fs = std::filesystem;

namespace vantorel::platform {
namespace {

fs::path config_home() {
  // An empty XDG_CONFIG_HOME counts as unset. Without HOME as well, the result is "/.config".
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return x;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".config";
}

std::string trim(const std::string& s) {
  // The carriage return is in the set so that files with Windows line ends parse too.
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

Autostart::Autostart(std::string app_id, std::string app_name, fs::path program)
    : app_id_(std::move(app_id)), app_name_(std::move(app_name)), program_(std::move(program)) {}

fs::path Autostart::entry_path() const { return config_home() / "autostart" / (app_id_ + ".desktop"); }

std::string Autostart::exec_line(const fs::path& program) {
  // Desktop entries quote an argument in double quotes, with \ " ` $ escaped; % is doubled.
  std::string q = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += "\\\\";
    // A percent sign starts a field code in Exec, so "/opt/a%b" is written as "/opt/a%%b".
    if (c == '%') q += '%';
    q += c;
  }
  q += '"';
  return q + " --minimized";
}

std::optional<bool> Autostart::is_enabled() const {
  std::error_code ec;
  if (!fs::exists(entry_path(), ec)) {
    // A file that is simply missing leaves ec clear and means "not enabled"; ec is set when the
    // path could not be examined, and then the answer is unknown.
    if (ec) return std::nullopt;
    return false;
  }
  std::string error;
  auto text = read_file(entry_path(), &error);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line, section;
  bool hidden = false, disabled = false, has_exec = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      section = line;
      continue;
    }
    // Keys of other groups, such as desktop actions, may have the same names and must not count.
    if (section != "[Desktop Entry]") continue;
    // Splits at the first "=", so a value may contain more of them.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // The comparison is exact: "Hidden=True" does not hide the entry. When a key is repeated, the
    // last one wins.
    if (key == "Hidden") hidden = value == "true";
    if (key == "X-GNOME-Autostart-enabled") disabled = value == "false";
    if (key == "Exec") has_exec = !value.empty();
  }
  // Exec only has to be non-empty; it is not compared with program_, so an entry for another path
  // also counts as enabled.
  return has_exec && !hidden && !disabled;
}

std::optional<std::string> Autostart::enable() const {
  std::error_code ec;
  fs::create_directories(entry_path().parent_path(), ec);
  // The return value of create_directories is false for a folder that already exists, so only ec
  // tells a failure.
  if (ec) return ec.message();
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + app_name_ + "\nExec=" + exec_line(program_) +
                      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // Replaces an existing entry whole, which also drops a Hidden or disabled mark set elsewhere.
  return write_file_atomic(entry_path(), entry);
}

std::optional<std::string> Autostart::disable() const {
  std::error_code ec;
  // Removing a missing file returns false with ec clear, so disabling twice succeeds.
  if (!fs::remove(entry_path(), ec) && ec) return ec.message();
  return std::nullopt;
}

}  // namespace vantorel::platform
