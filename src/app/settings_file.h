// settings.json in the product folder: the pages' settings as one free-form JSON object, kept with
// its keys sorted. The program stores it for the pages and reads nothing of it back itself, with
// one exception: "close_action" in the commands' replies and patches is the close choice of
// app.prefs.json (see close_action_setting.h).
//
// A file without the key "migrated_v2" is migrated once when it is loaded: "autostart" becomes
// true, "collect_gap_sec" 45 and "migrated_v2" true, and the file is written back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vantorel {

class App;

// The largest settings.json that is read; a larger file reads as unreadable.
inline constexpr std::size_t kSettingsFileCap = 4 * 1024 * 1024;

std::filesystem::path settings_path();

// The nine known keys with their defaults (no "migrated_v2").
SortedJson settings_defaults();

// The settings: the file's object (migrated and written back once when it lacks "migrated_v2"), or
// the defaults when the file is missing, unreadable, not JSON, or JSON other than an object or null.
SortedJson settings_load();

// The settings object that the file's text holds, before the migration: an empty one for null,
// nullopt for text that is not JSON or JSON other than an object or null.
std::optional<SortedJson> settings_from_text(std::string_view text);

// Replaces settings.json whole with the written form; the system's error text on failure (the
// old file then stays as it was).
std::optional<std::string> settings_save(const SortedJson& settings);

// The written form: two-space indentation, keys sorted by bytes, no line break at the end.
std::string settings_written_form(const SortedJson& settings);

// The file's text as it is on disk, when it is a readable UTF-8 regular file under the cap.
std::optional<std::string> read_settings_text();

// settings_get and settings_set.
void register_settings_commands(App& app);

}  // namespace vantorel
