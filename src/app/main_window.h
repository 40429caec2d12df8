// The main window: its description, bringing it forward, and switching its page to a pane.
#pragma once

#include <string>

#include "platform/shell.h"

namespace vantorel {

class App;

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kSettingsWindow = "settings";

platform::WindowSpec main_window_spec(bool visible);
platform::WindowSpec settings_window_spec();

// Show, un-minimise and focus a window, in this order; every failure ignored.
void bring_window_forward(App& app, const std::string& label);
// bring_window_forward for "main"; nothing when there is no main window.
void show_main_window(App& app);
// Brings "main" forward, then clicks the page's navigation entry of the pane (when it has one).
void open_main_pane(App& app, const std::string& pane);

}  // namespace vantorel
