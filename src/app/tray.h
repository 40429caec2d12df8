// The tray icon "main": its tooltip, its seven-entry menu and what each click does.
#pragma once

#include <string>

#include "platform/autostart.h"
#include "platform/shell.h"

namespace vantorel {

class App;

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Vantorel · 每天 3 件事";

// The program's autostart entry (starts it with "--minimized").
platform::Autostart program_autostart();

platform::TraySpec tray_spec(App& app, bool autostart_checked);
void on_tray_menu(App& app, const std::string& entry_id);

}  // namespace vantorel
