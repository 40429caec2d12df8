/*
 * Implements the collector's commands. The check answers directly, while the others are handed to
 * the job worker and reply from there. Selfcheck and probe each open a headless tab, read the page
 * and close the tab before building their reply; ask goes through the job executor, and open_login
 * leaves a visible browser running. A failure found here is thrown as a CommandError.
 */
#include "collect_commands.h"

#include <nlohmann/json.hpp>

#include "browser_tab.h"
#include "cdp/page.h"
#include "collect_timing.h"
#include "core/build_settings.h"
#include "core/clock.h"
#include "core/text.h"
#include "page_scripts.h"
#include "executor.h"
#include "job_engine/engine_state.h"
#include "job_engine/job_worker.h"
#include "platform/app_context.h"
#include "platform_profile.h"

namespace vantorel::collector {

namespace {

using Clock = std::chrono::steady_clock;

// Callers run this before opening a browser, so an unknown platform costs no launch.
PlatformProfile require_profile(const std::string& platform) {
  auto profile = platform_profile(platform);
  if (!profile) throw CommandError{"未知平台：" + platform};
  return *profile;
}

// The caller owns the tab returned and must end it with close_browser_tab, or with give_up on
// failure.
BrowserTab require_tab(bool headless) {
  auto tab = open_browser_tab(headless);
  if (!tab) throw CommandError{tab.error()};
  return std::move(tab).value();
}

// Closes the tab and releases the browser, then fails the call with the text.
[[noreturn]] void give_up(BrowserTab& tab, const std::string& text) {
  // The tab is closed before the throw, since no caller here catches the error to do it later.
  close_browser_tab(tab);
  throw CommandError{text};
}

// Starts no browser: it only looks for the executable and lists the known platforms. When none is
// found, edge_path is null rather than an empty string.
Json collect_check(const Args&, App&) {
  auto edge = cdp::find_msedge();
  SortedJson platforms_list = SortedJson::array();
  for (const PlatformProfile& p : platforms())
    platforms_list.push_back({{"key", p.id}, {"name", p.name}, {"url", p.url}});
  SortedJson reply = {{"edge_found", edge.has_value()},
                      {"edge_path", edge ? SortedJson(edge->string()) : SortedJson(nullptr)},
                      {"platforms", std::move(platforms_list)},
                      {"profile_dir", cdp::edge_profile_dir().string()}};
  return Json(reply);
}

// A navigation error fails the whole command, but a failed screenshot does not: it shows up as a
// screenshot_b64_len of 0 with ok still true.
Json selfcheck() {
  const auto start = Clock::now();
  BrowserTab tab = require_tab(true);
  cdp::CdpSession& s = tab.session;
  if (auto e = navigate_and_wait(s, settings::selfcheck_page_url(), collect_timing().selfcheck_navigation))
    give_up(tab, *e);
  std::string title = cdp::cdp_document_title(s);
  std::string text = cdp::cdp_body_text(s);
  auto shot = cdp::cdp_capture_screenshot(s);
  // Counted while the session is still open, after the page reads and the screenshot.
  std::size_t requests = s.request_log().size();
  close_browser_tab(tab);
  // The time covers launching, navigating, reading and closing the tab.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  SortedJson reply = {{"elapsed_ms", elapsed},
                      {"ok", true},
                      {"reqs", requests},
                      {"screenshot_b64_len", shot ? shot.value().size() : 0},
                      {"text_len", text.size()},
                      {"title", title}};
  return Json(reply);
}

// Reports how a platform's page looks to the collector: where navigation ended up, the start of
// its text and what three scripts find on it.
Json probe(const std::string& platform) {
  PlatformProfile profile = require_profile(platform);
  BrowserTab tab = require_tab(true);
  cdp::CdpSession& s = tab.session;
  if (auto e = navigate_and_wait(s, profile.url, collect_timing().ask_navigation)) give_up(tab, *e);
  std::string title = cdp::cdp_document_title(s);
  std::string final_url = cdp::cdp_location_href(s);
  std::string text_head = utf8_first_chars(cdp::cdp_body_text(s), 600);
  SortedJson looks[3];
  const std::string* scripts[3] = {&probe_inputs_script(), &probe_buttons_script(), &probe_login_hint_script()};
  // Results keep the order of `scripts`, which the reply relies on: looks[0] is inputs, looks[1]
  // buttons and looks[2] the login hint. One failing script ends the probe with its error, without
  // a partial reply.
  for (int i = 0; i < 3; ++i) {
    auto v = cdp::cdp_evaluate(s, *scripts[i]);
    if (!v) give_up(tab, v.error());
    looks[i] = std::move(v).value();
  }
  close_browser_tab(tab);
  SortedJson reply = {{"buttons", looks[1]},         {"final_url", final_url}, {"inputs", looks[0]},
                      {"login_hint", looks[2]},      {"name", profile.name},   {"platform", platform},
                      {"text_head", text_head},      {"title", title}};
  return Json(reply);
}

// Builds a job by hand and executes it right here instead of queueing it, which is why its status
// is "running" from the start. The job's result, turned into JSON, is the reply.
Json ask(const std::string& platform, const std::string& question) {
  Utc8 now = now_utc8();
  jobs::Job job;
  job.id = "manual-" + now.hm;
  job.type = "ai_ask";
  job.payload = Json::object();
  job.payload["platform"] = platform;
  job.payload["question"] = question;
  job.priority = 9;
  job.status = "running";
  job.created_at = now.date;
  return jobs::job_result_to_json(execute_job(job, jobs::jobs_dir()));
}

// Uses launch_edge and cdp_connect directly. Until detach is called, each throw lets the launch
// clean up after itself; after it, the browser outlives this function.
Json open_login(const std::string& platform) {
  PlatformProfile profile = require_profile(platform);
  auto launch = cdp::launch_edge(false);
  if (!launch) throw CommandError{launch.error()};
  auto session = cdp::cdp_connect(launch.value().port());
  if (!session) throw CommandError{session.error()};  // the launch ends a browser it started
  if (auto e = navigate_and_wait(session.value(), profile.url, collect_timing().login_navigation))
    throw CommandError{*e};  // the session goes without closing its tab; the launch ends its browser
  // The browser and its tab stay open for the user to sign in; later work reuses them.
  launch.value().detach();
  // Becomes a JSON null: success carries no data.
  return nullptr;
}

}  // namespace

// The asynchronous handlers copy their arguments into strings before handing over the work, and
// the closures capture those by value, because `args` is a reference that may be gone by the time
// the worker runs.
void register_collect_commands(App& app) {
  Dispatcher& d = app.dispatcher();
  d.add("collect_check", collect_check);
  d.add_async("collect_selfcheck", [](const Args&, App&, std::shared_ptr<Responder> reply) {
    jobs::answer_on_job_worker(reply, [] { return selfcheck(); });
  });
  d.add_async("collect_probe", [](const Args& args, App&, std::shared_ptr<Responder> reply) {
    std::string platform = args.string("platform");
    jobs::answer_on_job_worker(reply, [platform] { return probe(platform); });
  });
  d.add_async("collect_ask", [](const Args& args, App&, std::shared_ptr<Responder> reply) {
    std::string platform = args.string("platform");
    std::string question = args.string("question");
    jobs::answer_on_job_worker(reply, [platform, question] { return ask(platform, question); });
  });
  d.add_async("collect_open_login", [](const Args& args, App&, std::shared_ptr<Responder> reply) {
    std::string platform = args.string("platform");
    jobs::answer_on_job_worker(reply, [platform] { return open_login(platform); });
  });
}

}  // namespace vantorel::collector
