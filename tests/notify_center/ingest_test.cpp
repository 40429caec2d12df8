#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "notify_fixture.h"

namespace vantorel::testing {
namespace {

using Ingest = NotifyFixture;
using Events = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> history_ids(const Prefs& p) {
  std::vector<std::string> ids;
  for (const Notice& n : p.history) ids.push_back(n.id);
  return ids;
}

TEST_F(Ingest, DailyCap) {
  struct Case {
    const char* name;
    std::uint32_t max_per_day, pushed_before;
    std::vector<Notice> batch;
    std::uint32_t accepted;
    std::vector<std::string> recorded;
  };
  const Case cases[] = {
      {"zero accepts nothing", 0, 0, {make_notice("a", "t", "important")}, 0, {}},
      {"last free place, the loop stops at the cap", 5, 4,
       {make_notice("a"), make_notice("b"), make_notice("c")}, 1, {"a"}},
      {"an important notice is stopped too", 1, 1, {make_notice("a", "t", "important")}, 0, {}},
      {"skipped notices do not use places", 2, 0,
       {make_notice("m", "muted"), make_notice("a"), make_notice("b"), make_notice("c")}, 2, {"a", "b"}},
      {"a count above the cap from the file", 3, 7, {make_notice("a")}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prefs p;
    p.last_date = "2024-05-10";
    p.max_per_day = c.max_per_day;
    p.pushed_today = c.pushed_before;
    p.muted_types = {"muted"};
    load_with(p);
    shell.toasts.clear();
    EXPECT_EQ(notify_ingest(app, c.batch), c.accepted);
    EXPECT_EQ(history_ids(prefs()), c.recorded);
    EXPECT_EQ(prefs().pushed_today, c.pushed_before + c.accepted);
    EXPECT_EQ(tooltip(), tray_count_text(c.pushed_before + c.accepted));
    EXPECT_EQ(shell.toasts.size(), 0u) << "nothing beyond the cap is toasted";
    EXPECT_EQ(file_prefs(), prefs());
  }
}

TEST_F(Ingest, DuplicatesWithinAndAcrossBatches) {
  load();
  // Within one batch the lists are those from before the batch: both copies pass.
  EXPECT_EQ(notify_ingest(app, {make_notice("1", "task_due"), make_notice("1", "task_due")}), 2u);
  EXPECT_EQ(prefs().pushed_keys, (std::vector<std::string>{"task_due|1", "task_due|1"}));
  EXPECT_EQ(prefs().pushed_ids, (std::vector<std::string>{"1", "1"}));
  // The next batch refuses both, and the same id under another type.
  EXPECT_EQ(notify_ingest(app, {make_notice("1", "task_due"), make_notice("1", "brand_cited")}), 0u);
  // Ids are compared exactly.
  EXPECT_EQ(notify_ingest(app, {make_notice("1 ", "task_due"), make_notice("A", "task_due")}), 2u);
  // Ids carry over into the next day.
  clock.advance(24 * 3600);
  EXPECT_EQ(notify_ingest(app, {make_notice("1", "task_due"), make_notice("2", "task_due")}), 1u);
  EXPECT_EQ(history_ids(prefs()), (std::vector<std::string>{"1", "1", "1 ", "A", "2"}));
  EXPECT_EQ(prefs().pushed_today, 1u);
}

TEST_F(Ingest, MutedTypes) {
  Prefs p;
  p.last_date = "2024-05-10";
  p.muted_types = {"market_new", ""};
  load_with(p);
  EXPECT_EQ(notify_ingest(app, {make_notice("a", "market_new", "important"), make_notice("b", ""),
                                make_notice("c", "Market_new")}),
            1u);
  EXPECT_EQ(history_ids(prefs()), std::vector<std::string>{"c"});
  EXPECT_TRUE(shell.toasts.empty());
}

TEST_F(Ingest, QuietHours) {
  struct Case {
    const char *start, *end;
    int hour, minute, second;
    const char* level;
    bool accepted;
  };
  const Case cases[] = {
      {"22:00", "08:00", 23, 30, 0, "important", true},
      {"22:00", "08:00", 23, 30, 0, "good", false},
      {"22:00", "08:00", 23, 30, 0, "normal", false},
      {"22:00", "08:00", 23, 30, 0, "Important", false},
      {"22:00", "08:00", 22, 0, 0, "normal", false},
      {"22:00", "08:00", 21, 59, 59, "normal", true},
      {"22:00", "08:00", 0, 0, 0, "normal", false},
      {"22:00", "08:00", 7, 59, 59, "good", false},
      {"22:00", "08:00", 8, 0, 0, "normal", true},
      {"12:00", "14:00", 11, 59, 59, "normal", true},
      {"12:00", "14:00", 12, 0, 0, "normal", false},
      {"12:00", "14:00", 13, 59, 59, "normal", false},
      {"12:00", "14:00", 14, 0, 0, "normal", true},
      {"12:00", "14:00", 23, 0, 0, "normal", true},
      {"09:00", "09:00", 9, 0, 0, "normal", true},
      {"9", "09:00:30", 9, 0, 0, "normal", true},
      {"x", "08:00", 3, 0, 0, "normal", true},
      {"22:00", "", 23, 0, 0, "normal", true},
      {"0", "24:00", 12, 0, 0, "normal", false},
      // An end whose seconds do not fit in 64 bits does not parse: it must not wrap round to 00:59:44.
      {"22:00", "5124095576030432:00", 0, 30, 0, "normal", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + "-" + c.end + " at " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute) + ":" + std::to_string(c.second) + " " + c.level);
    clock.at(c.hour, c.minute, c.second);
    Prefs p;
    p.last_date = "2024-05-10";
    p.quiet_start = c.start;
    p.quiet_end = c.end;
    load_with(p);
    EXPECT_EQ(notify_ingest(app, {make_notice("q", "task_due", c.level)}), c.accepted ? 1u : 0u);
    EXPECT_EQ(prefs().history.size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(prefs().pushed_keys.size(), c.accepted ? 1u : 0u);
  }
}

TEST_F(Ingest, HeldBackNoticeIsTakenLater) {
  clock.at(23, 30);
  load();
  EXPECT_EQ(notify_ingest(app, {make_notice("n", "task_due", "good"), make_notice("i", "task_due", "important")}), 1u);
  EXPECT_EQ(history_ids(prefs()), std::vector<std::string>{"i"});
  // Past midnight the day rolls over; after the quiet hours the held-back notice passes.
  clock.set(utc8_seconds(2024, 5, 11, 8, 0));
  EXPECT_EQ(notify_ingest(app, {make_notice("n", "task_due", "good"), make_notice("i", "task_due", "important")}), 1u);
  EXPECT_EQ(history_ids(prefs()), (std::vector<std::string>{"i", "n"}));
  EXPECT_EQ(prefs().pushed_today, 1u);
  EXPECT_EQ(prefs().last_date, "2024-05-11");
}

TEST_F(Ingest, ToastsForImportantAndGood) {
  load();
  EXPECT_EQ(notify_ingest(app, {make_notice("1", "a", "important", "截止", "明天到期"),
                                make_notice("2", "a", "good", "", "被引用了"),
                                make_notice("3", "a", "normal", "普通", "x"),
                                make_notice("4", "a", "", "无级别", "x"),
                                make_notice("5", "a", "GOOD", "大写", "x")}),
            5u);
  EXPECT_EQ(shell.toasts, (Events{{"截止", "明天到期"}, {"Vantorel", "被引用了"}}));
  EXPECT_EQ(prefs().history[1].title, "") << "the stored notice keeps its own title";
}

TEST_F(Ingest, TrayCountAndEventCarryTheDayCount) {
  Prefs p;
  p.last_date = "2024-05-10";
  p.pushed_today = 2;
  load_with(p);
  EXPECT_EQ(notify_ingest(app, {make_notice("a")}), 1u);
  EXPECT_EQ(tooltip(), "Vantorel · 今日提醒 3 条");
  EXPECT_EQ(shell.events, (Events{{"notice:count", "3"}}));

  // An empty batch refreshes both and rewrites the file.
  std::filesystem::remove(prefs_path());
  shell.tray_tooltips.clear();
  EXPECT_EQ(notify_ingest(app, {}), 0u);
  EXPECT_EQ(tooltip(), "Vantorel · 今日提醒 3 条");
  EXPECT_EQ(shell.events.back(), (std::pair<std::string, std::string>{"notice:count", "3"}));
  EXPECT_EQ(file_prefs(), prefs());
}

// A toast is shown with the centre's lock free: a notification server that takes long must not keep
// every notice command (and so the main thread) waiting for the lock.
TEST_F(Ingest, ToastsAreShownWithTheLockReleased) {
  load();
  std::vector<bool> lock_free;
  shell.on_toast = [&](const std::string&, const std::string&) {
    std::mutex& m = app.state<NotifyCenter>().mutex;
    lock_free.push_back(m.try_lock());
    if (lock_free.back()) m.unlock();
  };
  EXPECT_EQ(notify_ingest(app, {make_notice("1", "a", "important"), make_notice("2", "a", "good")}), 2u);
  EXPECT_EQ(lock_free, (std::vector<bool>{true, true}));
}

// An update queued from the reminder thread may run on the main thread after a newer one made
// there: the tooltip and the event still end on the latest count.
TEST_F(Ingest, TrayCountAndEventEndOnTheLatestCount) {
  load();
  shell.queue_posts = true;  // the reminder thread's update waits in the main loop's queue
  EXPECT_EQ(notify_ingest(app, {make_notice("from-reminder")}), 1u);
  shell.queue_posts = false;  // a command on the main thread updates at once
  EXPECT_EQ(notify_ingest(app, {make_notice("from-command")}), 1u);
  EXPECT_EQ(tooltip(), "Vantorel · 今日提醒 2 条");
  shell.run_posted();
  EXPECT_EQ(tooltip(), "Vantorel · 今日提醒 2 条");
  EXPECT_EQ(shell.events.back(), (std::pair<std::string, std::string>{"notice:count", "2"}));
}

TEST_F(Ingest, SwitchedOffOrPausedAcceptsNothingAndTouchesNothing) {
  struct Case {
    const char* name;
    bool enabled, paused;
    const char* last_date;
    std::uint32_t accepted;
  };
  const Case cases[] = {
      {"disabled", false, false, "2024-05-10", 0},
      {"disabled, new day still rolls over", false, true, "2024-05-09", 0},
      {"paused", true, true, "2024-05-10", 0},
      {"yesterday's pause is cleared by the roll-over", true, true, "2024-05-09", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(prefs_path());
    shell.tray_tooltips.clear();
    shell.events.clear();
    shell.toasts.clear();
    Prefs p;
    p.notifications_enabled = c.enabled;
    p.paused_today = c.paused;
    p.last_date = c.last_date;
    p.pushed_today = 4;
    p.pushed_keys = {"x|y"};
    load_with(p);
    EXPECT_EQ(notify_ingest(app, {make_notice("a", "t", "important")}), c.accepted);
    EXPECT_EQ(prefs().last_date, "2024-05-10");
    if (c.accepted == 0) {
      EXPECT_FALSE(file_exists());
      EXPECT_EQ(tooltip(), "<unset>");
      EXPECT_TRUE(shell.events.empty());
      EXPECT_TRUE(shell.toasts.empty());
    } else {
      EXPECT_FALSE(prefs().paused_today);
      EXPECT_EQ(prefs().pushed_today, 1u);
      EXPECT_EQ(prefs().pushed_keys, std::vector<std::string>{"t|a"});
      EXPECT_EQ(file_prefs(), prefs());
    }
  }
  // The roll-over of a switched-off ingest stays in memory.
  Prefs p;
  p.notifications_enabled = false;
  p.last_date = "2024-05-09";
  p.pushed_today = 4;
  load_with(p);
  notify_ingest(app, {make_notice("a")});
  EXPECT_EQ(prefs().pushed_today, 0u);
}

TEST_F(Ingest, HistoryAndIdsKeepTheNewest) {
  Prefs p;
  p.last_date = "2024-05-10";
  p.max_per_day = 1000;
  load_with(p);
  std::vector<Notice> batch;
  for (int i = 0; i < 201; ++i) batch.push_back(make_notice("id" + std::to_string(i), "t"));
  EXPECT_EQ(notify_ingest(app, batch), 201u);
  ASSERT_EQ(prefs().history.size(), 50u);
  EXPECT_EQ(prefs().history.front().id, "id151");
  EXPECT_EQ(prefs().history.back().id, "id200");
  ASSERT_EQ(prefs().pushed_ids.size(), 200u);
  EXPECT_EQ(prefs().pushed_ids.front(), "id1");
  EXPECT_EQ(prefs().pushed_keys.size(), 201u) << "the day's keys have no bound";

  // id0 passes the id test again; today its key still refuses it, tomorrow it is accepted.
  EXPECT_EQ(notify_ingest(app, {make_notice("id0", "t")}), 0u);
  EXPECT_EQ(notify_ingest(app, {make_notice("id0", "other")}), 1u);
  clock.advance(24 * 3600);
  EXPECT_EQ(notify_ingest(app, {make_notice("id0", "t")}), 0u) << "its id came back with the other type";
  EXPECT_EQ(notify_ingest(app, {make_notice("id1", "t")}), 1u) << "pushed out of the ids, and a new day's keys";
  EXPECT_EQ(prefs().pushed_ids.size(), 200u);
  EXPECT_EQ(file_prefs(), prefs());
}

TEST_F(Ingest, PauseSwitch) {
  clock.set(utc8_seconds(2024, 5, 9, 12, 0));
  load();
  // No roll-over of its own: switched on just after midnight, it is cleared by the day's first ingest.
  clock.set(utc8_seconds(2024, 5, 10, 0, 1));
  EXPECT_TRUE(notify_set_paused_today(app, true));
  EXPECT_EQ(prefs().last_date, "2024-05-09");
  EXPECT_TRUE(file_prefs().paused_today);
  EXPECT_EQ(notify_ingest(app, {make_notice("a", "t", "important")}), 1u);
  EXPECT_TRUE(notify_set_paused_today(app, true));
  EXPECT_EQ(notify_ingest(app, {make_notice("b", "t", "important")}), 0u);
  EXPECT_FALSE(notify_set_paused_today(app, false));
  EXPECT_FALSE(file_prefs().paused_today);
  EXPECT_EQ(notify_ingest(app, {make_notice("b", "t", "important")}), 1u);
}

TEST(ParseHm, Table) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"8", 28800},         {" 07 : 30 ", 27000},  {"7:30:59", 27000},  {"+7:05", 25500},
      {"00:00", 0},         {"23:59", 86340},      {"25:99", 95940},    {"\t8\u3000:\u00a00", 28800},
      {"07:", std::nullopt}, {"-1:00", std::nullopt}, {"", std::nullopt}, {":30", std::nullopt},
      {"+:30", std::nullopt}, {"++7:00", std::nullopt}, {"7:+", std::nullopt}, {"7h", std::nullopt},
      {"７:00", std::nullopt}, {"18446744073709551616:0", std::nullopt},
      {"07:30:xx", 27000},  {"1:2:3:4", 3720},
      // Seconds beyond 64 bits give nothing, like a part beyond 64 bits.
      {"99999999999999999999:00", std::nullopt}, {"5124095576030431:0", 18446744073709551600u},
      {"5124095576030432:00", std::nullopt}, {"5124095576030431:1", std::nullopt},
      {"0:307445734561825861", std::nullopt}, {"0:307445734561825860", 18446744073709551600u},
  };
  for (auto [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_hm(text), expected);
  }
}

// The lock holder must never wait for the main thread: the main loop may at that moment be busy,
// or waiting for the same lock in a notice command.
TEST_F(Ingest, WorkerIngestFinishesWhileTheMainLoopIsBusy) {
  load();
  shell.queue_posts = true;  // nothing handed to the main thread runs until run_posted()
  std::promise<std::uint32_t> result;
  auto done = result.get_future().share();
  // A deadlock would also stop the main thread (waiting for the lock), so a watchdog ends it.
  std::thread watchdog([done] {
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return;
    std::fprintf(stderr, "deadlock: the ingest on the worker thread waited for the main thread\n");
    std::fflush(nullptr);
    std::_Exit(1);
  });
  std::thread worker([&] { result.set_value(notify_ingest(app, {make_notice("w", "t", "important", "工作线程", "x")})); });
  // Meanwhile the main thread keeps asking for the lock through a command, and runs no posted work.
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (!app.dispatcher().call("get_notify_prefs").ok) {
      ADD_FAILURE() << "get_notify_prefs failed";
      break;
    }
  }
  watchdog.join();
  worker.join();
  EXPECT_EQ(done.get(), 1u);
  EXPECT_EQ(tooltip(), "<unset>");
  EXPECT_TRUE(shell.toasts.empty());

  shell.run_posted();
  EXPECT_EQ(tooltip(), "Vantorel · 今日提醒 1 条");
  EXPECT_EQ(shell.toasts, (Events{{"工作线程", "x"}}));
  EXPECT_EQ(shell.events, (Events{{"notice:count", "1"}}));
}

}  // namespace
}  // namespace vantorel::testing
