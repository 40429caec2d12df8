#include "device_id.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "clock.h"
#include "fileio.h"
#include "paths.h"
#include "text.h"

namespace vantorel {

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string hex16_upper(std::uint64_t value) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(value));
  return buf;
}

namespace {
std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  if (v) return utf8_valid(v) ? std::string(v) : std::string();
  return utf8_valid(fallback) ? fallback : std::string();
}
}  // namespace

std::string computer_name() {
  char host[256] = {0};
  std::string fallback = ::gethostname(host, sizeof host - 1) == 0 ? host : "";
  return env_or("COMPUTERNAME", fallback);
}

std::string user_name() {
  std::string fallback;
  if (struct passwd* pw = ::getpwuid(::getuid())) fallback = pw->pw_name ? pw->pw_name : "";
  if (fallback.empty())
    if (const char* u = std::getenv("USER")) fallback = u;
  return env_or("USERNAME", fallback);
}

std::string device_id() {
  // Start-up logs the id on a worker while the page may already ask for it: one of them makes it.
  static std::mutex making;
  std::lock_guard lock(making);
  auto path = data_dir() / "device_id.txt";
  if (auto text = read_file(path); text && utf8_valid(*text)) {
    std::string trimmed = trim_unicode_ws(*text);
    if (!trimmed.empty()) {
      if (trimmed.size() >= 4 && trimmed.compare(0, 4, "DEV-") == 0) {
        std::string rest = trimmed.substr(4);
        // A bare prefix leaves no id; make a new one at once instead of returning an empty id.
        if (!rest.empty()) {
          write_file_atomic(path, rest);
          return rest;
        }
      } else {
        return trimmed;
      }
    }
  }
  std::string seed = computer_name() + "-" + user_name() + "-" + std::to_string(now_ms());
  std::string id = hex16_upper(fnv1a64(seed));
  write_file_atomic(path, id);
  return id;
}

}  // namespace vantorel
