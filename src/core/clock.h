// The two clocks: milliseconds since the Unix epoch, and the calendar at a fixed UTC+8 offset
// (no time-zone data). Tests replace the time source.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vantorel {

// The system clock as 100-nanosecond intervals since 1601-01-01 00:00 UTC.
using TimeSource = std::function<std::int64_t()>;
constexpr std::int64_t kFileTimeOfUnixEpoch = 116444736000000000LL;

std::int64_t system_file_time();
// Replaces the time source of now_ms and now_utc8 (nullptr restores the system clock).
void set_time_source(TimeSource source);

struct Utc8 {
  std::string date;  // "2024-02-29"
  std::string hm;    // "00:00"
  int second_of_day = 0;
};

std::int64_t ms_from_file_time(std::int64_t file_time);
Utc8 utc8_from_file_time(std::int64_t file_time);
Utc8 utc8_from_unix_seconds(std::int64_t seconds);

std::int64_t now_ms();
Utc8 now_utc8();

}  // namespace vantorel
