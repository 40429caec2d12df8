#include "setup.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "platform/app_context.h"
#include "core/build_settings.h"
#include "core/device_id.h"
#include "core/fileio.h"
#include "core/json_read.h"
#include "core/log.h"
#include "main_window.h"
#include "core/paths.h"
#include "subsystems.h"
#include "tray.h"
#include "webview/app_config.h"
#include "webview/asset_table.h"

namespace vantorel {

std::string entry_address(const std::optional<std::filesystem::path>& exe_folder) {
  std::string fallback = settings::console_url();
  if (!exe_folder) return fallback;
  auto text = read_file(*exe_folder / "app.config.json");
  if (!text) return fallback;
  return entry_address_from_text(*text);
}

std::string entry_address_from_text(std::string_view text) {
  std::string fallback = settings::console_url();
  auto doc = parse_json_text(text);
  if (!doc || !doc->is_object()) return fallback;
  auto it = doc->find("url");
  if (it == doc->end() || !it->is_string()) return fallback;
  std::string url = it->get<std::string>();
  if (url.size() < 4 || url.compare(0, 4, "http") != 0) return fallback;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/";
}

bool started_minimized(const std::vector<std::string>& argv) {
  for (const auto& a : argv)
    if (a == "--minimized") return true;
  return false;
}

void title_probe_thread(App& app, std::chrono::milliseconds delay, std::stop_token stop) {
  if (!app.sleep_for(stop, delay)) return;
  app.shell().post([&app] { app.shell().eval_script(kMainWindow, kTitleProbeScript); });
}

namespace {

// What setup does once the page load has been asked for, in setup's order. The steps that touch
// only files, sockets and the log run on a worker, so that none of them holds up the page's first
// paint; those that need the toolkit come back to the main thread.
struct LaterSteps {
  std::function<void()> write_device_record;  // the device record's rewrite, which every start makes
  std::function<void()> listen_for_logins;
};

void finish_on_main_thread(App& app, const SetupDone& done) {
  std::optional<std::string> error;
  try {
    if (auto icon = asset(app_config().window_icon_asset)) app.shell().set_default_icon(*icon);
    app.start_thread([&app](std::stop_token stop) { title_probe_thread(app, std::chrono::milliseconds(4000), stop); });
    bool autostart_on = program_autostart().is_enabled().value_or(false);
    error = app.shell().create_tray(tray_spec(app, autostart_on));
    if (!error) start_reminder_thread(app);
  } catch (const std::system_error& e) {
    error = std::string(e.what());
  }
  if (done) done(error);
}

void run_later_steps(App& app, const LaterSteps& steps, const SetupDone& done) {
  try {
    steps.write_device_record();
    steps.listen_for_logins();
    if (auto backup = run_daily_backup(app)) log_line("[自动备份] " + *backup);
    log_line("[设备] " + device_id());
    log_line("[Vantorel] 入口地址：" + entry_address(exe_dir()));
    log_line("[界面] index.html 从内置页面加载");
  } catch (const std::system_error& e) {
    std::string error = e.what();
    app.shell().post([done, error] {
      if (done) done(error);
    });
    return;
  }
  app.shell().post([&app, done] { finish_on_main_thread(app, done); });
}

}  // namespace

std::optional<std::string> setup_app(App& app, const std::vector<std::string>& argv, SetupDone done) {
  // A thread that cannot be started ends setup with the system's error.
  try {
    const bool visible = !started_minimized(argv);
    LaterSteps steps;
    // The data folder is there before the page's first command, as when the backup came first.
    (void)data_dir();
    // Taken on the main thread: the worker never looks into the application's states.
    steps.write_device_record = device_record_writer(app);
    steps.listen_for_logins = prepare_login_sync_listener(app);
    if (auto err = app.shell().create_window(main_window_spec(visible))) return err;
    app.start_thread([&app, steps, done](std::stop_token) { run_later_steps(app, steps, done); });
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace vantorel
