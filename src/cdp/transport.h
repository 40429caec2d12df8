// The seam between a page session and its connection: send a text message, receive the next
// one, close. The WebSocket transport serves the program; tests script a fake one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/tcp.h"

namespace vantorel::cdp {

using platform::Deadline;

class CdpTransport {
 public:
  virtual ~CdpTransport() = default;

  // Sends one text message before the deadline. Returns the error text on failure.
  virtual std::optional<std::string> send_text(const std::string& text, Deadline deadline) = 0;

  struct Incoming {
    enum class Kind { text, closed, timed_out, failed } kind = Kind::failed;
    std::string data;  // the message for text, the error text for failed
  };
  // The next message, waiting until the deadline. A binary message comes as text (invalid UTF-8
  // replaced); pings and pongs never reach the caller.
  virtual Incoming receive(Deadline deadline) = 0;

  // Begins the closing handshake (a close message without a code) unless it has begun, and lets
  // the connection go. Failures are ignored.
  virtual void close() = 0;
};

// Opens the page's DevTools WebSocket. Returns the client's error text on failure.
std::unique_ptr<CdpTransport> open_websocket_transport(const std::string& url, Deadline deadline, std::string* error);

}  // namespace vantorel::cdp
