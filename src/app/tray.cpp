/*
 * Describes the tray icon and turns its clicks into actions. The menu entries' ids are the link
 * between the two halves: the specification hands them out, and the click handler compares against
 * the same strings.
 */
#include "tray.h"

#include "platform/app_context.h"
#include "core/identity.h"
#include "main_window.h"
#include "core/paths.h"

namespace vantorel {

platform::Autostart program_autostart() {
  // Without a known executable path the entry falls back to the bare program name.
  return platform::Autostart(kAppId, kProductName, exe_path().value_or("vantorel"));
}

platform::TraySpec tray_spec(App& app, bool autostart_checked) {
  platform::TraySpec t;
  t.id = kTrayId;
  t.tooltip = kTrayTooltip;
  platform::MenuEntry separator;
  separator.separator = true;
  t.menu = {
      {"open", "打开工作台"},
      separator,
      {"settings", "提醒设置"},
      separator,
      {"autostart", "开机自动启动", false, true, autostart_checked},
      separator,
      {"quit", "退出"},
  };
  // Both callbacks hold the app by reference, so it must outlive the tray icon.
  t.on_menu = [&app](const std::string& id) { on_tray_menu(app, id); };
  t.on_left_click = [&app] { show_main_window(app); };
  return t;
}

void on_tray_menu(App& app, const std::string& id) {
  if (id == "open") {
    open_main_pane(app, "console");
  } else if (id == "settings") {
    open_main_pane(app, "me");
  } else if (id == "autostart") {
    auto autostart = program_autostart();
    // An unreadable state counts as off, so the click then enables autostart.
    if (autostart.is_enabled().value_or(false)) autostart.disable();
    else autostart.enable();
  } else if (id == "quit") {
    app.shell().quit(0);
  }
}

}  // namespace vantorel
