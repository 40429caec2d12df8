/*
 * Maps the Prefs record to and from JSON and resets its daily part. The same conversion serves the
 * file and the page commands, so a field added here shows up in both.
 */
#include "prefs.h"

#include <nlohmann/json.hpp>

#include "core/json_read.h"

namespace vantorel {

// Each absent field keeps the initial value from the struct. The order of the next calls is the
// element order of the array form, so it must match the declaration, and the 11 must match the
// number of fields.
Prefs prefs_from_json(const Json& v) {
  RecordFields f(v, "Prefs", 11);
  Prefs p;
  if (const Json* x = f.next("notifications_enabled")) p.notifications_enabled = read_json_bool(*x);
  if (const Json* x = f.next("max_per_day")) p.max_per_day = read_json_u32(*x);
  if (const Json* x = f.next("quiet_start")) p.quiet_start = read_json_string(*x);
  if (const Json* x = f.next("quiet_end")) p.quiet_end = read_json_string(*x);
  if (const Json* x = f.next("muted_types")) p.muted_types = read_json_string_list(*x);
  if (const Json* x = f.next("paused_today")) p.paused_today = read_json_bool(*x);
  if (const Json* x = f.next("last_date")) p.last_date = read_json_string(*x);
  if (const Json* x = f.next("pushed_today")) p.pushed_today = read_json_u32(*x);
  if (const Json* x = f.next("pushed_keys")) p.pushed_keys = read_json_string_list(*x);
  if (const Json* x = f.next("pushed_ids")) p.pushed_ids = read_json_string_list(*x);
  if (const Json* x = f.next("history")) {
    // Iterating a JSON object would walk its values and a lone string would count as one entry, so
    // anything but an array is refused first.
    if (!x->is_array()) throw_invalid_type(*x, "a sequence");
    // Entries are appended as they come, oldest first; kHistoryKept is not applied here.
    for (const Json& entry : *x) p.history.push_back(notice_from_json(entry));
  }
  return p;
}

Json prefs_to_json(const Prefs& p) {
  Json history = Json::array();
  for (const Notice& n : p.history) history.push_back(notice_to_json(n));
  Json j = Json::object();
  j["notifications_enabled"] = p.notifications_enabled;
  j["max_per_day"] = p.max_per_day;
  j["quiet_start"] = p.quiet_start;
  j["quiet_end"] = p.quiet_end;
  j["muted_types"] = p.muted_types;
  j["paused_today"] = p.paused_today;
  j["last_date"] = p.last_date;
  j["pushed_today"] = p.pushed_today;
  j["pushed_keys"] = p.pushed_keys;
  j["pushed_ids"] = p.pushed_ids;
  j["history"] = std::move(history);
  return j;
}

std::string prefs_file_text(const Prefs& p) { return prefs_to_json(p).dump(2); }

void roll_over_day(Prefs& p, const std::string& today) {
  // Compares for equality, not order, so a clock set back to an earlier day also starts a fresh
  // day.
  if (p.last_date == today) return;
  p.last_date = today;
  p.pushed_today = 0;
  // With the keys gone, a notice accepted yesterday no longer counts as a repeat by its key.
  p.pushed_keys.clear();
  p.paused_today = false;
}

}  // namespace vantorel
