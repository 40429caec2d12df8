// One browser tab under DevTools control. Every operation blocks the calling thread and is
// bounded in time; a session is used by one thread at a time.
//
// Calling order: launch_edge, cdp_connect on the launch's port, page operations, cdp_close, then
// drop the launch. Dropping a session without cdp_close lets its socket go but leaves the tab
// open (the login page stays on screen that way).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "result.h"
#include "transport.h"

namespace vantorel::cdp {

class CdpSession {
 public:
  CdpSession(std::unique_ptr<CdpTransport> transport, std::uint16_t port, std::string target_id)
      : transport_(std::move(transport)), port_(port), target_id_(std::move(target_id)) {}

  std::uint16_t port() const { return port_; }
  const std::string& target_id() const { return target_id_; }
  // "<method> <url>" of every request the page made since the session began, in arrival order.
  const std::vector<std::string>& request_log() const { return request_log_; }
  // The id of the latest request; 0 before the first.
  std::int64_t last_request_id() const { return next_id_; }

  CdpTransport& transport() { return *transport_; }
  std::int64_t take_request_id() { return ++next_id_; }
  void log_request(std::string line) { request_log_.push_back(std::move(line)); }

 private:
  std::unique_ptr<CdpTransport> transport_;
  std::uint16_t port_;
  std::string target_id_;
  std::vector<std::string> request_log_;
  std::int64_t next_id_ = 0;
};

// Opens a new tab (PUT /json/new?about:blank), connects to its WebSocket and enables the Page,
// Runtime and Network domains (request ids 1 to 3). When an enable call fails the tab is closed
// again and that call's error is returned.
Result<CdpSession> cdp_connect(std::uint16_t port);

// The three enable calls of cdp_connect. Returns the first failure.
std::optional<std::string> cdp_enable_domains(CdpSession& session);

// Sends one request and reads until its reply, logging page requests from the events on the way.
// The reply's `result` (an empty object when absent), or "CDP 错误：" + the error as compact
// JSON, "CDP 超时：" + method when no reply comes within the call limit, "CDP 读失败：" + the
// client's text, "CDP 连接被关闭", or the client's sending error.
Result<SortedJson> cdp_call(CdpSession& session, const std::string& method, const SortedJson& params);

// Closes the tab (GET /json/close/<id>) and the WebSocket; every failure is ignored.
void cdp_close(CdpSession& session);

}  // namespace vantorel::cdp
