/*
 * Turns 100-nanosecond ticks since 1601 into Unix milliseconds and into a date and time at UTC+8.
 * The now functions take their ticks from one replaceable source, shared under a mutex, and hand
 * them to conversions that keep no state. Times before 1970 read as the epoch instead of going
 * negative.
 */
#include "clock.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace vantorel {
namespace {

std::mutex g_source_mutex;
TimeSource g_source;

std::int64_t current_file_time() {
  // The lock stays held while the source runs, so a source must not call now_ms, now_utc8 or
  // set_time_source itself.
  std::lock_guard lock(g_source_mutex);
  return g_source ? g_source() : system_file_time();
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::int64_t system_file_time() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(since_epoch);
  return ticks.count() + kFileTimeOfUnixEpoch;
}

void set_time_source(TimeSource source) {
  std::lock_guard lock(g_source_mutex);
  g_source = std::move(source);
}

std::int64_t ms_from_file_time(std::int64_t ft) {
  if (ft < kFileTimeOfUnixEpoch) return 0;
  std::int64_t d = ft - kFileTimeOfUnixEpoch;
  return (d / 10000000) * 1000 + (d % 10000000) / 10000;
}

Utc8 utc8_from_unix_seconds(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // Shifting by eight hours first lets plain division find the local day: 57600 becomes 86400,
  // which is 1970-01-02 00:00.
  std::int64_t t = seconds + 28800;
  Utc8 out;
  out.second_of_day = static_cast<int>(t % 86400);
  int hour = out.second_of_day / 3600;
  int minute = (out.second_of_day / 60) % 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  out.hm = buf;

  std::int64_t days = t / 86400;
  std::int64_t year = 1970;
  // What is left in days is a zero-based day of the year, then of the month: 59 in a leap year
  // leaves 28 after January, so 29 February.
  while (days >= (leap(year) ? 366 : 365)) {
    days -= leap(year) ? 366 : 365;
    ++year;
  }
  static const int kMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (true) {
    int len = kMonth[month] + (month == 1 && leap(year) ? 1 : 0);
    if (days < len) break;
    days -= len;
    ++month;
  }
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(year), month + 1,
                static_cast<int>(days) + 1);
  out.date = buf;
  return out;
}

Utc8 utc8_from_file_time(std::int64_t ft) {
  std::int64_t seconds = ft < kFileTimeOfUnixEpoch ? 0 : (ft - kFileTimeOfUnixEpoch) / 10000000;
  return utc8_from_unix_seconds(seconds);
}

std::int64_t now_ms() { return ms_from_file_time(current_file_time()); }
Utc8 now_utc8() { return utc8_from_file_time(current_file_time()); }

}  // namespace vantorel
