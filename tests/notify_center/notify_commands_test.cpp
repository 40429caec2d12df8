/*
 * Drives the notice commands through the dispatcher with JSON text, as a caller would, and checks
 * the reply or error text against what the command left behind: the record in memory, its copy on
 * disk, and the toasts and tray tooltips caught by the fixture's shell. Most tests call load()
 * first and some add notices directly with notify_ingest; the last one goes through the real
 * start-up functions instead. Time comes from the fixture's clock, which decides quiet hours, the
 * day roll-over and the ids of test notices.
 */
#include "app/subsystems.h"
#include "notify_fixture.h"

namespace vantorel::testing {
namespace {

using NoticeCommands = NotifyFixture;

std::vector<std::string> history_ids(const Prefs& p) {
  std::vector<std::string> ids;
  for (const Notice& n : p.history) ids.push_back(n.id);
  return ids;
}

TEST_F(NoticeCommands, ArgumentErrorsChangeNothing) {
  load();
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Where a valid notice "ok" stands before a broken one, the whole list must be refused:
  // arguments are read completely before the first notice is taken.
  const Case cases[] = {
      {"push_notices", R"({})",
       "invalid args `notices` for command `push_notices`: command push_notices missing required key notices"},
      {"push_notices", R"({"notices":null})",
       "invalid args `notices` for command `push_notices`: invalid type: null, expected a sequence"},
      {"push_notices", R"({"notices":{"id":"a"}})",
       "invalid args `notices` for command `push_notices`: invalid type: map, expected a sequence"},
      {"push_notices", R"({"notices":[{"id":"ok"},{"type":"task_due"}]})",
       "invalid args `notices` for command `push_notices`: missing field `id`"},
      {"push_notices", R"({"notices":[{"id":"ok"},{"id":"x","title":5}]})",
       "invalid args `notices` for command `push_notices`: invalid type: integer `5`, expected a string"},
      {"push_notices", R"({"notices":[{"id":"ok"},"x"]})",
       "invalid args `notices` for command `push_notices`: invalid type: string \"x\", expected struct Notice"},
      {"push_notices", R"({"notices":[[]]})",
       "invalid args `notices` for command `push_notices`: invalid length 0, expected struct Notice with 7 elements"},
      {"pause_today", R"({})",
       "invalid args `on` for command `pause_today`: command pause_today missing required key on"},
      {"pause_today", R"({"on":1})",
       "invalid args `on` for command `pause_today`: invalid type: integer `1`, expected a boolean"},
      {"save_notify_prefs", R"({"prefs":"x"})",
       "invalid args `prefs` for command `save_notify_prefs`: invalid type: string \"x\", expected struct Prefs"},
      {"save_notify_prefs", R"({"prefs":{"max_per_day":-1}})",
       "invalid args `prefs` for command `save_notify_prefs`: invalid value: integer `-1`, expected u32"},
      {"save_notify_prefs", R"({"prefs":{"muted_types":"a"}})",
       "invalid args `prefs` for command `save_notify_prefs`: invalid type: string \"a\", expected a sequence"},
  };
  // Taken once for all cases, so a change made by one case would also fail the ones after it.
  const Prefs before = prefs();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = app.dispatcher().call(c.command, std::string(c.args));
    ASSERT_FALSE(r.ok) << r.reply_json;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(prefs(), before);
    // This also shows that load() itself writes no file.
    EXPECT_FALSE(file_exists());
  }
}

TEST_F(NoticeCommands, PushNotices) {
  load();
  // Three forms of a notice: an object with an unknown key, which is ignored; an array that stops
  // after id, type and level; and an object with only the id. Fields not given stay empty.
  auto r = app.dispatcher().call("push_notices", std::string(R"({"notices":[
      {"id":"a","type":"task_due","level":"important","title":"截止","body":"今天","link":"/console/tasks",
       "created_at":"2024-05-10 09:00","extra":1},
      ["b","brand_cited","good"],
      {"id":"c"}]})"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.reply_json, "3");
  EXPECT_EQ(history_ids(prefs()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(prefs().history[0].link, "/console/tasks");
  EXPECT_EQ(prefs().history[0].created_at, "2024-05-10 09:00");
  // A key is the type, a bar and the id, so the notice without a type gives "|c".
  EXPECT_EQ(prefs().pushed_keys, (std::vector<std::string>{"task_due|a", "brand_cited|b", "|c"}));
  // Only "a" (important) and "b" (good) are toasted; "c" has an empty level.
  EXPECT_EQ(shell.toasts.size(), 2u);

  // An empty list replies 0 but still refreshes the count and the file.
  std::filesystem::remove(prefs_path());
  // Cleared so that the tooltip checked below can only come from the next call.
  shell.tray_tooltips.clear();
  r = app.dispatcher().call("push_notices", std::string(R"({"notices":[]})"));
  EXPECT_EQ(r.reply_json, "0");
  EXPECT_EQ(tooltip(), "Vantorel · 今日提醒 3 条");
  EXPECT_EQ(file_prefs(), prefs());
}

TEST_F(NoticeCommands, PauseToday) {
  load();
  EXPECT_EQ(app.dispatcher().call("pause_today", std::string(R"({"on":true})")).reply_json, "true");
  EXPECT_TRUE(file_prefs().paused_today);
  // A notice refused during the pause is not remembered as pushed, which is why the same id is
  // accepted once the pause is off.
  EXPECT_EQ(app.dispatcher().call("push_notices", std::string(R"({"notices":[{"id":"a"}]})")).reply_json, "0");
  EXPECT_EQ(app.dispatcher().call("pause_today", std::string(R"({"on":false})")).reply_json, "false");
  EXPECT_EQ(app.dispatcher().call("push_notices", std::string(R"({"notices":[{"id":"a"}]})")).reply_json, "1");
}

TEST_F(NoticeCommands, SaveTakesOnlyThePreferences) {
  load();
  // Gives the record a count, a key, an id and a history entry, so that the empty values sent
  // below would be noticed if they were taken over.
  ASSERT_EQ(notify_ingest(app, {make_notice("a")}), 1u);
  const Prefs before = prefs();
  auto r = app.dispatcher().call("save_notify_prefs", std::string(R"({"prefs":{
      "notifications_enabled":false,"max_per_day":0,"quiet_start":"abc","quiet_end":"09:15",
      "muted_types":["market_new"],"paused_today":true,
      "last_date":"1999-01-01","pushed_today":0,"pushed_keys":[],"pushed_ids":[],"history":[]}})"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.reply_json, "null");
  // Starting from the old record and changing only the six preferences proves that last_date,
  // pushed_today, pushed_keys, pushed_ids and history in the request are ignored. The quiet start
  // "abc" is not a time, yet it is stored as sent.
  Prefs expected = before;
  expected.notifications_enabled = false;
  expected.max_per_day = 0;
  expected.quiet_start = "abc";
  expected.quiet_end = "09:15";
  expected.muted_types = {"market_new"};
  expected.paused_today = true;
  EXPECT_EQ(prefs(), expected);
  EXPECT_EQ(file_prefs(), expected);

  // Missing preferences take their defaults; the array form is read too.
  ASSERT_TRUE(app.dispatcher().call("save_notify_prefs", std::string(R"({"prefs":{}})")).ok);
  Prefs defaults;
  EXPECT_EQ(prefs().max_per_day, defaults.max_per_day);
  EXPECT_EQ(prefs().quiet_start, defaults.quiet_start);
  EXPECT_TRUE(prefs().muted_types.empty());
  EXPECT_FALSE(prefs().paused_today);
  EXPECT_EQ(prefs().history, before.history);
  // Array values fill the fields in order: true is notifications_enabled, 2 is max_per_day.
  ASSERT_TRUE(app.dispatcher().call("save_notify_prefs", std::string(R"({"prefs":[true,2]})")).ok);
  EXPECT_EQ(prefs().max_per_day, 2u);
}

TEST_F(NoticeCommands, GetPrefsRepliesTheRecordOfToday) {
  load();
  // Leaves a count of 1 and a key for today, and the pause is switched on next, so that the
  // roll-over has something to reset.
  ASSERT_EQ(notify_ingest(app, {make_notice("a", "task_due", "good", "t", "b")}), 1u);
  ASSERT_TRUE(app.dispatcher().call("pause_today", std::string(R"({"on":true})")).ok);
  auto same_day = app.dispatcher().call("get_notify_prefs");
  ASSERT_TRUE(same_day.ok) << same_day.error;
  EXPECT_EQ(same_day.value()["pushed_today"], 1);
  EXPECT_EQ(same_day.value()["paused_today"], true);

  // After midnight the day's count, keys and pause are yesterday's: the reply and the file start afresh.
  clock.set(utc8_seconds(2024, 5, 11, 0, 1));
  auto r = app.dispatcher().call("get_notify_prefs");
  ASSERT_TRUE(r.ok) << r.error;
  // Compared as text, which fixes the order of the keys too. The id and the history entry of "a"
  // outlive midnight; only the count, the keys and the pause are reset.
  EXPECT_EQ(r.reply_json,
            R"({"notifications_enabled":true,"max_per_day":5,"quiet_start":"22:00","quiet_end":"08:00",)"
            R"("muted_types":[],"paused_today":false,"last_date":"2024-05-11","pushed_today":0,)"
            R"("pushed_keys":[],"pushed_ids":["a"],"history":[{"id":"a","type":"task_due",)"
            R"("level":"good","title":"t","body":"b","link":"","created_at":""}]})");
  // Reading the preferences on a new day also saves the rolled-over record.
  EXPECT_EQ(file_prefs(), prefs());
}

TEST_F(NoticeCommands, NoticeTypes) {
  load();
  EXPECT_EQ(app.dispatcher().call("notice_types").reply_json,
            R"([["today_tasks","今日 3 件事"],["task_due","任务截止"],["visibility_drop","可见度异动"],)"
            R"(["login_expired","登录态过期"],["renew_7d","到期续费"],["brand_cited","官网被 AI 引用"],)"
            R"(["audit_result","审核结果"],["market_new","供需新单"]])");
}

TEST_F(NoticeCommands, TestNotifyToastsEvenInQuietHours) {
  // 23:30 lies inside the default quiet hours, 22:00 to 08:00; the test notice passes because its
  // level is important.
  clock.set(utc8_seconds(2024, 5, 10, 23, 30, 0));
  load();
  // The id is built from the clock's seconds, which stand still until the test advances them.
  const std::string id = "test-" + std::to_string(clock.seconds());
  EXPECT_EQ(app.dispatcher().call("test_notify").reply_json, "1");
  EXPECT_EQ(shell.toasts, (std::vector<std::pair<std::string, std::string>>{
                              {"Vantorel · 测试提醒", "能看到这条，说明桌面提醒通道是通的。"}}));
  ASSERT_EQ(prefs().history.size(), 1u);
  EXPECT_EQ(prefs().history[0], (Notice{id, "audit_result", "important", "Vantorel · 测试提醒",
                                        "能看到这条，说明桌面提醒通道是通的。", "/console", ""}));
  // Within the same second the id repeats and is refused; a second later it passes.
  EXPECT_EQ(app.dispatcher().call("test_notify").reply_json, "0");
  clock.advance(1);
  EXPECT_EQ(app.dispatcher().call("test_notify").reply_json, "1");
  // A time before the epoch counts as 0 in the id.
  EXPECT_EQ(test_notice(-5).id, "test-0");
}

TEST_F(NoticeCommands, StartUpRegistersTheCentreAndItsCommands) {
  // Written before load_shared_states, which reads it. last_date is the clock's day, so the stored
  // count of 2 is not reset when the preferences are asked for.
  write_text(prefs_path(), R"({"max_per_day":3,"last_date":"2024-05-10","pushed_today":2})");
  load_shared_states(app);
  register_all_commands(app);
  auto r = app.dispatcher().call("get_notify_prefs");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value()["pushed_today"], 2);
  EXPECT_EQ(r.value()["max_per_day"], 3);
}

}  // namespace
}  // namespace vantorel::testing
