// The notice preferences and the day's delivery bookkeeping: one record, stored whole in
// notify.prefs.json and replied whole by get_notify_prefs (eleven keys in declared order).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "notice.h"

namespace vantorel {

constexpr std::size_t kHistoryKept = 50;
constexpr std::size_t kPushedIdsKept = 200;

struct Prefs {
  // The user's preferences.
  bool notifications_enabled = true;
  std::uint32_t max_per_day = 5;
  std::string quiet_start = "22:00";  // UTC+8 time of day
  std::string quiet_end = "08:00";    // exclusive
  std::vector<std::string> muted_types;
  bool paused_today = false;
  // Delivery state kept by the ingest.
  std::string last_date;  // the UTC+8 day that pushed_today and pushed_keys belong to
  std::uint32_t pushed_today = 0;
  std::vector<std::string> pushed_keys;  // "type|id" of the notices accepted on last_date
  std::vector<std::string> pushed_ids;   // oldest first, across days
  std::vector<Notice> history;           // oldest first

  bool operator==(const Prefs&) const = default;
};

// Reads a record from an object or an eleven-element array; missing fields take their defaults.
// Throws JsonReadError.
Prefs prefs_from_json(const Json& v);
Json prefs_to_json(const Prefs& p);
// The exact bytes of notify.prefs.json: two-space indentation, no final line break.
std::string prefs_file_text(const Prefs& p);

// A new UTC+8 day starts afresh: the count, the day's keys and the pause are cleared; the ids,
// the history and the preferences stay. Nothing happens when today is last_date.
void roll_over_day(Prefs& p, const std::string& today);

}  // namespace vantorel
