/*
 * Runs the curl program and turns its captured output into a body, an HTTP status and an exit
 * code. curl_request has curl print a marker and the status after the body, and split_curl_output
 * cuts the text there. The other functions help callers prepare a request or read its reply.
 */
#include "curl_runner.h"

#include <sys/wait.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "core/text.h"
#include "platform/run_captured.h"

namespace vantorel {
namespace {

// Must match the text given to -w in curl_request, or no status is found.
constexpr std::string_view kStatusMarker = "\n__CODE__";

// An optional sign, then decimal digits only, within the signed 32-bit range; else 0.
std::int32_t read_status(std::string_view text) {
  // from_chars takes a minus but no plus, so the plus is removed first; the second test stops
  // "+-5" from passing as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return 0;
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

CurlReply split_curl_output(std::string_view output) {
  std::string text = utf8_lossy(output);
  // Searching from the end finds curl's own marker even if the body contains the same text.
  // "ok\n__CODE__200" gives body "ok" and status 200.
  const std::size_t at = text.rfind(kStatusMarker);
  if (at == std::string::npos) return CurlReply{0, std::move(text)};
  CurlReply reply;
  reply.status = read_status(trim_unicode_ws(std::string_view(text).substr(at + kStatusMarker.size())));
  text.resize(at);
  reply.body = std::move(text);
  return reply;
}

CurlResult curl_request(const std::vector<std::string>& args, const std::optional<std::string>& input) {
  std::vector<std::string> full = {"-s", "-S", "--max-time", "25", "-w", "\n__CODE__%{http_code}"};
  full.insert(full.end(), args.begin(), args.end());
  std::string error;
  auto run = platform::run_captured("curl", full, input.value_or(std::string()), &error);
  if (!run) return std::string("调用 curl 失败: ") + error;
  CurlReply reply = split_curl_output(run->out);
  // A curl that ran but failed still yields a reply with its exit code; -1 means it did not exit
  // normally, for example through a signal.
  reply.exit_code = WIFEXITED(run->wait_status) ? WEXITSTATUS(run->wait_status) : -1;
  return reply;
}

std::optional<std::string> curl_config_line(std::string_view option, std::string_view value) {
  std::string line(option);
  line += " = \"";
  for (char c : value) {
    switch (c) {
      // A NUL rejects the whole value; the other cases keep it inside one quoted line, so a"b
      // becomes a\"b.
      case '\0': return std::nullopt;
      case '\\': line += "\\\\"; break;
      case '"': line += "\\\""; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      case '\v': line += "\\v"; break;
      default: line += c;
    }
  }
  line += "\"\n";
  return line;
}

std::optional<Json> parse_reply_json(std::string_view body) {
  return parse_json_text(body);
}

bool is_http_address(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

}  // namespace vantorel
