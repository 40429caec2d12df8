/*
 * Builds, reads and stores the device record. At start-up the file text is parsed into a
 * DeviceInfo, or a default one takes its place; the values that describe the running system are
 * then filled in afresh and the result is written back. Id, name, quota and registration therefore
 * survive from start to start, while the rest follows the machine and the program. Reading and
 * saving are separate steps, so a newly made id lasts only once the record has been saved.
 */
#include "device_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cdp/edge_launch.h"
#include "core/clock.h"
#include "core/fileio.h"
#include "core/identity.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/process.h"

namespace vantorel::device {

namespace {

// 1048576, the limit handed to read_file for device.json.
constexpr std::size_t kDeviceFileCap = 1u << 20;

Json device_to_json(const DeviceInfo& d) {
  Json j = Json::object();
  j["device_id"] = d.device_id;
  j["device_name"] = d.device_name;
  j["os"] = d.os;
  j["app_version"] = d.app_version;
  j["capabilities"] = d.capabilities;
  j["daily_quota"] = d.daily_quota;
  j["last_seen_at"] = d.last_seen_at;
  j["registered"] = d.registered;
  return j;
}

// The first four fields must be present; a missing later one keeps the struct's default, such as
// 50 for daily_quota. The 8 is the number of fields read here. JsonReadError is left to
// device_info_from_text, which turns it into nullopt.
DeviceInfo device_from_json(const Json& value) {
  RecordFields f(value, "DeviceInfo", 8);
  DeviceInfo d;
  d.device_id = read_json_string(f.next_required("device_id"));
  d.device_name = read_json_string(f.next_required("device_name"));
  d.os = read_json_string(f.next_required("os"));
  d.app_version = read_json_string(f.next_required("app_version"));
  if (const Json* x = f.next("capabilities")) d.capabilities = read_json_string_list(*x);
  if (const Json* x = f.next("daily_quota")) d.daily_quota = read_json_u32(*x);
  if (const Json* x = f.next("last_seen_at")) d.last_seen_at = read_json_string(*x);
  if (const Json* x = f.next("registered")) d.registered = read_json_bool(*x);
  return d;
}

// A variable that is set but empty counts as unset, so the caller moves on to its next source.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

bool chrome_installed() {
  // With an error_code, exists reports false instead of throwing, and the search of the path still
  // gets its turn.
  std::error_code ec;
  return std::filesystem::exists("/opt/google/chrome/chrome", ec) || platform::find_on_path("google-chrome");
}

}  // namespace

std::string system_text() {
  struct utsname u {};
  // An unreadable or non-UTF-8 machine name falls back to "x86_64", so the text always has its
  // full form.
  std::string machine = ::uname(&u) == 0 && utf8_valid(u.machine) ? u.machine : "x86_64";
  return "Linux (" + machine + ")";
}

std::string default_device_name() {
  if (auto v = env_text("COMPUTERNAME")) return *v;
  if (auto v = env_text("HOSTNAME")) return *v;
  char host[256] = {0};
  // The size passed is one short of the buffer, so the last zero byte stays even when the name is
  // cut off without a terminator.
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] && utf8_valid(host)) return host;
  return "我的电脑";
}

DeviceInfo default_device_info() {
  DeviceInfo d;
  d.device_name = default_device_name();
  d.os = system_text();
  d.app_version = kVersion;
  return d;
}

std::string device_file_text(const DeviceInfo& info) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would make dump
  // throw.
  return device_to_json(info).dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<DeviceInfo> device_info_from_text(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::nullopt;
  try {
    return device_from_json(*value);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

std::string device_id_from(unsigned __int128 nanoseconds, std::uint64_t pid) {
  // Unsigned 128-bit arithmetic wraps, which gives the mod 2^128. With nanoseconds 0 and pid 1, v
  // is 1442695040888963407, or 14057b7ef767814f in hex, and the id becomes
  // 00000000-0000-0000-1405-7b7ef767814f.
  unsigned __int128 v = nanoseconds * static_cast<unsigned __int128>(6364136223846793005ULL) +
                        static_cast<unsigned __int128>(pid) * static_cast<unsigned __int128>(1442695040888963407ULL);
  static const char kHex[] = "0123456789abcdef";
  std::string digits(32, '0');
  // The lowest four bits go into the last digit first; small values keep the leading zeros the
  // string was filled with.
  for (int i = 31; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = kHex[static_cast<unsigned>(v & 0xF)];
    v >>= 4;
  }
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20, 12);
}

std::string new_device_id() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, taken as 0 rather than converted to a huge
  // unsigned value.
  return device_id_from(ns > 0 ? static_cast<unsigned __int128>(ns) : 0, static_cast<std::uint64_t>(::getpid()));
}

std::vector<std::string> capabilities_for(bool browser_found, bool chrome_found) {
  std::vector<std::string> caps = {"notify", "job_runner"};
  if (browser_found) {
    caps.push_back("edge");
    caps.push_back("cdp");
  }
  if (chrome_found) caps.push_back("chrome");
  return caps;
}

std::vector<std::string> detect_capabilities() {
  return capabilities_for(cdp::find_msedge().has_value(), chrome_installed());
}

std::optional<std::filesystem::path> device_json_path() {
  auto dir = exe_dir();
  if (!dir) return std::nullopt;
  return *dir / "device.json";
}

std::shared_ptr<DeviceInfo> read_device_info() {
  auto path = device_json_path();
  std::optional<DeviceInfo> read;
  if (path)
    if (auto text = read_file(*path, nullptr, kDeviceFileCap)) read = device_info_from_text(*text);
  // A missing path, an unreadable file and invalid content all leave `read` empty and end in the
  // default record, whose id is empty.
  auto info = std::make_shared<DeviceInfo>(read ? std::move(*read) : default_device_info());
  // Only an empty id is replaced, so an installation keeps the one it stored.
  if (info->device_id.empty()) info->device_id = new_device_id();
  info->capabilities = detect_capabilities();
  info->app_version = kVersion;
  info->os = system_text();
  info->last_seen_at = now_utc8().date;
  return info;
}

void save_device_info(const DeviceInfo& info) {
  // Without a known executable folder there is nowhere to write, and the record stays in memory
  // only.
  if (auto path = device_json_path()) (void)write_file_atomic(*path, device_file_text(info));
}

std::shared_ptr<DeviceInfo> load_device_info() {
  auto info = read_device_info();
  save_device_info(*info);
  return info;
}

}  // namespace vantorel::device
