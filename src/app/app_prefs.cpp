/*
 * Keeps one setting in a small JSON file and checks it when reading, not when writing. Each call
 * goes to the file afresh. When the executable's folder is unknown, reading gives nullopt, and
 * saving and clearing do nothing.
 */
#include "app_prefs.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/fileio.h"
#include "core/json_read.h"
#include "core/paths.h"

namespace vantorel {

// The action is inserted without JSON escaping, so it must be plain text such as "tray" or "exit".
std::string close_action_file_text(const std::string& action) {
  return "{\n  \"closeAction\": \"" + action + "\"\n}\n";
}

namespace {

std::optional<std::filesystem::path> prefs_path() {
  auto dir = exe_dir();
  if (!dir) return std::nullopt;
  return *dir / "app.prefs.json";
}

}  // namespace

std::optional<std::string> read_close_action() {
  auto path = prefs_path();
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::nullopt;
  return close_action_from_text(*text);
}

std::optional<std::string> close_action_from_text(std::string_view text) {
  auto doc = parse_json_text(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("closeAction");
  if (it == doc->end() || !it->is_string()) return std::nullopt;
  std::string v = it->get<std::string>();
  // Other texts, including "Tray", count as no choice.
  if (v == "tray" || v == "exit") return v;
  return std::nullopt;
}

void save_close_action(const std::string& action) {
  if (auto path = prefs_path()) write_file_atomic(*path, close_action_file_text(action));
}

void clear_close_action() {
  std::error_code ec;
  // The error_code form does not throw on a file system error, and a file already gone is no
  // error.
  if (auto path = prefs_path()) std::filesystem::remove(*path, ec);
}

}  // namespace vantorel
