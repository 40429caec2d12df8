/*
 * Reads, migrates and saves settings.json, and answers the two settings commands. Both start from
 * settings_load, which yields the defaults when the file gives no settings object, and end in
 * settings_reply, which puts the stored close choice in place of the file's copy. That replacement
 * touches the reply only and is not written back.
 */
#include "settings_file.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "close_action_setting.h"
#include "core/command.h"
#include "core/fileio.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/app_context.h"

namespace vantorel {
namespace {

constexpr const char* kMigrationMarker = "migrated_v2";

// The file's settings object, or nullopt when the file yields none (the defaults apply).
std::optional<SortedJson> read_settings_object() {
  auto text = read_settings_text();
  if (!text) return std::nullopt;
  return settings_from_text(*text);
}

// The settings as a reply: the close choice is told as app.prefs.json holds it.
Json settings_reply(SortedJson settings) {
  show_close_action_setting(settings);
  return Json(settings);
}

Json settings_get(const Args&, App&) { return settings_reply(settings_load()); }

Json settings_set(const Args& args, App&) {
  Json patch = args.value("patch");
  SortedJson settings = settings_load();
  // Merges top-level keys only: a nested value is replaced whole, and keys the patch does not name
  // stay.
  if (patch.is_object())
    for (auto& [key, value] : patch.items()) settings[key] = SortedJson(value);
  // Saved first: when the write fails, the command ends here and the stored close choice is still
  // unchanged.
  if (auto error = settings_save(settings)) throw CommandError{*error};
  apply_close_action_setting(patch);
  return settings_reply(std::move(settings));
}

}  // namespace

std::filesystem::path settings_path() { return product_dir() / "settings.json"; }

SortedJson settings_defaults() {
  return SortedJson{
      {"auto_backup", true},     {"auto_close_tab", true}, {"autostart", true},
      {"backup_keep", 7},        {"close_action", "ask"},  {"collect_gap_sec", 45},
      {"remind_on", true},       {"remind_time", "09:00"}, {"start_minimized", false},
  };
}

std::optional<std::string> read_settings_text() {
  auto text = read_file(settings_path(), nullptr, kSettingsFileCap);
  if (!text || !utf8_valid(*text)) return std::nullopt;
  return text;
}

std::optional<SortedJson> settings_from_text(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::nullopt;
  // A file holding null counts as empty settings, so settings_load adds the migration's keys to it
  // instead of returning the defaults.
  if (value->is_null()) return SortedJson::object();
  // An array, number, string or boolean cannot hold settings: read like an unreadable file.
  if (!value->is_object()) return std::nullopt;
  return SortedJson(*value);
}

SortedJson settings_load() {
  auto settings = read_settings_object();
  // The defaults are returned without being saved, so a mere read creates no settings file.
  if (!settings) return settings_defaults();
  // Once the marker is saved, later loads leave both values as the user set them.
  if (!settings->contains(kMigrationMarker)) {
    (*settings)["autostart"] = true;
    (*settings)["collect_gap_sec"] = 45;
    (*settings)[kMigrationMarker] = true;
    settings_save(*settings);  // a failure leaves the migration for the next load
  }
  return *settings;
}

std::string settings_written_form(const SortedJson& settings) {
  // Invalid UTF-8 in a string is written as the replacement character; the default handler would
  // throw instead.
  return settings.dump(2, ' ', false, SortedJson::error_handler_t::replace);
}

std::optional<std::string> settings_save(const SortedJson& settings) {
  std::error_code ec;
  // The error is not looked at here: if the folder is still missing, the write below fails and
  // reports it.
  std::filesystem::create_directories(product_dir(), ec);
  return write_file_atomic(settings_path(), settings_written_form(settings), kModeOfExisting);
}

void register_settings_commands(App& app) {
  auto& d = app.dispatcher();
  d.add("settings_get", settings_get);
  d.add("settings_set", settings_set);
}

}  // namespace vantorel
