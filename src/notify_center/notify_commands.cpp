/*
 * Connects the page commands to the notice centre. Pushing, pausing and testing go through the
 * ingest functions, while reading and saving preferences lock the shared NotifyCenter here and
 * work on its record directly. Arguments are parsed in full before the state is touched, so a
 * malformed one changes nothing.
 */
#include "notify_commands.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "ingest.h"
#include "platform/app_context.h"
#include "core/clock.h"
#include "core/json_read.h"
#include "notify_center.h"

namespace vantorel {
namespace {

// The notice types the centre knows, with the labels the settings page shows.
const std::pair<const char*, const char*> kNoticeTypes[] = {
    {"today_tasks", "今日 3 件事"},     {"task_due", "任务截止"},     {"visibility_drop", "可见度异动"},
    {"login_expired", "登录态过期"},    {"renew_7d", "到期续费"},     {"brand_cited", "官网被 AI 引用"},
    {"audit_result", "审核结果"},       {"market_new", "供需新单"},
};

// The whole batch is read before it is returned, so one malformed notice rejects all of them and
// none reaches the ingest. No return follows the catch block: the function relies on args.fail not
// coming back.
std::vector<Notice> read_notices(const Args& args) {
  Json value = args.value("notices");
  try {
    if (!value.is_array()) throw_invalid_type(value, "a sequence");
    std::vector<Notice> notices;
    notices.reserve(value.size());
    for (const Json& item : value) notices.push_back(notice_from_json(item));
    return notices;
  } catch (const JsonReadError& e) {
    args.fail("notices", e.reason);
  }
}

Prefs read_prefs_arg(const Args& args) {
  Json value = args.value("prefs");
  try {
    return prefs_from_json(value);
  } catch (const JsonReadError& e) {
    args.fail("prefs", e.reason);
  }
}

Json push_notices(const Args& args, App& app) { return notify_ingest(app, read_notices(args)); }

Json pause_today(const Args& args, App& app) { return notify_set_paused_today(app, args.boolean("on")); }

// Takes the six preferences from the argument; the delivery state stays the centre's own.
Json save_notify_prefs(const Args& args, App& app) {
  // Parsed before the lock is taken. A preference missing from the argument arrives as its
  // default, not as the current value: sending only max_per_day 3 also sets quiet_start back to
  // "22:00", so a page must send all six.
  Prefs given = read_prefs_arg(args);
  NotifyCenter& center = app.state<NotifyCenter>();
  std::lock_guard lock(center.mutex);
  Prefs& p = center.prefs;
  p.notifications_enabled = given.notifications_enabled;
  p.max_per_day = given.max_per_day;
  p.quiet_start = std::move(given.quiet_start);
  p.quiet_end = std::move(given.quiet_end);
  p.muted_types = std::move(given.muted_types);
  p.paused_today = given.paused_today;
  write_notify_prefs(p);
  return nullptr;
}

// Answers with today's state: after midnight yesterday's count and pause are not shown as today's.
Json get_notify_prefs(const Args&, App& app) {
  NotifyCenter& center = app.state<NotifyCenter>();
  Prefs copy;
  {
    std::lock_guard lock(center.mutex);
    // Comparing the date before and after shows whether the roll-over changed the record, so the
    // file is written on the first read of a new day and not on each call.
    const std::string before = center.prefs.last_date;
    roll_over_day(center.prefs, now_utc8().date);
    if (center.prefs.last_date != before) write_notify_prefs(center.prefs);
    copy = center.prefs;
  }
  // Works on the copy, so building the JSON does not hold up an ingest waiting for the lock.
  return prefs_to_json(copy);
}

Json notice_types(const Args&, App&) {
  Json list = Json::array();
  for (const auto& [key, label] : kNoticeTypes) list.push_back(Json::array({key, label}));
  return list;
}

// Takes the same path as a pushed notice, so the user's switches and limits apply and the answer
// may be 0.
Json test_notify(const Args&, App& app) { return notify_ingest(app, {test_notice(now_ms() / 1000)}); }

}  // namespace

// A time of 12 gives the id "test-12", and a negative time gives "test-0". Two tests within one
// second share an id and therefore a de-duplication key.
Notice test_notice(std::int64_t unix_seconds) {
  return Notice{"test-" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds), "audit_result", "important",
                "Vantorel · 测试提醒", "能看到这条，说明桌面提醒通道是通的。", "/console", ""};
}

void register_notify_commands(App& app) {
  Dispatcher& d = app.dispatcher();
  d.add("push_notices", push_notices);
  d.add("pause_today", pause_today);
  d.add("save_notify_prefs", save_notify_prefs);
  d.add("get_notify_prefs", get_notify_prefs);
  d.add("notice_types", notice_types);
  d.add("test_notify", test_notify);
}

}  // namespace vantorel
