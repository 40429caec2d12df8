// The main window: its description, bringing it forward, and switching its page to a pane.
#pragma once

#include <string>

#include "../platform/shell.h"

namespace vantorel {

class App;

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kSettingsWindow = "settings";

platform::WindowSpec main_window_spec(bool visible);
platform::WindowSpec settings_window_spec();

// Show, un-minimise and focus "main", in this order; every failure ignored.
void show_main_window(App& app);
// Brings "main" forward, then clicks the page's navigation entry of the pane (when it has one).
void open_main_pane(App& app, const std::string& pane);

}  // namespace vantorel
