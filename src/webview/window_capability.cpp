/*
 * Splits a page's call name into area and operation and decides, by exact comparison with one
 * fixed list, whether a window may run it. The two covered windows share that list and any other
 * label is granted nothing. A grant does not promise a handler: the caller asks here first and
 * looks for the handler afterwards.
 */
#include "window_capability.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vantorel {

namespace {

// The one capability of the "main" and "settings" windows. Autostart, notification and dialog
// operations are used from native code only and are granted to no page.
constexpr const char* kGranted[] = {
    // application (8)
    "app:bundle_type", "app:identifier", "app:name", "app:register_listener", "app:remove_listener",
    "app:supports_multiple_windows", "app:shell_version", "app:version",
    // events (4)
    "event:emit", "event:emit_to", "event:listen", "event:unlisten",
    // images (5)
    "image:from_bytes", "image:from_path", "image:new", "image:rgba", "image:size",
    // menus (22)
    "menu:append", "menu:create_default", "menu:get", "menu:insert", "menu:is_checked", "menu:is_enabled",
    "menu:items", "menu:new", "menu:popup", "menu:prepend", "menu:remove", "menu:remove_at",
    "menu:set_accelerator", "menu:set_as_app_menu", "menu:set_as_help_menu", "menu:set_as_window_menu",
    "menu:set_as_windows_menu", "menu:set_checked", "menu:set_enabled", "menu:set_icon", "menu:set_text",
    "menu:text",
    // paths (8)
    "path:basename", "path:dirname", "path:extname", "path:is_absolute", "path:join", "path:normalize",
    "path:resolve", "path:resolve_directory",
    // resources (1)
    "resources:close",
    // tray (12)
    "tray:get_by_id", "tray:new", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
    "tray:set_icon_with_as_template", "tray:set_menu", "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir_path", "tray:set_title", "tray:set_tooltip", "tray:set_visible",
    // web views (4)
    "webview:get_all_webviews", "webview:internal_toggle_devtools", "webview:webview_position",
    "webview:webview_size",
    // windows: the default queries (28) ...
    "window:get_all_windows", "window:scale_factor", "window:inner_position", "window:outer_position",
    "window:inner_size", "window:outer_size", "window:is_fullscreen", "window:is_minimized",
    "window:is_maximized", "window:is_focused", "window:is_decorated", "window:is_resizable",
    "window:is_maximizable", "window:is_minimizable", "window:is_closable", "window:is_visible",
    "window:is_enabled", "window:title", "window:current_monitor", "window:primary_monitor",
    "window:available_monitors", "window:monitor_from_point", "window:cursor_position", "window:theme",
    "window:is_always_on_top", "window:activity_name", "window:scene_identifier",
    "window:internal_toggle_maximize",
    // ... and the five that change the window (5)
    "window:close", "window:maximize", "window:minimize", "window:toggle_maximize", "window:start_dragging",
};

// Case matters, and the prefix has to stand at the very start of the name.
constexpr const char* kPrefix = "plugin:";

}  // namespace

// Searching backwards from position 0 tests the start of the name alone. A name without the prefix
// gives nullopt, which the caller takes as one of the program's own commands.
std::optional<BuiltinOperation> parse_builtin_call(const std::string& name) {
  if (name.rfind(kPrefix, 0) != 0) return std::nullopt;
  const std::string rest = name.substr(std::strlen(kPrefix));
  const auto bar = rest.find('|');
  // "plugin:window" still counts as a built-in call, with an empty operation, so it is refused
  // later instead of being passed on to the dispatcher.
  if (bar == std::string::npos) return BuiltinOperation{rest, ""};
  // The first bar splits, and later ones stay in the operation: "plugin:a|b|c" gives {"a", "b|c"}.
  return BuiltinOperation{rest.substr(0, bar), rest.substr(bar + 1)};
}

bool capability_covers(const std::string& window_label) {
  return window_label == "main" || window_label == "settings";
}

// An unknown window and an empty operation are turned away before the list is searched. There are
// no wildcards, so a new operation needs its own entry in kGranted.
bool capability_allows(const std::string& window_label, const BuiltinOperation& op) {
  if (!capability_covers(window_label) || op.operation.empty()) return false;
  const std::string key = op.area + ":" + op.operation;
  // key is a std::string, so == compares the characters and not the pointers.
  return std::any_of(std::begin(kGranted), std::end(kGranted), [&](const char* g) { return key == g; });
}

// Area and operation are joined by a dot here, not by the colon of the list: window.title not
// allowed on window "other".
std::string capability_refusal(const std::string& window_label, const BuiltinOperation& op) {
  return op.area + "." + op.operation + " not allowed on window \"" + window_label + "\"";
}

// The span views the static array, so it stays valid for the whole run and nothing is copied.
std::span<const char* const> granted_operations() { return kGranted; }

}  // namespace vantorel
