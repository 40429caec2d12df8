/*
 * Turns DevTools calls into page operations on an open session. The text readers run a script
 * through cdp_evaluate, which unwraps the value from the reply; navigation and screenshots send
 * their own commands through cdp_call. Evaluation and screenshot replies are checked for their
 * shape before use, so an unexpected one becomes null, an empty string or a failure text.
 */
#include "page.h"

#include <nlohmann/json.hpp>

#include <system_error>
#include <thread>

#include "base64.h"
#include "core/fileio.h"
#include "core/step_timing.h"

namespace vantorel::cdp {
namespace {

std::string text_of(CdpSession& session, const std::string& expression) {
  // A failed call and a value that is not a string both end as "", so callers cannot tell them
  // from an empty page.
  auto v = cdp_evaluate(session, expression);
  return (v.ok() && v.value().is_string()) ? v.value().get<std::string>() : std::string();
}

}  // namespace

Result<SortedJson> cdp_evaluate(CdpSession& session, const std::string& expression) {
  auto reply = cdp_call(session, "Runtime.evaluate",
                        {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  if (!reply) return reply;
  const SortedJson& r = reply.value();
  // cdp_call has already removed the outer result; this inner one describes the value, as in
  // {"result":{"type":"string","value":"x"}}, which gives "x".
  auto result = r.is_object() ? r.find("result") : r.end();
  if (result == r.end() || !result->is_object()) return SortedJson(nullptr);
  auto value = result->find("value");
  return value == result->end() ? SortedJson(nullptr) : SortedJson(*value);
}

std::string cdp_body_text(CdpSession& session) {
  return text_of(session, "document.body ? document.body.innerText.replace(/\\s+/g,' ') : ''");
}

std::string cdp_document_title(CdpSession& session) { return text_of(session, "document.title"); }

std::string cdp_location_href(CdpSession& session) { return text_of(session, "location.href"); }

std::optional<std::string> cdp_navigate(CdpSession& session, const std::string& url, std::chrono::nanoseconds wait) {
  auto reply = cdp_call(session, "Page.navigate", {{"url", url}});
  if (!reply) return reply.error();
  // A fixed pause, no load event is awaited: the caller picks a wait long enough for the page.
  std::this_thread::sleep_for(wait);
  return std::nullopt;
}

Result<std::string> cdp_capture_screenshot(CdpSession& session) {
  auto reply = cdp_call(session, "Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
  if (!reply) return Failure{reply.error()};
  const SortedJson& r = reply.value();
  auto data = r.is_object() ? r.find("data") : r.end();
  if (data == r.end() || !data->is_string()) return Failure{"截图未返回数据"};
  return data->get<std::string>();
}

std::optional<std::string> cdp_save_screenshot(CdpSession& session, const std::filesystem::path& file) {
  auto shot = timed_step("screenshot.capture", [&] { return cdp_capture_screenshot(session); });
  if (!shot) return shot.error();
  std::string png = timed_step("screenshot.decode", [&] { return base64_decode_lenient(shot.value()); });
  StepTimer step("screenshot.write");
  std::error_code ec;
  // ec is not looked at: a folder that could not be made shows up as the failure of the write
  // below.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  return write_file_flushed_later(file, png);
}

}  // namespace vantorel::cdp
