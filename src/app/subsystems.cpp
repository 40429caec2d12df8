/*
 * Joins the separate subsystems to the application: it loads their states, registers their
 * commands and wraps their start-up work for setup. States must be loaded before the device
 * record's writer is prepared, because the writer looks the record up among them. Work meant for a
 * worker thread is returned as a closure that already holds what it needs.
 */
#include "subsystems.h"

#include "platform/app_context.h"
#include "account/account_commands.h"
#include "account/login_sync.h"
#include "account/update_commands.h"
#include "account/wordpress_commands.h"
#include "collector/collect_commands.h"
#include "collector/collector_commands.h"
#include "collector/executor.h"
#include "crash_marker.h"
#include "device/device_commands.h"
#include "device/device_info.h"
#include "embed/embed_commands.h"
#include "diag_report.h"
#include "job_engine/engine_state.h"
#include "job_engine/job_commands.h"
#include "notify_center/notify_center.h"
#include "notify_center/notify_commands.h"
#include "notify_center/reminder.h"
#include "settings_file.h"
#include "shell_commands.h"
#include "core/text.h"
#include "store/auto_backup.h"
#include "store/store_commands.h"

namespace vantorel {

void load_shared_states(App& app) {
  app.manage(load_notify_center());
  app.manage(jobs::load_job_engine());
  app.manage(device::read_device_info());  // written back by setup, once the page is loading
}

void register_all_commands(App& app) {
  register_shell_commands(app);
  register_settings_commands(app);
  register_crash_marker_commands(app);
  register_diag_commands(app);
  register_store_commands(app);
  register_collector_commands(app);
  collector::register_collect_commands(app);
  // The job commands receive the collector's executor as an argument, which makes this the place
  // where the two are tied together.
  jobs::register_job_commands(app, collector::execute_job);
  device::register_device_commands(app);
  register_notify_commands(app);
  register_account_commands(app);
  register_update_commands(app);
  register_wordpress_commands(app);
  embed::register_embed_commands(app);
}

std::function<void()> device_record_writer(App& app) {
  // The lookup happens now, on the calling thread, and the closure keeps only the pointer. The
  // record must therefore stay registered until the closure has run; when none was registered, the
  // closure does nothing.
  const device::DeviceInfo* record = app.try_state<device::DeviceInfo>();
  return [record] {
    if (record) device::save_device_info(*record);
  };
}

std::function<void()> prepare_login_sync_listener(App& app) {
  std::shared_ptr<LoginSync> state = register_login_sync(app);
  // The shared pointer is captured by value, so the state outlives both the worker's step and the
  // posted one.
  return [&app, state] {
    std::uint16_t port = serve_login_sync(state->sync_key);
    // The port is stored by a posted task, so this write happens on the main thread and not on the
    // worker that opened the listener.
    app.shell().post([state, port] { state->port = port; });
  };
}

std::optional<std::string> run_daily_backup(App& app) {
  auto folder = store::run_auto_backup();
  if (!folder) return std::nullopt;
  return utf8_lossy(folder->string());
}

void start_reminder_thread(App& app) { launch_reminder_thread(app); }

}  // namespace vantorel
