// The request runner: every HTTP request of the program's own goes through the curl command line
// found on the PATH. The runner adds its fixed options and a status marker to the caller's
// arguments, runs curl to its end and splits what curl wrote into the body and the HTTP status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace vantorel {

struct CurlReply {
  std::int32_t status = 0;  // 0 when no status could be read (also when no HTTP answer came)
  std::string body;         // UTF-8, invalid sequences replaced with U+FFFD
  int exit_code = 0;        // curl's exit code (-1 when it did not exit normally); 0 when the
                            // transfer completed, whatever the HTTP status
};

// Either the reply or the error text "调用 curl 失败: " followed by the system's text.
using CurlResult = std::variant<CurlReply, std::string>;

// Runs curl with "-s", "-S", "--max-time", "25", the status write-out and then `args`, in order,
// as separate arguments (no shell). `input` is written to curl's standard input, which is then
// closed (empty when nullopt). Standard output and standard error are both collected; the reply
// is read from standard output alone. curl's exit status and error messages are not examined.
CurlResult curl_request(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt);

// Splits curl's whole output at the last status marker (a line feed and "__CODE__"): the body is
// what comes before it, the status the text after it read as a decimal signed 32-bit integer
// (surrounding white space ignored; anything else reads as 0). Without a marker the body is the
// whole output and the status 0.
CurlReply split_curl_output(std::string_view output);

// The text of a curl configuration line setting `option` to `value` in double quotes, with the
// backslash, the quote and the control characters written as escapes curl's configuration syntax
// reads back; nullopt when the value holds a character that syntax cannot carry (a NUL byte).
std::optional<std::string> curl_config_line(std::string_view option, std::string_view value);

// A reply body read as one JSON value within the nesting limit of every reader; nullopt otherwise.
std::optional<Json> parse_reply_json(std::string_view body);

// True when the address begins with "http://" or "https://" exactly (lower case).
bool is_http_address(std::string_view address);

}  // namespace vantorel
