// The minimal HTTP/1.1 client for the browser's local /json endpoints on 127.0.0.1, and the
// liveness test built on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace vantorel::cdp {

// Collects one HTTP response as it arrives. The browser keeps the connection open after a reply
// despite "Connection: close", so the reader tells when the body announced by Content-Length is
// complete; without a valid length the caller reads until the peer closes.
class HttpResponseReader {
 public:
  // Most bytes of a response kept: a /json reply is a few KB. What comes beyond is dropped and
  // the reply counts as complete (a peer that never stops sending cannot grow the buffer).
  static constexpr std::size_t kMaxResponse = 1u << 20;

  void feed(std::string_view bytes);
  // True once the header block has ended and the body holds at least Content-Length bytes, or
  // kMaxResponse bytes have arrived.
  bool complete() const;
  // Everything from the body's start (also bytes beyond the stated length); the whole response
  // when no header end was seen. Invalid UTF-8 is replaced.
  std::string result() const;

 private:
  void parse_header(std::size_t end);

  std::string buffer_;
  std::size_t searched_ = 0;  // where the search for the header's end resumes
  bool header_done_ = false;
  std::size_t body_start_ = 0;
  std::optional<std::uint64_t> content_length_;
};

// The value of a Content-Length header line after its name: optional blanks, an optional "+",
// decimal digits only, within 64 bits. nullopt for anything else.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// One request (method and path, no body) to 127.0.0.1 on the port. The whole request, from
// connect to the last read, ends by `limit` (by default the local HTTP timeout); a read that
// times out or fails ends the reading and what arrived is used. Connect and send failures
// return the system's text. The status line is not examined.
Result<std::string> http_local(std::uint16_t port, std::string_view method, std::string_view path,
                               std::optional<std::chrono::milliseconds> limit = std::nullopt);

// True when GET /json/version on the DevTools port of the settings answers with a body that
// contains "Browser". `limit` bounds the request as in http_local.
bool cdp_alive(std::optional<std::chrono::milliseconds> limit = std::nullopt);

enum class Liveness { alive, not_listening, not_a_browser };
// cdp_alive on any port, telling apart a port where nothing listens (connect or send failed).
Liveness devtools_liveness(std::uint16_t port, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The DevTools port of the settings (9333 unless VANTOREL_DEVTOOLS_PORT says otherwise).
std::uint16_t devtools_port();

}  // namespace vantorel::cdp
