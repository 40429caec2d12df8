/*
 * Resolves the user's home and desktop folders from environment variables, the password database
 * and the user-dirs.dirs file. The desktop lookup passes each line of that file to a parser for
 * one key and falls back to a folder under the home folder when no line gives a value. Nothing is
 * cached, so a changed variable or file shows at the next call.
 */
#include "user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace vantorel {
namespace {

// The value of a line such as XDG_DESKTOP_DIR="$HOME/Desktop": "$HOME/" followed by a relative
// path, or an absolute path; nothing for anything else.
std::optional<fs::path> user_dir_value(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key) return std::nullopt;
  line.remove_prefix(key.size());
  if (line.substr(0, 2) != "=\"") return std::nullopt;
  line.remove_prefix(2);
  std::size_t end = line.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  line = line.substr(0, end);
  std::string value;
  for (std::size_t i = 0; i < line.size(); ++i) {  // backslash escapes the next character
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  if (value.rfind("$HOME", 0) == 0) {
    // "$HOME" is five characters: "$HOME/Desktop" leaves "/Desktop", while "$HOMEX" leaves "X" and
    // is refused.
    std::string rest = value.substr(5);
    if (!rest.empty() && rest[0] != '/') return std::nullopt;
    // relative_path drops the leading slash; joining an absolute path would replace the home
    // folder instead of extending it.
    return home_dir() / fs::path(rest).relative_path();
  }
  if (!value.empty() && value[0] == '/') return fs::path(value);
  return std::nullopt;
}

}  // namespace

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path desktop_dir() {
  fs::path config;
  // A relative XDG_CONFIG_HOME is ignored, just like an unset one.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
  else config = home_dir() / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  // The last line that parses wins; a malformed one leaves an earlier result in place.
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);)
    if (auto v = user_dir_value(line, "XDG_DESKTOP_DIR")) found = v;
  return found ? *found : home_dir() / "Desktop";
}

}  // namespace vantorel
