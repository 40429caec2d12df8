// A notice centre of its own for each test: temporary folders, a recording shell, a clock set to a
// chosen UTC+8 time, the centre loaded and its commands registered.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/app_context.h"
#include "core/clock.h"
#include "notify_center/ingest.h"
#include "notify_center/notify_center.h"
#include "notify_center/notify_commands.h"
#include "platform/fake_shell.h"
#include "support/temp_env.h"

namespace vantorel::testing {

// Unix seconds of a wall-clock time at UTC+8.
inline std::int64_t utc8_seconds(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&tm)) - 8 * 3600;
}

// Drives now_ms and now_utc8 for the life of the object.
class FakeClock {
 public:
  FakeClock() {
    set_time_source([this] { return seconds_.load() * 10000000 + kFileTimeOfUnixEpoch; });
  }
  ~FakeClock() { set_time_source(nullptr); }
  void set(std::int64_t unix_seconds) { seconds_ = unix_seconds; }
  void at(int hour, int minute, int second = 0) { set(utc8_seconds(2024, 5, 10, hour, minute, second)); }
  void advance(std::int64_t s) { seconds_ += s; }
  std::int64_t seconds() const { return seconds_; }

 private:
  std::atomic<std::int64_t> seconds_{0};
};

inline Notice make_notice(std::string id, std::string type = "task_due", std::string level = "normal",
                          std::string title = "标题", std::string body = "正文") {
  Notice n;
  n.id = std::move(id);
  n.type = std::move(type);
  n.level = std::move(level);
  n.title = std::move(title);
  n.body = std::move(body);
  return n;
}

class NotifyFixture : public ::testing::Test {
 protected:
  // 2024-05-10 10:00 UTC+8 unless a test sets another time before load().
  NotifyFixture() { clock.at(10, 0); }

  void load() {
    app.manage(load_notify_center());
    register_notify_commands(app);
  }
  // Loads, then replaces the record without writing the file.
  void load_with(const Prefs& p) {
    load();
    prefs() = p;
  }
  Prefs& prefs() { return app.state<NotifyCenter>().prefs; }
  std::filesystem::path prefs_path() const { return env.exe_dir() / "notify.prefs.json"; }
  bool file_exists() const { return std::filesystem::exists(prefs_path()); }
  Prefs file_prefs() const { return prefs_from_json(nlohmann::ordered_json::parse(read_text(prefs_path()))); }
  std::string tooltip() { return shell.tray_tooltips.count("main") ? shell.tray_tooltips["main"] : "<unset>"; }

  TempEnv env;
  FakeClock clock;
  platform::FakeShell shell;
  App app{shell};
};

}  // namespace vantorel::testing
