/*
 * Speaks just enough HTTP/1.1 to ask a local DevTools port one question per connection. http_local
 * sends the request and feeds what it reads to an HttpResponseReader until complete() says stop or
 * the reading ends; the reader finds the header's end, takes the length from the header and hands
 * out the body. The liveness functions judge only that body, and one deadline covers the whole
 * exchange.
 */
#include "http_local.h"

#include <algorithm>

#include "limits.h"
#include "core/build_settings.h"
#include "core/text.h"
#include "platform/tcp.h"

namespace vantorel::cdp {

// Only one plus sign is dropped, so "++5" and a lone "+" give nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  std::string trimmed = trim_unicode_ws(utf8_lossy(value));
  std::string_view v = trimmed;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n cannot wrap: with n at 1844674407370955161 a next digit 5
    // still fits (the 64-bit maximum) and a 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

void HttpResponseReader::feed(std::string_view bytes) {
  // Keeps only what still fits: with kMaxResponse - 6 bytes held, a chunk of 8192 adds 6.
  buffer_.append(bytes.substr(0, kMaxResponse - std::min(kMaxResponse, buffer_.size())));
  if (header_done_ || buffer_.size() <= 3) return;
  // Only the new bytes (and the three before them) can complete the blank line.
  std::size_t end = buffer_.find("\r\n\r\n", searched_);
  if (end != std::string::npos) parse_header(end);
  else searched_ = buffer_.size() - 3;
}

void HttpResponseReader::parse_header(std::size_t end) {
  header_done_ = true;
  body_start_ = end + 4;
  // Offsets into head must not be used on buffer_: replacing invalid UTF-8 can change the length,
  // so body_start_ comes from the raw bytes.
  std::string head = utf8_lossy(std::string_view(buffer_).substr(0, end));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  static constexpr std::string_view kName = "content-length:";
  std::size_t pos = 0;
  bool seen = false;
  std::optional<std::uint64_t> length;
  while (pos <= head.size()) {
    std::size_t eol = head.find("\r\n", pos);
    // The last line has no line end of its own; pos then passes head.size() and ends the loop.
    if (eol == std::string::npos) eol = head.size();
    std::string_view line = std::string_view(head).substr(pos, eol - pos);
    if (line.substr(0, kName.size()) == kName) {
      seen = true;
      length = parse_content_length(line.substr(kName.size()));  // the last such line decides
    }
    pos = eol + 2;
  }
  content_length_ = seen ? length : std::nullopt;
}

bool HttpResponseReader::complete() const {
  if (buffer_.size() >= kMaxResponse) return true;
  // Without a usable length this stays false until the size cap, so http_local reads until the
  // peer closes or time runs out.
  return header_done_ && content_length_ && buffer_.size() - body_start_ >= *content_length_;
}

std::string HttpResponseReader::result() const {
  return utf8_lossy(header_done_ ? std::string_view(buffer_).substr(body_start_) : std::string_view(buffer_));
}

Result<std::string> http_local(std::uint16_t port, std::string_view method, std::string_view path,
                               std::optional<std::chrono::milliseconds> limit) {
  auto deadline = platform::SteadyClock::now() + limit.value_or(local_http_timeout());
  platform::TcpStream stream;
  if (auto err = stream.connect("127.0.0.1", port, deadline)) return Failure{*err};

  std::string request;
  request.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  request.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
  request.append("Accept: application/json\r\nConnection: close\r\n\r\n");
  if (auto err = stream.write_all(request, deadline)) return Failure{*err};

  HttpResponseReader reader;
  std::string chunk(kLocalHttpReadSize, '\0');
  while (!reader.complete()) {
    auto r = stream.read_some(chunk.data(), chunk.size(), deadline);
    if (r.status != platform::TcpStream::ReadStatus::data) break;  // closed, timed out or failed
    reader.feed(std::string_view(chunk.data(), r.size));
  }
  stream.close();
  return reader.result();
}

std::uint16_t devtools_port() { return static_cast<std::uint16_t>(settings::devtools_port()); }

Liveness devtools_liveness(std::uint16_t port, std::optional<std::chrono::milliseconds> limit) {
  auto body = http_local(port, "GET", "/json/version", limit);
  // A connection that was accepted but gave no bytes yields an empty body, hence not_a_browser and
  // not not_listening.
  if (!body) return Liveness::not_listening;
  return body.value().find("Browser") != std::string::npos ? Liveness::alive : Liveness::not_a_browser;
}

bool cdp_alive(std::optional<std::chrono::milliseconds> limit) {
  return devtools_liveness(devtools_port(), limit) == Liveness::alive;
}

}  // namespace vantorel::cdp
