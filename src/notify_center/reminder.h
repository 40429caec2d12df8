// The reminder thread: wakes every 60 seconds for the life of the process, tells the pages to
// fetch their notices whenever the UTC+8 minute changes ("notice:pull"), and once a day between
// 07:00 and 07:09 hands the notice centre the local notice of the day's three tasks.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "notice.h"

namespace vantorel {

class App;

// What the thread remembers between passes (only in memory).
struct ReminderState {
  std::string last_hm;            // HH:MM of the previous pass
  std::string last_notice_date;   // the day whose local notice was handed in
};

// Waits between passes; returning false ends the loop (the program's own sleeper never does).
using ReminderSleep = std::function<bool(std::chrono::seconds)>;

// The daily local notice for the given UTC+8 date.
Notice daily_tasks_notice(const std::string& date);

// One pass at the current UTC+8 time (now_utc8). Never throws.
void reminder_pass(App& app, ReminderState& state);

// Sleep 60 s, pass, repeat, until sleep returns false.
void reminder_loop(App& app, const ReminderSleep& sleep);

// Starts the program's reminder thread (detached, never stopped). Throws std::system_error
// when the thread cannot be started.
void launch_reminder_thread(App& app);

}  // namespace vantorel
