// What curl writes to its standard output with the status write-out, as the request runner splits
// it into body and status. The body is UTF-8 and, with a status, is all that came before the
// marker; without a marker the whole output is the body.
#include <nlohmann/json.hpp>

#include "account/curl_runner.h"
#include "core/text.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view output = fuzz::text_of(data, size);
  CurlReply reply = split_curl_output(output);
  fuzz::require(utf8_valid(reply.body), "body is not UTF-8");
  std::string text = utf8_lossy(output);
  if (text.find("\n__CODE__") == std::string::npos) {
    fuzz::require(reply.body == text && reply.status == 0, "output without a marker read otherwise");
  } else {
    fuzz::require(text.starts_with(reply.body), "body is not what came before the marker");
    // The runner's own write-out put after any body reads back as that status.
    CurlReply again = split_curl_output(std::string(output) + "\n__CODE__" + std::to_string(reply.status));
    fuzz::require(again.status == reply.status && again.body == text, "a status after the body reads otherwise");
  }
  (void)parse_reply_json(reply.body);
  return 0;
}
