/*
 * Implements the client side of WebSocket over a plain TCP stream. WebSocketClient::open parses
 * the address, does the HTTP upgrade and hands bytes read past the response head to the
 * WsReceiver. From then on read_message alternates between receiver_.next(), which cuts frames out
 * of the buffered bytes, and read_more, which feeds it from the socket; pings are answered and
 * pongs dropped on the way. Outgoing frames pass through send_frame, which masks them. close_sent_
 * and close_received_ track the closing handshake and block later use.
 */
#include "websocket.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base64.h"
#include "core/text.h"

namespace vantorel::cdp {
namespace {

constexpr std::size_t kMaxHandshake = 64 * 1024;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct WsAddress {
  std::string host;
  std::uint16_t port = 80;
  std::string authority;  // as written in the address, for the Host header
  std::string path;
};

std::optional<WsAddress> parse_ws_url(const std::string& url) {
  static constexpr std::string_view kScheme = "ws://";
  if (lower_ascii(std::string_view(url).substr(0, kScheme.size())) != kScheme) return std::nullopt;
  std::string rest = url.substr(kScheme.size());
  std::size_t slash = rest.find_first_of("/?#");
  WsAddress a;
  a.authority = rest.substr(0, slash);
  a.path = slash == std::string::npos ? "/" : rest.substr(slash);
  // A query straight after the host needs a slash for the request line: "?a=1" becomes "/?a=1".
  if (!a.path.empty() && a.path.front() != '/') a.path.insert(0, "/");
  if (std::size_t hash = a.path.find('#'); hash != std::string::npos) a.path.resize(hash);
  if (a.authority.empty() || a.authority.find('@') != std::string::npos) return std::nullopt;
  std::string port_text;
  // IPv6 addresses stand in brackets: "[::1]:9333" gives host "::1", and the port starts two
  // places after the closing bracket.
  if (a.authority.front() == '[') {
    std::size_t close = a.authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    a.host = a.authority.substr(1, close - 1);
    if (close + 1 < a.authority.size()) {
      if (a.authority[close + 1] != ':') return std::nullopt;
      port_text = a.authority.substr(close + 2);
    }
  } else {
    std::size_t colon = a.authority.rfind(':');
    a.host = a.authority.substr(0, colon);
    if (colon != std::string::npos) port_text = a.authority.substr(colon + 1);
  }
  if (a.host.empty()) return std::nullopt;
  // An address that ends in a bare colon keeps port 80. Five digits at most keep stoul from
  // overflowing; 65536 is then refused by the range check.
  if (!port_text.empty()) {
    if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    unsigned long p = std::stoul(port_text);
    if (p == 0 || p > 65535) return std::nullopt;
    a.port = static_cast<std::uint16_t>(p);
  }
  return a;
}

// The value of a header (name in lower case) in a response head, or nullopt.
std::optional<std::string> header_value(std::string_view head, std::string_view name) {
  // Starting at the first line end skips the status line. The first header with the name wins.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos < head.size()) {
    pos += 2;
    std::size_t eol = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && lower_ascii(line.substr(0, colon)) == name) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      return std::string(v);
    }
    pos = eol;
  }
  return std::nullopt;
}

// A peer's text as it may appear in an error: valid UTF-8, at most a line's length.
std::string short_text(std::string_view text) {
  constexpr std::size_t kMax = 120;
  // Four bytes more than the limit are taken so that longer text is seen to be longer and gets the
  // ellipsis.
  std::string clean = utf8_lossy(text.substr(0, kMax + 4));
  if (clean.size() <= kMax) return clean;
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
  return clean.substr(0, cut) + "…";
}

// Close codes a peer may send (RFC 6455 section 7.4): the defined ones that may appear on the
// wire, and the ranges for registered and private use.
bool valid_close_code(std::uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;
  // Leaves out 1004 to 1006: 1005 and 1006 are for local reports and may not be sent in a frame.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

}  // namespace

std::string ws_close_payload(std::uint16_t code) {
  // High byte first, the network order: 1002 becomes 0x03 0xEA.
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

WsReceiver::Event WsReceiver::fail(std::uint16_t code, std::string what) {
  Event e;
  e.kind = Event::Kind::error;
  e.close_code = code;
  e.data = "WebSocket protocol error: " + what;
  // Remembered, because after an error the frame boundaries are lost: next() repeats this event
  // and parses no further.
  failed_ = e;
  return e;
}

// UTF-8 is checked on the joined message, not per frame, since a character may be split between
// two fragments.
WsReceiver::Event WsReceiver::finish_message() {
  in_message_ = false;
  // Text must be UTF-8 (RFC 6455 section 8.1); binary may be anything.
  if (message_kind_ == WsOpcode::text && !utf8_valid(message_)) return fail(1007, "text message is not UTF-8");
  Event e;
  e.kind = message_kind_ == WsOpcode::text ? Event::Kind::text : Event::Kind::binary;
  e.data = std::move(message_);
  // A moved-from string has no defined content, and next() adds message_.size() to the length of
  // the next frame.
  message_ = std::string();
  return e;
}

// Returns one event per call and works on whatever bytes have been fed. A frame that is still
// incomplete leaves the loop through break and the empty Event at the end; the state members carry
// the position over to the next call.
WsReceiver::Event WsReceiver::next() {
  if (failed_) return *failed_;
  while (true) {
    // The payload of a data frame may arrive in many pieces. An empty frame passes here too: take
    // is 0 and the frame is finished at once.
    if (in_payload_) {
      // The payload goes straight into the message; what the feed held of it is let go.
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(payload_left_, buffer_.size() - consumed_));
      message_.append(buffer_, consumed_, take);
      consumed_ += take;
      payload_left_ -= take;
      if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
      }
      if (payload_left_ > 0) break;
      in_payload_ = false;
      if (last_frame_) return finish_message();
      continue;
    }
    std::string_view in = std::string_view(buffer_).substr(consumed_);
    if (in.size() < 2) break;
    const auto b0 = static_cast<std::uint8_t>(in[0]);
    const auto b1 = static_cast<std::uint8_t>(in[1]);
    const bool fin = b0 & 0x80;
    const auto opcode = static_cast<WsOpcode>(b0 & 0x0F);
    // The reserved bits belong to extensions, and open() asks for none.
    if (b0 & 0x70) return fail(1002, "reserved bits set");
    // A server never masks its frames; a client that sees a masked one must fail the connection.
    if (b1 & 0x80) return fail(1002, "masked frame from the server");
    const bool control = static_cast<std::uint8_t>(opcode) & 0x08;
    switch (opcode) {
      case WsOpcode::continuation: case WsOpcode::text: case WsOpcode::binary:
      case WsOpcode::close: case WsOpcode::ping: case WsOpcode::pong: break;
      default: return fail(1002, "unknown opcode");
    }
    // A 7-bit length of 126 means the real one follows in 2 bytes, 127 means 8 bytes. Example:
    // 0x81 0x7E 0x01 0x00 starts an unfragmented text frame of 256 bytes with a 4-byte header.
    std::size_t header = 2;
    std::uint64_t length = b1 & 0x7F;
    if (control && (!fin || length > 125)) return fail(1002, "bad control frame");
    if (length == 126) header += 2;
    if (length == 127) header += 8;
    // Nothing has been consumed yet, so the next call reads the same header again from its first
    // byte.
    if (in.size() < header) break;
    if (length == 126) {
      length = (static_cast<std::uint64_t>(static_cast<std::uint8_t>(in[2])) << 8) | static_cast<std::uint8_t>(in[3]);
    } else if (length == 127) {
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<std::uint8_t>(in[2 + i]);
      if (length >> 63) return fail(1002, "length with the top bit set");
    }
    // The length is tested alone first, so the sum after it cannot wrap around.
    if (length > kMaxMessage || (!control && message_.size() + length > kMaxMessage))
      return fail(1009, "message too big");

    if (!control) {
      // A message is one text or binary frame, followed by continuation frames until one has fin
      // set; control frames may come in between and leave this state alone.
      if (opcode == WsOpcode::continuation) {
        if (!in_message_) return fail(1002, "continuation without a message");
      } else {
        if (in_message_) return fail(1002, "new message inside a fragmented one");
        in_message_ = true;
        message_kind_ = opcode;
      }
      // Room for the whole frame at once, so that a big message is never copied while it grows.
      try {
        message_.reserve(message_.size() + static_cast<std::size_t>(length) + kSpareCapacity);
      } catch (const std::bad_alloc&) {
        return fail(1009, "message too big");
      }
      consumed_ += header;
      in_payload_ = true;
      last_frame_ = fin;
      payload_left_ = length;
      continue;
    }

    // Control frames are taken whole: the header stays unread in the buffer until the payload, at
    // most 125 bytes, is there.
    if (in.size() - header < length) break;
    std::string payload(in.substr(header, static_cast<std::size_t>(length)));
    consumed_ += header + static_cast<std::size_t>(length);
    Event e;
    switch (opcode) {
      case WsOpcode::ping: e.kind = Event::Kind::ping; e.data = std::move(payload); return e;
      case WsOpcode::pong: e.kind = Event::Kind::pong; return e;
      default:  // close
        // Either no payload, or a valid code and a UTF-8 reason (a single byte is no code).
        if (payload.size() == 1) return fail(1002, "close frame with a one-byte payload");
        e.kind = Event::Kind::close;
        if (payload.size() >= 2) {
          e.close_code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                    static_cast<std::uint8_t>(payload[1]));
          if (!valid_close_code(e.close_code)) return fail(1002, "invalid close code");
          e.data = payload.substr(2);
          if (!utf8_valid(e.data)) return fail(1007, "close reason is not UTF-8");
        }
        return e;
    }
  }
  // Control frames and headers wait in the buffer; drop what of it has been read.
  if (consumed_ >= (1u << 16) && consumed_ * 2 >= buffer_.size()) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  return Event{};
}

// The fixed text and SHA-1 are what RFC 6455 prescribes; a matching answer shows that the server
// understood the upgrade.
std::string ws_accept_for_key(std::string_view key) {
  std::string input(key);
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Builds one unfragmented, masked frame. A text of 300 bytes (0x012C) starts with 0x81 0xFE 0x01
// 0x2C, then come the four mask bytes and the masked payload.
std::string ws_encode_client_frame(WsOpcode opcode, std::string_view payload, const std::uint8_t mask[4]) {
  std::string frame;
  // The longest header takes 14 bytes: 2 fixed, 8 of length, 4 of mask.
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  std::size_t start = frame.size();
  frame.append(payload);
  // The mask index counts from the payload's start, not the frame's.
  for (std::size_t i = 0; i < n; ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i % 4]);
  return frame;
}

WebSocketClient::WebSocketClient(platform::TcpStream stream, std::string already_read)
    : stream_(std::move(stream)), rng_(std::random_device{}()) {
  // The server may send frames right behind its response head; those bytes have left the socket
  // and would be lost otherwise.
  receiver_.feed(already_read);
}

// One deadline covers connecting, sending and reading the answer. The connection is accepted only
// with status 101, the matching accept value and the websocket upgrade.
Result<std::unique_ptr<WebSocketClient>> WebSocketClient::open(const std::string& url, Deadline deadline) {
  auto address = parse_ws_url(url);
  if (!address) return Failure{"URL error: unsupported WebSocket address " + url};
  platform::TcpStream stream;
  if (auto err = stream.connect(address->host, address->port, deadline)) return Failure{*err};

  std::mt19937 rng(std::random_device{}());
  std::string nonce(16, '\0');
  for (char& c : nonce) c = static_cast<char>(rng() & 0xFF);
  const std::string key = base64_encode(nonce);
  std::string request = "GET " + address->path + " HTTP/1.1\r\nHost: " + address->authority +
                        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Key: " + key + "\r\n\r\n";
  if (auto err = stream.write_all(request, deadline)) return Failure{*err};

  std::string response;
  char chunk[4096];
  std::size_t end;
  std::size_t searched = 0;  // the head's end is looked for only in what is new (and 3 bytes before)
  while ((end = response.find("\r\n\r\n", searched)) == std::string::npos) {
    searched = response.size() < 3 ? 0 : response.size() - 3;
    // Tested before each read, so the response may exceed kMaxHandshake by up to one chunk.
    if (response.size() > kMaxHandshake) return Failure{"handshake failed: response head too long"};
    auto r = stream.read_some(chunk, sizeof chunk, deadline);
    using S = platform::TcpStream::ReadStatus;
    if (r.status == S::timed_out) return Failure{"handshake failed: no answer in time"};
    if (r.status == S::closed) return Failure{"handshake failed: connection closed by the server"};
    if (r.status == S::failed) return Failure{r.error};
    response.append(chunk, r.size);
  }
  std::string_view head = std::string_view(response).substr(0, end);
  std::string_view status_line = head.substr(0, head.find("\r\n"));
  // "HTTP/1.1 101 Switching Protocols" has its first blank at index 8, so the code is read at 9 to
  // 11.
  std::size_t sp = status_line.find(' ');
  if (sp == std::string_view::npos || status_line.substr(sp + 1, 3) != "101")
    return Failure{"HTTP error: " + short_text(status_line)};
  auto accept = header_value(head, "sec-websocket-accept");
  if (!accept || *accept != ws_accept_for_key(key)) return Failure{"handshake failed: wrong Sec-WebSocket-Accept"};
  auto upgrade = header_value(head, "upgrade");
  if (!upgrade || lower_ascii(*upgrade) != "websocket") return Failure{"handshake failed: no WebSocket upgrade"};

  return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(stream), response.substr(end + 4)));
}

std::optional<std::string> WebSocketClient::send_frame(WsOpcode opcode, std::string_view payload, Deadline deadline) {
  if (close_sent_ || !stream_.is_open()) return std::string("Trying to work with closed connection");
  std::uint32_t r = rng_();
  const std::uint8_t mask[4] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r >> 8),
                                static_cast<std::uint8_t>(r >> 16), static_cast<std::uint8_t>(r >> 24)};
  // Set before the write, so that even a failed close message is not followed by another frame.
  if (opcode == WsOpcode::close) close_sent_ = true;
  return stream_.write_all(ws_encode_client_frame(opcode, payload, mask), deadline);
}

std::optional<std::string> WebSocketClient::send_text(std::string_view text, Deadline deadline) {
  // Tested here and not in send_frame, which must still let the answering close message through.
  if (close_received_) return std::string("Trying to work with closed connection");
  return send_frame(WsOpcode::text, text, deadline);
}

std::optional<std::string> WebSocketClient::send_close(Deadline deadline) {
  if (closing()) return std::nullopt;
  return send_frame(WsOpcode::close, {}, deadline);
}

// Returns true only when new bytes reached the receiver. A peer that shuts the socket without a
// close message counts as a failure, not as an orderly end.
bool WebSocketClient::read_more(Deadline deadline, ReadResult& failure) {
  char chunk[64 * 1024];
  auto r = stream_.read_some(chunk, sizeof chunk, deadline);
  using S = platform::TcpStream::ReadStatus;
  if (r.status == S::data) {
    receiver_.feed(std::string_view(chunk, r.size));
    return true;
  }
  if (r.status == S::timed_out) {
    failure.status = ReadStatus::timed_out;
  } else {
    failure.status = ReadStatus::failed;
    failure.error = r.status == S::closed ? "Connection reset without closing handshake" : r.error;
  }
  return false;
}

WebSocketClient::ReadResult WebSocketClient::read_message(Deadline deadline) {
  ReadResult out;
  if (close_received_ || !stream_.is_open()) {
    out.error = "Trying to work with closed connection";
    return out;
  }
  using Kind = WsReceiver::Event::Kind;
  while (true) {
    // Every frame counts against the deadline: a flood of pings or pongs ends the wait too.
    if (platform::SteadyClock::now() >= deadline) {
      out.status = ReadStatus::timed_out;
      return out;
    }
    // Buffered bytes come before the socket: one read may bring several messages, and each call
    // returns one of them.
    WsReceiver::Event e = receiver_.next();
    switch (e.kind) {
      case Kind::need_more:
        if (!read_more(deadline, out)) return out;
        continue;
      case Kind::ping:
        if (auto err = send_frame(WsOpcode::pong, e.data, deadline)) {
          out.error = *err;
          return out;
        }
        continue;
      case Kind::pong: continue;
      case Kind::error:
        // Fail the connection: a close message with the code, then the socket goes.
        if (!close_sent_) send_frame(WsOpcode::close, ws_close_payload(e.close_code), deadline);
        stream_.close();
        out.status = ReadStatus::failed;
        out.error = std::move(e.data);
        return out;
      case Kind::close:
        // From here on send_text and read_message refuse to work.
        close_received_ = true;
        // Answer the closing handshake, echoing the peer's code as RFC 6455 suggests.
        if (!close_sent_) send_frame(WsOpcode::close, e.close_code ? ws_close_payload(e.close_code) : std::string(), deadline);
        // The peer's close is delivered as a message; its data holds the reason text without the
        // code.
        out.status = ReadStatus::message;
        out.message = {Message::Kind::close, std::move(e.data)};
        return out;
      case Kind::text:
      case Kind::binary:
        out.status = ReadStatus::message;
        out.message = {e.kind == Kind::text ? Message::Kind::text : Message::Kind::binary, std::move(e.data)};
        return out;
    }
  }
}

}  // namespace vantorel::cdp
