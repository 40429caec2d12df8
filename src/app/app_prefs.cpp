#include "app_prefs.h"

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "core/json_read.h"
#include "core/paths.h"

namespace vantorel {

std::string close_action_file_text(const std::string& action) {
  return "{\n  \"closeAction\": \"" + action + "\"\n}\n";
}

std::optional<std::string> read_close_action() {
  auto dir = exe_dir();
  if (!dir) return std::nullopt;
  auto text = read_file(*dir / "app.prefs.json");
  if (!text) return std::nullopt;
  return close_action_from_text(*text);
}

std::optional<std::string> close_action_from_text(std::string_view text) {
  auto doc = parse_json_text(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("closeAction");
  if (it == doc->end() || !it->is_string()) return std::nullopt;
  std::string v = it->get<std::string>();
  if (v == "tray" || v == "exit") return v;
  return std::nullopt;
}

void save_close_action(const std::string& action) {
  if (auto dir = exe_dir()) write_file_atomic(*dir / "app.prefs.json", close_action_file_text(action));
}

}  // namespace vantorel
