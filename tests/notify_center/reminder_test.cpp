#include <algorithm>

#include "notify_center/reminder.h"
#include "notify_fixture.h"

namespace vantorel::testing {
namespace {

using namespace std::chrono_literals;

class Reminder : public NotifyFixture {
 protected:
  // Runs the thread's loop; each sleep moves the clock on by the next step (in seconds), and the
  // loop ends when the steps run out. on_sleep(i) runs at the i-th sleep, before the clock moves.
  void run_steps(const std::vector<std::int64_t>& steps, const std::function<void(std::size_t)>& on_sleep = {}) {
    std::size_t i = 0;
    reminder_loop(app, [&](std::chrono::seconds s) {
      EXPECT_EQ(s, 60s);
      if (on_sleep) on_sleep(i);
      if (i == steps.size()) return false;
      clock.advance(steps[i++]);
      return true;
    });
  }
  void run_minutes(std::size_t passes, const std::function<void(std::size_t)>& on_sleep = {}) {
    run_steps(std::vector<std::int64_t>(passes, 60), on_sleep);
  }
  std::size_t count_events(const std::string& name) {
    return static_cast<std::size_t>(std::count_if(shell.events.begin(), shell.events.end(),
                                                  [&](const auto& e) { return e.first == name; }));
  }
  // Quiet hours that end before the daily notice's window.
  void load_with_early_quiet_end() {
    load();
    prefs().quiet_end = "06:00";
  }
};

TEST_F(Reminder, DailyNoticeWindow) {
  struct Case {
    const char* name;
    int hour, minute, second;
    std::size_t passes;
    bool handed_in;
  };
  const Case cases[] = {
      {"started 07:08, first pass 07:09", 7, 8, 0, 1, true},
      {"started 07:09, first pass 07:10", 7, 9, 0, 1, false},
      {"first pass 07:00:30", 6, 59, 30, 1, true},
      {"first pass 06:59:59", 6, 58, 59, 1, false},
      {"running through the window hands it in once", 6, 55, 0, 20, true},
      {"running through the evening", 18, 0, 0, 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(prefs_path());
    shell.events.clear();
    shell.tray_tooltips.clear();
    clock.at(c.hour, c.minute, c.second);
    load_with_early_quiet_end();
    run_minutes(c.passes);
    EXPECT_EQ(count_events("notice:count"), c.handed_in ? 1u : 0u);
    if (!c.handed_in) {
      EXPECT_TRUE(prefs().history.empty());
      continue;
    }
    ASSERT_EQ(prefs().history.size(), 1u);
    Notice expected;
    expected.id = "local-tasks-2024-05-10";
    expected.type = "today_tasks";
    expected.level = "normal";
    expected.title = "Vantorel · 今日 3 件事";
    expected.body = "今天的 3 件事还没做完，花 10 分钟处理一下吧。";
    expected.link = "/console";
    EXPECT_EQ(prefs().history[0], expected);
    EXPECT_EQ(tooltip(), "Vantorel · 今日提醒 1 条");
    EXPECT_TRUE(shell.toasts.empty());
  }
}

TEST_F(Reminder, QuietHoursHoldItBackAndTheDayStillCountsAsDone) {
  clock.at(6, 58);
  load();  // default quiet hours 22:00 to 08:00
  run_minutes(14, [&](std::size_t i) {
    // After the 07:00 pass the user moves the end of the quiet hours before 07:00.
    if (i == 3) {
      auto r = app.dispatcher().call("save_notify_prefs", std::string(R"({"prefs":{"quiet_end":"06:00"}})"));
      ASSERT_TRUE(r.ok) << r.error;
    }
  });
  EXPECT_EQ(count_events("notice:count"), 1u) << "handed in once, at 07:00";
  EXPECT_TRUE(prefs().history.empty());
  EXPECT_EQ(prefs().pushed_today, 0u);

  // The next morning's notice is accepted.
  shell.events.clear();
  clock.set(utc8_seconds(2024, 5, 11, 7, 1));
  run_minutes(1);
  ASSERT_EQ(prefs().history.size(), 1u);
  EXPECT_EQ(prefs().history[0].id, "local-tasks-2024-05-11");
}

TEST_F(Reminder, PullOncePerMinuteChange) {
  clock.at(10, 0, 10);
  load();
  std::vector<std::size_t> pulls_before_sleep;
  // Passes at 10:00:40, 10:01:10, 10:01:40, 10:02:10, then the clock is set back to 10:01:10.
  run_steps({30, 30, 30, 30, -60}, [&](std::size_t) { pulls_before_sleep.push_back(count_events("notice:pull")); });
  EXPECT_EQ(pulls_before_sleep, (std::vector<std::size_t>{0, 1, 2, 2, 3, 4}));
  for (const auto& [name, payload] : shell.events) EXPECT_EQ(payload, "null") << name;
}

TEST_F(Reminder, RestartOnTheSameMorningIsRefusedByTheCentre) {
  clock.at(7, 1);
  load_with_early_quiet_end();
  run_minutes(1);
  ASSERT_EQ(prefs().history.size(), 1u);
  // A new thread remembers nothing and hands the notice in again; its id refuses it.
  run_minutes(2);
  EXPECT_EQ(count_events("notice:count"), 2u);
  EXPECT_EQ(prefs().history.size(), 1u);
  EXPECT_EQ(prefs().pushed_today, 1u);
}

TEST_F(Reminder, FailuresDoNotStopTheThread) {
  // No notice centre registered: every ingest fails, the pulls go on.
  clock.at(6, 58);
  run_minutes(5);
  EXPECT_EQ(count_events("notice:pull"), 5u);
}

}  // namespace
}  // namespace vantorel::testing
