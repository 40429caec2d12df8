#include "ingest.h"

#include <algorithm>
#include <limits>

#include "platform/app_context.h"
#include "core/clock.h"
#include "core/text.h"
#include "notify_center.h"

namespace vantorel {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

template <class T>
void keep_newest(std::vector<T>& list, std::size_t limit) {
  if (list.size() > limit) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(limit));
}

std::optional<std::uint64_t> parse_unsigned(std::string_view raw) {
  std::string part = trim_unicode_ws(raw);
  std::string_view digits = part;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Hands the tray count and the "notice:count" event to the main thread. They show the latest count
// when they run, so that an older update run late never has the last word.
void publish_count(App& app, NotifyCenter& center) {
  platform::Shell& shell = app.shell();
  shell.post([&shell, &center] {
    const std::uint32_t count = center.latest_count.load();
    shell.set_tray_tooltip("main", tray_count_text(count));
    shell.emit("notice:count", std::to_string(count));
  });
}

struct Toast {
  std::string title, body;
};

// What one batch did, to be shown once the lock is released.
struct IngestOutcome {
  std::uint32_t accepted = 0;
  bool publish = false;
  std::vector<Toast> toasts;
};

IngestOutcome ingest_locked(NotifyCenter& center, const std::vector<Notice>& batch) {
  IngestOutcome out;
  Prefs& p = center.prefs;
  const Utc8 now = now_utc8();

  roll_over_day(p, now.date);
  if (!p.notifications_enabled || p.paused_today) return out;

  const bool quiet = in_quiet_hours(p.quiet_start, p.quiet_end, static_cast<std::uint64_t>(now.second_of_day));
  // Duplicates are looked up in the lists as they were before this batch.
  std::vector<std::string> keys, ids;
  std::vector<Notice> accepted;
  for (const Notice& n : batch) {
    if (contains(p.pushed_ids, n.id)) continue;
    if (contains(p.muted_types, n.type)) continue;
    std::string key = notice_key(n);
    if (contains(p.pushed_keys, key)) continue;
    if (quiet && n.level != "important") continue;  // held back: a later batch may still take it
    if (p.pushed_today >= p.max_per_day) break;
    if (n.level == "important" || n.level == "good")
      out.toasts.push_back(Toast{n.title.empty() ? "Vantorel" : n.title, n.body});
    ++p.pushed_today;
    keys.push_back(std::move(key));
    ids.push_back(n.id);
    accepted.push_back(n);
  }

  p.pushed_keys.insert(p.pushed_keys.end(), keys.begin(), keys.end());
  p.pushed_ids.insert(p.pushed_ids.end(), ids.begin(), ids.end());
  p.history.insert(p.history.end(), accepted.begin(), accepted.end());
  keep_newest(p.history, kHistoryKept);
  keep_newest(p.pushed_ids, kPushedIdsKept);

  center.latest_count = p.pushed_today;
  out.publish = true;
  write_notify_prefs(p);
  out.accepted = static_cast<std::uint32_t>(accepted.size());
  return out;
}

}  // namespace

std::optional<std::uint64_t> parse_hm(std::string_view text) {
  std::size_t first = text.find(':');
  std::string_view hour = text.substr(0, first);
  std::string_view minute = "0";
  if (first != std::string_view::npos) {
    std::string_view rest = text.substr(first + 1);
    minute = rest.substr(0, rest.find(':'));
  }
  auto h = parse_unsigned(hour);
  auto m = parse_unsigned(minute);
  if (!h || !m) return std::nullopt;
  // A time whose seconds do not fit in 64 bits gives nothing rather than wrapping round.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (*h > kMax / 3600 || *m > kMax / 60 || *h * 3600 > kMax - *m * 60) return std::nullopt;
  return *h * 3600 + *m * 60;
}

bool in_quiet_hours(const std::string& start, const std::string& end, std::uint64_t now) {
  auto s = parse_hm(start);
  auto e = parse_hm(end);
  if (!s || !e || *s == *e) return false;
  if (*s < *e) return *s <= now && now < *e;
  return now >= *s || now < *e;
}

std::string tray_count_text(std::uint32_t count) {
  return "Vantorel · 今日提醒 " + std::to_string(count) + " 条";
}

void show_toast(App& app, const std::string& title, const std::string& body) {
  platform::Shell& shell = app.shell();
  shell.post([&shell, title, body] { (void)shell.toast(title, body); });
}

// The toasts, the tooltip and the event are handed over only after the lock is released: showing a
// toast may take long (a notification server that does not answer), and nobody waits on it holding
// the lock.
std::uint32_t notify_ingest(App& app, const std::vector<Notice>& batch) {
  NotifyCenter& center = app.state<NotifyCenter>();
  IngestOutcome out;
  {
    std::lock_guard lock(center.mutex);
    out = ingest_locked(center, batch);
  }
  for (const Toast& t : out.toasts) show_toast(app, t.title, t.body);
  if (out.publish) publish_count(app, center);
  return out.accepted;
}

bool notify_set_paused_today(App& app, bool on) {
  NotifyCenter* center = app.try_state<NotifyCenter>();
  if (!center) return false;
  std::lock_guard lock(center->mutex);
  center->prefs.paused_today = on;
  write_notify_prefs(center->prefs);
  return on;
}

}  // namespace vantorel
