/*
 * Carries the close choice between the settings JSON and the stored choice, in both directions;
 * JSON that is no object is left alone.
 */
#include "close_action_setting.h"

#include <nlohmann/json.hpp>

#include "app_prefs.h"

namespace vantorel {
namespace {
constexpr const char* kKey = "close_action";
}  // namespace

void apply_close_action_setting(const Json& patch) {
  if (!patch.is_object()) return;
  auto it = patch.find(kKey);
  if (it == patch.end() || !it->is_string()) return;
  const std::string& value = it->get_ref<const std::string&>();
  if (value == "tray" || value == "exit") save_close_action(value);
  else if (value == "ask") clear_close_action();
}

void show_close_action_setting(SortedJson& settings) {
  if (!settings.is_object()) return;
  // Overwrites whatever settings.json had: with nothing stored, an old "exit" there is told as
  // "ask".
  if (auto stored = read_close_action()) settings[kKey] = *stored;
  else if (settings.contains(kKey)) settings[kKey] = "ask";
}

}  // namespace vantorel
