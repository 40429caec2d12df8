/*
 * Opens the login page in its own window and runs a probe script there at intervals. The command
 * runs once per request: it reuses an open window, or creates one and starts a watcher thread when
 * the listener has a port. The watcher only keeps time; the window itself is touched in functions
 * posted to the shell.
 */
#include "login_window.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "core/build_settings.h"
#include "core/command.h"
#include "login_sync.h"
#include "platform/app_context.h"
#include "web_address.h"

extern const char* const kLoginProbeScript;  // login_probe.js, embedded at build time

namespace vantorel {
namespace {

bool shows_origin(platform::Shell& shell, const std::string& origin) {
  auto uri = shell.window_uri(kLoginWindow);
  if (!uri) return false;
  auto address = parse_web_address(*uri, nullptr);
  return address && address->origin == origin;
}

}  // namespace

platform::WindowSpec login_window_spec(const std::string& page_url) {
  platform::WindowSpec spec;
  spec.label = kLoginWindow;
  spec.title = "登录 · Vantorel";
  spec.url = page_url;
  spec.width = 480;
  spec.height = 720;
  spec.centred = true;
  spec.decorated = true;
  spec.extra_browser_args = true;
  return spec;
}

// Appends a call to the embedded script, which must therefore be an expression yielding a
// function: port 51789 and key "ab" append (51789,"ab", and the origin. JSON quoting keeps both
// strings valid script literals, and the replace handler avoids the exception dump() throws on
// invalid UTF-8.
std::string login_probe_script(std::uint16_t port, const std::string& sync_key, const std::string& origin) {
  return std::string(kLoginProbeScript) + "(" + std::to_string(port) + "," + nlohmann::json(sync_key).dump() + "," +
         nlohmann::json(origin).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");\n";
}

void login_watch_thread(App& app, const LoginWatch& watch, std::stop_token stop) {
  const std::string script = login_probe_script(watch.port, watch.sync_key, watch.origin);
  // Each pass sleeps first; the defaults, 300 passes of 2000 ms, watch for about ten minutes.
  for (int pass = 0; pass < watch.passes; ++pass) {
    if (!app.sleep_for(stop, watch.interval)) return;
    // The function may run after this thread has ended, so it owns copies of the script and
    // origin. The origin is checked inside it, just before the script runs, because the window may
    // have moved to another page meanwhile.
    app.shell().post([&app, script, origin = watch.origin] {
      if (shows_origin(app.shell(), origin)) app.shell().eval_script(kLoginWindow, script);
    });
  }
}

Json auth_open_login(App& app, std::chrono::milliseconds interval, int passes) {
  const std::string url = settings::login_page_url();
  std::string error;
  auto address = parse_web_address(url, &error);
  if (!address) throw CommandError{"地址解析失败: " + error};

  platform::Shell& shell = app.shell();
  // Returning here also avoids starting a second watcher for a window that is already open.
  if (shell.has_window(kLoginWindow)) {
    shell.show_window(kLoginWindow);
    shell.focus_window(kLoginWindow);
    return nullptr;
  }
  if (auto err = shell.create_window(login_window_spec(url))) throw CommandError{"登录窗口创建失败: " + *err};

  const LoginSync* sync = app.try_state<LoginSync>();
  if (shell.has_window(kLoginWindow) && sync && sync->port != 0 && address->origin) {
    LoginWatch watch{sync->port, sync->sync_key, *address->origin, interval, passes};
    // The watch is captured by value because the thread outlives this call.
    app.start_thread([&app, watch](std::stop_token stop) { login_watch_thread(app, watch, stop); });
  }
  return nullptr;
}

}  // namespace vantorel
