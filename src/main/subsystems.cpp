/*
 * Registers the shell commands, then the store commands; the other steps do nothing, and the daily
 * backup returns no text.
 */
#include "subsystems.h"

#include "app.h"
#include "shell_commands.h"
#include "store/store_commands.h"

namespace vantorel {

void load_shared_states(App& app) {}

void register_all_commands(App& app) {
  register_shell_commands(app);
  register_store_commands(app);
}

void start_login_sync_listener(App& app) {}

std::optional<std::string> run_daily_backup(App& app) { return std::nullopt; }

void start_reminder_thread(App& app) {}

}  // namespace vantorel
