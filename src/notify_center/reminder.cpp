/*
 * Runs a timer thread that makes one pass after each sleep. ReminderState belongs to the loop and
 * is touched by that thread alone, and work for the pages is posted through the shell.
 */
#include "reminder.h"

#include <thread>

#include "ingest.h"
#include "platform/app_context.h"
#include "core/clock.h"

namespace vantorel {

// The date in the id gives each day its own key, while a second hand-in on the same day, say after
// a restart, repeats the key.
Notice daily_tasks_notice(const std::string& date) {
  return Notice{"local-tasks-" + date, "today_tasks", "normal", "Vantorel · 今日 3 件事",
                "今天的 3 件事还没做完，花 10 分钟处理一下吧。", "/console", ""};
}

void reminder_pass(App& app, ReminderState& state) {
  const Utc8 now = now_utc8();
  if (now.hm != state.last_hm) {
    // Set before the post, so a failed request is not tried again within the same minute.
    state.last_hm = now.hm;
    try {
      platform::Shell& shell = app.shell();
      shell.post([&shell] { shell.emit("notice:pull", "null"); });
    } catch (...) {
      // A lost refresh request is made good by the next minute's.
    }
  }
  // Zero-padded times compare correctly as text. Ten minutes leave room for several passes, so one
  // late wake-up does not lose the day; a program started at 07:10 or later skips it.
  if (now.date != state.last_notice_date && now.hm >= "07:00" && now.hm < "07:10") {
    try {
      notify_ingest(app, {daily_tasks_notice(now.date)});
    } catch (...) {
      // Whatever the ingest did, the day's notice has been handed in.
    }
    state.last_notice_date = now.date;
  }
}

void reminder_loop(App& app, const ReminderSleep& sleep) {
  ReminderState state;
  while (sleep(std::chrono::seconds(60))) reminder_pass(app, state);
}

void launch_reminder_thread(App& app) {
  // The application owns this thread and joins it in stop_threads, which keeps the captured
  // reference valid. A stop request makes sleep_for return false, and that ends the loop.
  app.start_thread([&app](std::stop_token stop) {
    reminder_loop(app, [&app, stop](std::chrono::seconds s) { return app.sleep_for(stop, s); });
  });
}

}  // namespace vantorel
