/*
 * Puts a WebSocketClient behind the CdpTransport interface: opening a url yields a connected
 * client that the transport then owns, and every read result is folded into one of the interface's
 * incoming kinds.
 */
#include "core/text.h"
#include "transport.h"
#include "websocket.h"

namespace vantorel::cdp {
namespace {

// How long closing may wait for the socket to take the close message.
constexpr std::chrono::milliseconds kCloseSendLimit{1000};

class WebSocketTransport final : public CdpTransport {
 public:
  explicit WebSocketTransport(std::unique_ptr<WebSocketClient> client) : client_(std::move(client)) {}

  std::optional<std::string> send_text(const std::string& text, Deadline deadline) override {
    return client_->send_text(text, deadline);
  }

  Incoming receive(Deadline deadline) override {
    auto r = client_->read_message(deadline);
    using S = WebSocketClient::ReadStatus;
    using K = WebSocketClient::Message::Kind;
    // The status has to be tested before the message, because a default Message has kind text and
    // would pass for an empty text.
    if (r.status == S::timed_out) return {Incoming::Kind::timed_out, {}};
    if (r.status == S::failed) return {Incoming::Kind::failed, std::move(r.error)};
    if (r.message.kind == K::close) return {Incoming::Kind::closed, {}};
    // Binary data is handed on as text too, so it goes through utf8_lossy first; a text message
    // moves on unchanged.
    if (r.message.kind == K::binary) return {Incoming::Kind::text, utf8_lossy(r.message.data)};
    return {Incoming::Kind::text, std::move(r.message.data)};
  }

  void close() override { client_->send_close(platform::SteadyClock::now() + kCloseSendLimit); }

 private:
  std::unique_ptr<WebSocketClient> client_;
};

}  // namespace

// On failure the result is null, and the reason is stored only when `error` is not null.
std::unique_ptr<CdpTransport> open_websocket_transport(const std::string& url, Deadline deadline, std::string* error) {
  auto client = WebSocketClient::open(url, deadline);
  if (!client) {
    if (error) *error = client.error();
    return nullptr;
  }
  return std::make_unique<WebSocketTransport>(std::move(client).value());
}

}  // namespace vantorel::cdp
