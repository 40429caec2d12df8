// The login window: the console's login page in a window of its own (no command bridge), and the
// watcher that runs the probe script (login_probe.js) in it so that a login reaches the
// login-sync listener (login_sync.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "core/json.h"
#include "platform/shell.h"

namespace vantorel {

class App;

inline constexpr char kLoginWindow[] = "login";

// The login window for a page address: "登录 · Vantorel", 480 x 720, centred, the extra browser
// arguments, no bridge.
platform::WindowSpec login_window_spec(const std::string& page_url);

// The probe script with the listener's port, the sync key and the login page's origin filled in.
std::string login_probe_script(std::uint16_t port, const std::string& sync_key, const std::string& origin);

struct LoginWatch {
  std::uint16_t port = 0;
  std::string sync_key;
  std::string origin;  // the login page's origin; the probe runs only there
  std::chrono::milliseconds interval{2000};
  int passes = 300;
};

// `passes` times: sleep `interval`, then have the main thread run the probe in the login window
// while it shows the login page's origin. Runs on a thread of the application's own and ends early
// when `stop` is asked for.
void login_watch_thread(App& app, const LoginWatch& watch, std::stop_token stop = {});

// auth_open_login: shows the existing login window, or creates it and starts a watcher (only when
// the listener is bound, so the beacon never goes to a port another program holds). Tests shorten
// the watcher's interval and passes.
Json auth_open_login(App& app, std::chrono::milliseconds interval = std::chrono::milliseconds(2000),
                     int passes = 300);

}  // namespace vantorel
