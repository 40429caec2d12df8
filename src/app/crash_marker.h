// The boot marker and the crash log in the data folder. The main page writes the marker when it
// loads and every minute while it runs; a marker left more than five minutes old means the last
// run ended without a clean exit, which the next boot notes as a line of crash.log. A normal exit
// of the program removes the marker.
//
// boot.marker: milliseconds since the Unix epoch in decimal digits, nothing else.
// crash.log:   "[YYYY-MM-DD] 上次未正常退出（最后心跳 N 分钟前）" and a line feed per unclean exit,
//              only ever appended to.
// These files are written only when the data folder exists; every file error is ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

class App;

// A marker older than this (in milliseconds) tells of an unclean exit.
inline constexpr std::int64_t kUncleanGapMs = 300'000;

std::filesystem::path boot_marker_path();
std::filesystem::path crash_log_path();

// The marker's time: the text without surrounding white space as a signed 64-bit decimal number
// ("+" or "-" allowed, nothing else); nullopt when it is none.
std::optional<std::int64_t> parse_boot_marker(std::string_view text);

// Whole minutes since the marker's time when it lies more than kUncleanGapMs before now.
std::optional<std::int64_t> unclean_exit_minutes(std::int64_t marker_ms, std::int64_t now_ms);

// One line of crash.log, its line feed included.
std::string crash_log_line(const std::string& utc8_date, std::int64_t minutes);

// Removes the marker (a missing file is fine) once the marker writes asked for before have been
// done: the program ends normally.
void remove_boot_marker();

// crash_marker_boot, crash_marker_beat and crash_marker_clean. Their file work runs off the main
// thread, one call after another in the order the calls came; each call is answered when its work
// is done.
void register_crash_marker_commands(App& app);

}  // namespace vantorel
