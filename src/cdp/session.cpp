/*
 * Runs DevTools commands over one WebSocket per tab, while tabs are opened and closed over local
 * HTTP. cdp_connect creates the tab, opens its socket and enables the event domains; after that
 * cdp_call pairs each request with its reply by id. Page requests are logged only while cdp_call
 * is reading, so events that arrive between calls are picked up by the next one.
 */
#include "session.h"

#include <nlohmann/json.hpp>

#include "browser_json.h"
#include "http_local.h"
#include "limits.h"
#include "core/build_settings.h"
#include "core/step_timing.h"

namespace vantorel::cdp {
namespace {

// The argument must be a JSON object; a missing member and one of another type both give "".
std::string text_member(const SortedJson& object, const char* key) {
  auto it = object.find(key);
  return (it != object.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Logs a Network.requestWillBeSent event, leaving out telemetry of the platforms' makers.
void log_if_request(CdpSession& session, const SortedJson& message) {
  if (!message.is_object() || text_member(message, "method") != "Network.requestWillBeSent") return;
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  auto request = params->find("request");
  if (request == params->end()) return;
  std::string method, url;
  if (request->is_object()) {
    method = text_member(*request, "method");
    url = text_member(*request, "url");
  }
  const std::string skip_host = settings::request_log_skip_host();
  // Both texts are searched in the whole URL, not just in its host part.
  if (url.find(skip_host) != std::string::npos || url.find("accessdebug") != std::string::npos) return;
  session.log_request(method + " " + url);
}

}  // namespace

Result<SortedJson> cdp_call(CdpSession& session, const std::string& method, const SortedJson& params) {
  using Clock = platform::SteadyClock;
  const std::int64_t id = session.take_request_id();
  const auto started = Clock::now();
  const auto deadline = started + cdp_call_limit();

  SortedJson request = {{"id", id}, {"method", method}, {"params", params}};
  // Invalid UTF-8 in the parameters is replaced, since dump would otherwise throw.
  if (auto err = session.transport().send_text(request.dump(-1, ' ', false, SortedJson::error_handler_t::replace),
                                               deadline))
    return Failure{*err};

  while (true) {
    // Checked again for each message, so a steady stream of events cannot hold the call beyond its
    // deadline.
    if (Clock::now() > deadline) return Failure{"CDP 超时：" + method};
    auto in = session.transport().receive(deadline);
    using K = CdpTransport::Incoming::Kind;
    if (in.kind == K::timed_out) return Failure{"CDP 超时：" + method};
    if (in.kind == K::failed) return Failure{"CDP 读失败：" + in.data};
    if (in.kind == K::closed) return Failure{"CDP 连接被关闭"};

    auto message = parse_browser_message(std::move(in.data));
    // A message that does not parse is skipped, not treated as a failure.
    if (!message) continue;
    log_if_request(session, *message);
    if (!message->is_object()) continue;
    auto reply_id = message->find("id");
    // Skips events, which carry no id, and late replies: if call 4 timed out, its reply may arrive
    // while call 5 waits and must not be taken for the answer to 5.
    if (reply_id == message->end() || !reply_id->is_number_integer() || reply_id->get<std::int64_t>() != id) continue;
    if (auto error = message->find("error"); error != message->end())
      return Failure{"CDP 错误：" + error->dump(-1, ' ', false, SortedJson::error_handler_t::replace)};
    if (auto result = message->find("result"); result != message->end()) return SortedJson(std::move(*result));
    return SortedJson::object();
  }
}

std::optional<std::string> cdp_enable_domains(CdpSession& session) {
  for (const char* method : {"Page.enable", "Runtime.enable", "Network.enable"}) {
    auto r = cdp_call(session, method, SortedJson::object());
    if (!r) return r.error();
  }
  return std::nullopt;
}

Result<CdpSession> cdp_connect(std::uint16_t port) {
  auto body = timed_step("connect.new_tab", [&] { return http_local(port, "PUT", "/json/new?about:blank"); });
  if (!body) return Failure{body.error()};
  std::string parse_error;
  auto reply = parse_browser_json(body.value(), &parse_error);
  if (!reply) return Failure{"解析 /json/new 失败：" + parse_error};
  // From here on a tab exists: a failure closes it again instead of leaving it open.
  std::string target_id = reply->is_object() ? text_member(*reply, "id") : std::string();
  auto close_tab = [&] {
    if (!target_id.empty()) http_local(port, "GET", "/json/close/" + target_id);
  };
  auto ws_member = reply->is_object() ? reply->find("webSocketDebuggerUrl") : reply->end();
  if (ws_member == reply->end() || !ws_member->is_string()) {
    close_tab();
    return Failure{"未拿到 webSocketDebuggerUrl（CDP 版本可能要求 PUT）"};
  }
  std::string ws_error;
  auto transport = timed_step("connect.websocket", [&] {
    // The limit starts when the socket is opened, so time spent on creating the tab is not
    // deducted.
    return open_websocket_transport(ws_member->get<std::string>(), platform::SteadyClock::now() + local_http_timeout(),
                                    &ws_error);
  });
  if (!transport) {
    close_tab();
    return Failure{"连 CDP WebSocket 失败：" + ws_error};
  }
  // target_id is moved away here, so close_tab must not be used below this line; cdp_close takes
  // the id from the session.
  CdpSession session(std::move(transport), port, std::move(target_id));
  if (auto err = timed_step("connect.enable", [&] { return cdp_enable_domains(session); })) {
    cdp_close(session);
    return Failure{*err};
  }
  return session;
}

void cdp_close(CdpSession& session) {
  // Goes over HTTP and so does not need a working WebSocket; the tab is closed first, then the
  // socket.
  timed_step("close.tab", [&] { return http_local(session.port(), "GET", "/json/close/" + session.target_id()); });
  StepTimer step("close.socket");
  session.transport().close();
}

}  // namespace vantorel::cdp
