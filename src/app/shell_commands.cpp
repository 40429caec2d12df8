/*
 * Carries out the page's requests about windows, links, autostart and the program itself.
 * Registration ties each handler to a name in the dispatcher; a handler reads its arguments, acts
 * mostly through the app's shell and returns JSON, with null where there is nothing to tell.
 * Failures that the page should hear of leave as a thrown CommandError, while several handlers
 * answer a missing main window with a plain null.
 */
#include "shell_commands.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/app_context.h"
#include "core/build_settings.h"
#include "core/device_id.h"
#include "core/identity.h"
#include "main_window.h"
#include "core/paths.h"
#include "core/script_text.h"
#include "core/text.h"
#include "tray.h"

namespace vantorel {
namespace {

// Opens an address or folder with the desktop's default handler.
std::optional<std::string> open_with_desktop(App& app, const std::string& target) {
  return app.shell().start_process({"xdg-open", target});
}

Json open_console(const Args&, App& app) {
  if (auto err = open_with_desktop(app, settings::console_url())) throw CommandError{"打开浏览器失败: " + *err};
  return nullptr;
}

Json open_settings_win(const Args&, App& app) {
  auto& shell = app.shell();
  // An open settings window is brought forward, so repeated requests do not create a second one.
  if (shell.has_window(kSettingsWindow)) {
    bring_window_forward(app, kSettingsWindow);
    return nullptr;
  }
  if (auto err = shell.create_window(settings_window_spec())) throw CommandError{*err};
  return nullptr;
}

Json open_link(const Args& args, App& app) {
  std::string link = args.string("link");
  if (!app.shell().has_window(kMainWindow)) return nullptr;
  show_main_window(app);
  // An empty link still brings the main window up; only the navigation is left out.
  if (link.empty()) return nullptr;
  // js_string_literal has to supply the quotes itself, since none stand around it in the script.
  app.shell().eval_script(kMainWindow,
                          "try{location.href=" + js_string_literal(strip_control_chars(link)) + ";}catch(e){}");
  return nullptr;
}

Json open_console_route(const Args& args, App& app) {
  std::string route = args.string("route");
  // Leading slashes are dropped so that one slash joins the parts: "//orders" gives the console
  // address plus "/orders", and an empty or all-slash route gives the address plus "/".
  std::size_t start = route.find_first_not_of('/');
  std::string target = settings::console_url() + "/" + (start == std::string::npos ? "" : route.substr(start));
  if (!app.shell().has_window(kMainWindow)) return nullptr;
  // The address sits inside single quotes; anything that could end the string is escaped.
  std::string quoted = js_single_quoted_body(target);
  // A page with the console frame loads the address there and clicks its console entry; a page
  // without the frame navigates as a whole.
  app.shell().eval_script(
      kMainWindow,
      "(function(){var f=document.getElementById('consoleFrame');if(f){f.src='" + quoted +
          "';var n=document.querySelector('.nav-item[data-pane=console]');if(n)n.click();}else{location.href='" +
          quoted + "';}})();");
  app.shell().show_window(kMainWindow);
  app.shell().focus_window(kMainWindow);
  return nullptr;
}

Json autostart_get(const Args&, App&) { return program_autostart().is_enabled().value_or(false); }

Json autostart_set(const Args& args, App&) {
  bool enable = args.boolean("enable");
  auto autostart = program_autostart();
  if (auto err = enable ? autostart.enable() : autostart.disable()) throw CommandError{*err};
  // The state is read again instead of echoing the request, so the page shows what is in effect;
  // an unreadable state counts as off.
  return autostart.is_enabled().value_or(false);
}

// The main window is only hidden here; quit_app is the command that asks the shell to quit.
Json win_close(const Args&, App& app) {
  app.shell().hide_window(kMainWindow);
  return nullptr;
}

Json win_toggle_max(const Args&, App& app) {
  auto& shell = app.shell();
  if (!shell.has_window(kMainWindow)) return false;
  // An unreadable state counts as not maximized, so the toggle then maximizes.
  bool now_max = !shell.is_maximized(kMainWindow).value_or(false);
  if (auto err = shell.set_maximized(kMainWindow, now_max)) throw CommandError{*err};
  return now_max;
}

Json win_minimize(const Args&, App& app) {
  if (!app.shell().has_window(kMainWindow)) return nullptr;
  if (auto err = app.shell().minimize_window(kMainWindow)) throw CommandError{*err};
  return nullptr;
}

Json open_data_dir(const Args&, App& app) {
  auto dir = product_dir();
  std::error_code ec;
  // The error_code overload keeps a failed creation from throwing; the reply is the path either
  // way.
  std::filesystem::create_directories(dir, ec);
  open_with_desktop(app, dir.string());
  // A Linux path may hold bytes that are not UTF-8, which JSON text cannot carry.
  return utf8_lossy(dir.string());
}

Json app_about(const Args&, App&) {
  SortedJson about;
  about["device"] = device_id();
  about["name"] = kProductName;
  about["site"] = settings::service_site();
  about["slogan"] = kSlogan;
  about["version"] = kVersion;
  return Json(about);
}

Json quit_app(const Args&, App& app) {
  app.shell().quit(0);
  return nullptr;
}

}  // namespace

void register_shell_commands(App& app) {
  auto& d = app.dispatcher();
  d.add("open_console", open_console);
  d.add("open_settings_win", open_settings_win);
  d.add("open_link", open_link);
  d.add("open_console_route", open_console_route);
  d.add("autostart_get", autostart_get);
  d.add("autostart_set", autostart_set);
  d.add("win_close", win_close);
  d.add("win_toggle_max", win_toggle_max);
  d.add("win_minimize", win_minimize);
  d.add("open_data_dir", open_data_dir);
  d.add("app_about", app_about);
  d.add("quit_app", quit_app);
}

}  // namespace vantorel
