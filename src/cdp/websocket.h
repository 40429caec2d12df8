// The client side of RFC 6455 over a plain TCP connection (ws:// only; the browser's DevTools
// endpoints are loopback addresses). The opening handshake sends no Origin header, since the
// browser refuses foreign origins. Frames sent are masked; frames received may use 7-, 16- or
// 64-bit lengths and arrive in fragments; pings are answered at once and pongs skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/tcp.h"
#include "result.h"

namespace vantorel::cdp {

using platform::Deadline;

enum class WsOpcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// One frame as the client sends it: FIN set, masked with `mask`.
std::string ws_encode_client_frame(WsOpcode opcode, std::string_view payload, const std::uint8_t mask[4]);

// The Sec-WebSocket-Accept value that a server must answer to `key`.
std::string ws_accept_for_key(std::string_view key);

class WebSocketClient {
 public:
  // Largest message accepted from the peer (a full-page screenshot is well below it).
  static constexpr std::uint64_t kMaxMessage = 512ull << 20;

  // Connects to ws://host[:port]/path and completes the opening handshake before the deadline.
  static Result<std::unique_ptr<WebSocketClient>> open(const std::string& url, Deadline deadline);

  struct Message {
    enum class Kind { text, binary, close } kind = Kind::text;
    std::string data;
  };
  enum class ReadStatus { message, timed_out, failed };
  struct ReadResult {
    ReadStatus status = ReadStatus::failed;
    Message message;
    std::string error;
  };
  // The next text, binary or close message, waiting until the deadline. A message that is only
  // partly there at the deadline is kept and completed by the next read.
  ReadResult read_message(Deadline deadline);

  std::optional<std::string> send_text(std::string_view text, Deadline deadline);
  // Sends a close message without a code, unless closing has begun. Returns the sending error.
  std::optional<std::string> send_close(Deadline deadline);
  bool closing() const { return close_sent_ || close_received_; }

 private:
  explicit WebSocketClient(platform::TcpStream stream, std::string already_read);
  std::optional<std::string> send_frame(WsOpcode opcode, std::string_view payload, Deadline deadline);
  // Makes `count` bytes available in buffer_; false on timeout or failure, described in `failure`.
  bool fill(std::size_t count, Deadline deadline, ReadResult& failure);

  platform::TcpStream stream_;
  std::string buffer_;
  std::string partial_;  // a fragmented message being assembled
  WsOpcode partial_kind_ = WsOpcode::text;
  bool in_fragment_ = false;
  bool close_sent_ = false;
  bool close_received_ = false;
  std::mt19937 rng_;
};

}  // namespace vantorel::cdp
