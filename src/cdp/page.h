// What the collector does with a tab: run a script, read the page's text, title and address,
// navigate and wait, take a screenshot.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "result.h"
#include "session.h"

namespace vantorel::cdp {

// Runs the expression in the page (awaiting a promise) and returns its value, or null when the
// reply has none (a thrown exception usually gives null). Errors of cdp_call pass through.
Result<SortedJson> cdp_evaluate(CdpSession& session, const std::string& expression);

// The page's text with every run of white space turned into one blank; "" when there is no body
// or anything fails.
std::string cdp_body_text(CdpSession& session);
std::string cdp_document_title(CdpSession& session);  // "" on any failure
std::string cdp_location_href(CdpSession& session);   // "" on any failure

// Asks the tab to load the url, then waits `wait` (also when the page failed to load: the
// browser's report of that is not looked at). An error of the call returns at once.
std::optional<std::string> cdp_navigate(CdpSession& session, const std::string& url, std::chrono::nanoseconds wait);

// A PNG of the whole page as base64 text, or "截图未返回数据" when the reply holds none.
Result<std::string> cdp_capture_screenshot(CdpSession& session);

// Takes the screenshot and writes it as a PNG file, creating its folder first and replacing any
// file there. The file is whole and in place on return; its flush to disk follows in the
// background, so a job never waits for a busy disk. Returns the capture's error or the system's
// text of a failed write.
std::optional<std::string> cdp_save_screenshot(CdpSession& session, const std::filesystem::path& file);

}  // namespace vantorel::cdp
