/*
 * Loads the shared record at start-up and writes it back on request. Loading runs from path to
 * text to strict JSON to Prefs, and a failure at one of these steps ends in nullopt, which
 * load_notify_center turns into the defaults.
 */
#include "notify_center.h"

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/fileio.h"
#include "core/json_read.h"
#include "core/paths.h"

namespace vantorel {

std::optional<std::filesystem::path> notify_prefs_path() {
  auto dir = exe_dir();
  if (!dir) return std::nullopt;
  return *dir / "notify.prefs.json";
}

namespace {

std::optional<Prefs> read_prefs_file() {
  auto path = notify_prefs_path();
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::nullopt;
  return prefs_from_file_text(*text);
}

}  // namespace

std::optional<Prefs> prefs_from_file_text(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::nullopt;
  try {
    return prefs_from_json(*value);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

std::shared_ptr<NotifyCenter> load_notify_center() {
  auto center = std::make_shared<NotifyCenter>();
  center->prefs = read_prefs_file().value_or(Prefs{});
  // A default record has an empty last_date, so this also stamps it with today; a stored record
  // from today keeps its count and pause.
  roll_over_day(center->prefs, now_utc8().date);
  return center;
}

void write_notify_prefs(const Prefs& prefs) {
  if (auto path = notify_prefs_path()) (void)write_file_atomic(*path, prefs_file_text(prefs));
}

}  // namespace vantorel
