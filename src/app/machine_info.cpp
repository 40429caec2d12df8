/*
 * Describes the machine from os-release text and uname. The parser takes text rather than a path,
 * so system_description does the reading and adds each part it obtains to a fixed "linux". Text
 * from outside passes through utf8_lossy before it is returned.
 */
#include "machine_info.h"

#include <sys/utsname.h>

#include <map>

#include "core/fileio.h"
#include "core/text.h"

namespace vantorel {
namespace {

constexpr std::size_t kOsReleaseCap = 64 * 1024;

// A value of os-release: unquoted, or in double quotes (with backslash escapes) or single quotes.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // A backslash is dropped and the character after it kept, so \" gives a quote. The bound
    // leaves out the closing quote: a backslash right before it stands for itself.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

std::string trimmed(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::optional<std::string> distribution_from_os_release(std::string_view text) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  // After the last line start becomes size + 1, which ends the loop; a final line feed only adds
  // an empty line, skipped below.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trimmed(text.substr(start, end - start));
    start = end + 1;
    std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    // When a key appears twice the later line wins, as in a shell.
    values[line.substr(0, eq)] = utf8_lossy(unquote(line.substr(eq + 1)));
  }
  auto value = [&](const char* key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  // An empty PRETTY_NAME counts as missing. NAME=Foo with VERSION="3 (Bar)" then gives "Foo 3
  // (Bar)".
  if (!value("PRETTY_NAME").empty()) return value("PRETTY_NAME");
  std::string name = value("NAME"), version = value("VERSION");
  if (name.empty()) return std::nullopt;
  return version.empty() ? name : name + " " + version;
}

std::string system_description() {
  std::string out = "linux";
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = read_file(path, nullptr, kOsReleaseCap);
    if (!text) continue;
    if (auto distribution = distribution_from_os_release(*text)) out += " · " + *distribution;
    // The first readable file decides, even when it names no distribution; the second path is only
    // a fallback for an unreadable first.
    break;
  }
  struct utsname uts {};
  if (::uname(&uts) == 0) out += " · 内核 " + utf8_lossy(uts.release);
  return out;
}

std::string machine_architecture() {
  struct utsname uts {};
  if (::uname(&uts) != 0) return "unknown";
  return utf8_lossy(uts.machine);
}

}  // namespace vantorel
