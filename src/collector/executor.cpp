/*
 * Turns a job into a result by choosing the steps for its type and running them in a browser tab.
 * Payload checks come first, so a job that lacks its url or question fails without a browser.
 * run_in_browser opens the tab, hands its session to the steps and closes the tab before it builds
 * the result, whether the steps returned data or a failure. For a question the order is load,
 * fill, pause, send, wait for the page to settle, then read.
 */
#include "executor.h"

#include <nlohmann/json.hpp>

#include "answer_poll.h"
#include "browser_tab.h"
#include "cdp/page.h"
#include "collect_timing.h"
#include "core/json_read.h"
#include "core/build_settings.h"
#include "core/clock.h"
#include "core/step_timing.h"
#include "core/text.h"
#include "page_scripts.h"
#include "platform_profile.h"
#include "shot_name.h"

namespace vantorel::collector {

namespace {

using jobs::Job;
using jobs::JobResult;

// A missing key, a value of another type and a payload that is not an object all give nullopt. An
// empty string is returned as it is, so a caller that needs text tests for it.
std::optional<std::string> payload_text(const Json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A failed evaluation and an answer that is not a string both become "", so a detail read this way
// cannot fail the job.
std::string evaluated_text(cdp::CdpSession& s, const std::string& script) {
  auto v = cdp::cdp_evaluate(s, script);
  return v.ok() && v.value().is_string() ? v.value().get<std::string>() : std::string();
}

Json cited_links(cdp::CdpSession& s) {
  Json links = Json::array();
  std::string text = evaluated_text(s, citation_script(settings::doubao_domain()));
  auto parsed = parse_json_arguments(text);  // page text: the depth limit applies
  if (!parsed || !parsed->is_array()) return links;
  for (const Json& link : *parsed) {
    // One entry that is not a string discards the whole list, including links already copied, so
    // the result holds either the full list or none of it.
    if (!link.is_string()) return Json::array();
    links.push_back(link);
  }
  return links;
}

// The steps of one type inside an open tab: the data on success, or the failure text.
using Steps = std::function<cdp::Result<Json>(cdp::CdpSession&)>;

// failure_data is what the result carries when the tab cannot be opened or a step fails; on
// success the steps' own data takes its place.
JobResult run_in_browser(const Job& job, const std::string& today, Json failure_data, const Steps& steps) {
  auto tab = open_browser_tab(false);
  if (!tab) return jobs::new_collected_result(job, today, false, "failed", std::move(failure_data), tab.error());
  auto data = steps(tab.value().session);
  close_browser_tab(tab.value());
  if (!data) return jobs::new_collected_result(job, today, false, "failed", std::move(failure_data), data.error());
  return jobs::new_collected_result(job, today, true, "done", std::move(data).value(), std::nullopt);
}

JobResult fetch_page(const Job& job, const std::filesystem::path& base, const std::string& today) {
  auto url = payload_text(job.payload, "url");
  if (!url || url->empty()) return jobs::new_collected_result(job, today, false, "failed", Json::object(), "payload 缺少 url");
  const CollectTiming timing = collect_timing();
  Json failure_data = Json::object();
  failure_data["url"] = *url;
  // The captured references stay valid because run_in_browser calls the steps before it returns.
  return run_in_browser(job, today, failure_data, [&](cdp::CdpSession& s) -> cdp::Result<Json> {
    if (auto e = navigate_and_wait(s, *url, timing.fetch_navigation)) return cdp::Failure{*e};
    std::string title = cdp::cdp_document_title(s);
    std::string text = cdp::cdp_body_text(s);
    std::string description = evaluated_text(s, description_script());
    // This script answers with a JSON array as text, and that text is stored unparsed: a page
    // without a canonical link gives "[]", not "".
    std::string canonical = evaluated_text(s, canonical_script());
    std::filesystem::path shot = shot_path(base, job.id);
    (void)cdp::cdp_save_screenshot(s, shot);
    Json data = Json::object();
    data["canonical"] = canonical;
    data["description"] = description;
    data["screenshot"] = shot.string();
    data["text"] = utf8_first_chars(text, kFetchTextChars);
    data["title"] = title;
    data["url"] = *url;
    return data;
  });
}

JobResult ai_ask(const Job& job, const std::filesystem::path& base, const std::string& today) {
  // Only a missing or non-string platform falls back to doubao; an unknown name fails below,
  // before a browser is opened.
  std::string platform = payload_text(job.payload, "platform").value_or("doubao");
  auto question = payload_text(job.payload, "question");
  if (!question || question->empty())
    return jobs::new_collected_result(job, today, false, "failed", Json::object(), "payload 缺少 question");
  Json failure_data = Json::object();
  failure_data["platform"] = platform;
  auto profile = platform_profile(platform);
  if (!profile) return jobs::new_collected_result(job, today, false, "failed", failure_data, "未知平台：" + platform);
  const CollectTiming timing = collect_timing();
  return run_in_browser(job, today, failure_data, [&](cdp::CdpSession& s) -> cdp::Result<Json> {
    if (auto e = navigate_and_wait(s, profile->url, timing.ask_navigation)) return cdp::Failure{*e};
    auto filled = timed_step("fill", [&] { return cdp::cdp_evaluate(s, fill_script(*question)); });
    if (!filled) return cdp::Failure{filled.error()};
    // The evaluation can succeed on a page that has no input element, so the script's own answer
    // is tested apart from the call's error.
    if (filled.value() == "NOT_FOUND") return cdp::Failure{kNoInputText};
    timed_step("pause", [&] { real_sleep(timing.fill_pause); });
    auto sent = timed_step("send", [&] { return cdp::cdp_evaluate(s, send_script()); });
    if (!sent) return cdp::Failure{sent.error()};
    // The size of the whole page text is the sign of growth; the answer itself is read once, after
    // the wait. How the wait ended is not tested, so the text present at that moment is taken as
    // the answer.
    wait_for_stable_answer([&] { return cdp::cdp_body_text(s).size(); }, timing.poll_interval, timing.poll_limit);
    std::string answer = timed_step("answer", [&] { return evaluated_text(s, answer_text_script()); });
    std::string page_url = timed_step("page_url", [&] { return cdp::cdp_location_href(s); });
    Json cited = timed_step("cited", [&] { return cited_links(s); });
    std::filesystem::path shot = shot_path(base, job.id);
    timed_step("screenshot", [&] { return cdp::cdp_save_screenshot(s, shot); });
    Json data = Json::object();
    data["answer"] = utf8_first_chars(answer, kAnswerChars);
    data["cited"] = std::move(cited);
    data["page_url"] = page_url;
    data["platform"] = platform;
    data["question"] = *question;
    data["screenshot"] = shot.string();
    return data;
  });
}

}  // namespace

JobResult execute_job(const Job& job, const std::filesystem::path& base) {
  // The date is taken once at the start, so a job that runs past midnight keeps the day on which
  // it began.
  const std::string today = now_utc8().date;
  if (job.type == "fetch_page") return fetch_page(job, base, today);
  if (job.type == "ai_ask") return ai_ask(job, base, today);
  // An unknown type is reported as "skipped" instead of "failed", and no browser is opened for it.
  return jobs::new_collected_result(job, today, false, "skipped", Json::object(), "该作业类型尚未实现：" + job.type);
}

}  // namespace vantorel::collector
