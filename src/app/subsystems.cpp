#include "subsystems.h"

#include "platform/app_context.h"
#include "account/account_commands.h"
#include "account/login_sync.h"
#include "collector/collector_commands.h"
#include "notify_center/notify_center.h"
#include "notify_center/notify_commands.h"
#include "notify_center/reminder.h"
#include "shell_commands.h"
#include "store/store_commands.h"

namespace vantorel {

void load_shared_states(App& app) {
  app.manage(load_notify_center());
}

void register_all_commands(App& app) {
  register_shell_commands(app);
  register_store_commands(app);
  register_collector_commands(app);
  register_notify_commands(app);
  register_account_commands(app);
}

void start_login_sync_listener(App& app) { start_login_sync(app); }

std::optional<std::string> run_daily_backup(App& app) { return std::nullopt; }

void start_reminder_thread(App& app) { launch_reminder_thread(app); }

}  // namespace vantorel
