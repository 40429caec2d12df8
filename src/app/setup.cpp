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

std::optional<std::string> setup_app(App& app, const std::vector<std::string>& argv) {
  // A thread that cannot be started ends setup with the system's error.
  try {
    start_login_sync_listener(app);
    if (auto backup = run_daily_backup(app)) log_line("[自动备份] " + *backup);
    log_line("[设备] " + device_id());
    log_line("[Vantorel] 入口地址：" + entry_address(exe_dir()));
    bool visible = !started_minimized(argv);
    log_line("[界面] index.html 从内置页面加载");
    if (auto err = app.shell().create_window(main_window_spec(visible))) return err;
    app.start_thread([&app](std::stop_token stop) { title_probe_thread(app, std::chrono::milliseconds(4000), stop); });
    bool autostart_on = program_autostart().is_enabled().value_or(false);
    if (auto err = app.shell().create_tray(tray_spec(app, autostart_on))) return err;
    start_reminder_thread(app);
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace vantorel
