// The client side of RFC 6455 over a plain TCP connection (ws:// only; the browser's DevTools
// endpoints are loopback addresses). The opening handshake sends no Origin header, since the
// browser refuses foreign origins. Frames sent are masked; frames received may use 7-, 16- or
// 64-bit lengths and arrive in fragments; pings are answered at once and pongs skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>
#include <string>
#include <string_view>

#include "platform/tcp.h"
#include "result.h"

namespace vantorel::cdp {

using platform::Deadline;

enum class WsOpcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// What the client makes of the bytes a server sends, in order (RFC 6455 sections 5 and 7): whole
// text, binary and close messages, pings to answer, and the first protocol error, after which the
// connection must fail with the close code given. No I/O: the client feeds it what it reads.
class WsReceiver {
 public:
  // Largest message accepted from the peer (a full-page screenshot is well below it).
  static constexpr std::uint64_t kMaxMessage = 512ull << 20;
  // Capacity left after every text or binary message, so that a reader that looks past the end of
  // its input (simdjson) takes the message as it is, without a copy.
  static constexpr std::size_t kSpareCapacity = 64;

  struct Event {
    enum class Kind { need_more, text, binary, close, ping, pong, error } kind = Kind::need_more;
    std::string data;             // the message, the ping's payload, the close reason or the error text
    std::uint16_t close_code = 0; // for close: the peer's code (0 when it sent none); for error: the code to send
  };
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next event out of the bytes fed so far; need_more when a frame is still incomplete. After
  // an error, every call answers the same error. The payload of a text or binary frame moves into
  // its message as it comes, so the bytes fed are held only until the next call: a message takes
  // about its own size, plus what one feed brings.
  Event next();

 private:
  Event fail(std::uint16_t code, std::string what);
  Event finish_message();
  std::string buffer_;
  std::size_t consumed_ = 0;      // bytes of buffer_ already turned into events
  std::string message_;           // the text or binary message being assembled, frame by frame
  WsOpcode message_kind_ = WsOpcode::text;
  bool in_message_ = false;       // its first frame has come, its last not yet
  bool in_payload_ = false;       // reading the payload of one of its frames
  bool last_frame_ = false;       // that frame ends the message
  std::uint64_t payload_left_ = 0;
  std::optional<Event> failed_;
};

// The payload of a close frame that carries a code (and no reason).
std::string ws_close_payload(std::uint16_t code);

// One frame as the client sends it: FIN set, masked with `mask`.
std::string ws_encode_client_frame(WsOpcode opcode, std::string_view payload, const std::uint8_t mask[4]);

// The Sec-WebSocket-Accept value that a server must answer to `key`.
std::string ws_accept_for_key(std::string_view key);

class WebSocketClient {
 public:
  static constexpr std::uint64_t kMaxMessage = WsReceiver::kMaxMessage;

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
  // The next text, binary or close message, waiting until the deadline, which every frame counts
  // against (pings and pongs too). A message that is only partly there at the deadline is kept and
  // completed by the next read. A close message is answered with the same code; a protocol error
  // fails the connection after a close message with its code (1002, say).
  ReadResult read_message(Deadline deadline);

  std::optional<std::string> send_text(std::string_view text, Deadline deadline);
  // Sends a close message without a code, unless closing has begun. Returns the sending error.
  std::optional<std::string> send_close(Deadline deadline);
  bool closing() const { return close_sent_ || close_received_; }

 private:
  explicit WebSocketClient(platform::TcpStream stream, std::string already_read);
  std::optional<std::string> send_frame(WsOpcode opcode, std::string_view payload, Deadline deadline);
  // Reads more bytes into the receiver; false on timeout or failure, described in `failure`.
  bool read_more(Deadline deadline, ReadResult& failure);

  platform::TcpStream stream_;
  WsReceiver receiver_;
  bool close_sent_ = false;
  bool close_received_ = false;
  std::mt19937 rng_;
};

}  // namespace vantorel::cdp
