// The device record: this installation's own id, name, system and program version, the browser
// capabilities found on the machine and a few stored values, kept in device.json in the
// executable's folder and completed at every start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::device {

// Fields in the order of the file.
struct DeviceInfo {
  std::string device_id;  // 8-4-4-4-12 lower-case hex
  std::string device_name;
  std::string os;
  std::string app_version;
  std::vector<std::string> capabilities;
  std::uint32_t daily_quota = 50;
  std::string last_seen_at;  // UTC+8 date of the latest start
  bool registered = false;
};

// The system text: "Linux (<machine>)", for example "Linux (x86_64)".
std::string system_text();
// COMPUTERNAME, else HOSTNAME, else the host name, else "我的电脑" (values that are not UTF-8 skipped).
std::string default_device_name();
DeviceInfo default_device_info();

// The device.json text: two-space indentation, no line feed at the end.
std::string device_file_text(const DeviceInfo& info);
// Reads the file's content strictly; nullopt when it is not one DeviceInfo value.
std::optional<DeviceInfo> device_info_from_text(std::string_view text);

// v = t * 6364136223846793005 + p * 1442695040888963407 (mod 2^128) as 32 hex digits in the
// 8-4-4-4-12 form; t: nanoseconds since 1970, p: the process id.
std::string device_id_from(unsigned __int128 nanoseconds, std::uint64_t pid);
std::string new_device_id();

// "notify", "job_runner", then "edge" and "cdp" when a browser to drive is found (Microsoft Edge
// or Chromium), then "chrome" when Google Chrome is installed.
std::vector<std::string> capabilities_for(bool browser_found, bool chrome_found);
std::vector<std::string> detect_capabilities();

std::optional<std::filesystem::path> device_json_path();

// Reads device.json (the default record when it is missing or invalid), gives it an id when it has
// none, refreshes the capabilities, version, system text and last-seen day and returns it.
std::shared_ptr<DeviceInfo> read_device_info();
// Writes the record to device.json (a failed write is ignored).
void save_device_info(const DeviceInfo& info);
// read_device_info, then save_device_info: the record as every start completes and stores it.
std::shared_ptr<DeviceInfo> load_device_info();

}  // namespace vantorel::device
