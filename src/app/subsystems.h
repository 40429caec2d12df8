// The start-up actions and command registrations of every subsystem, called by start-up and
// setup at their places in the order. Each subsystem adds its calls in subsystems.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vantorel {

class App;

// Loads and registers the shared states, in order: the notice centre, the job engine, the device
// record. Missing or unreadable files give defaults; nothing here stops start-up.
void load_shared_states(App& app);
// Registers every command with the dispatcher.
void register_all_commands(App& app);

// Setup's actions, in setup's order. The two halves that a worker runs are prepared on the main
// thread and touch nothing of the application but what they were given.
std::function<void()> device_record_writer(App& app);          // writes the registered device record
std::function<void()> prepare_login_sync_listener(App& app);   // registers the listener's state; binds it

std::optional<std::string> run_daily_backup(App& app);  // the backup's path when one was made
void start_reminder_thread(App& app);

}  // namespace vantorel
