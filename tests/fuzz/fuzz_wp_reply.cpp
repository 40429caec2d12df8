// A WordPress site's replies as the connection test and the publishing read curl's output. The
// first byte chooses the reply read and the post status sent. Every reply serialises (valid UTF-8)
// and states ok.
#include <nlohmann/json.hpp>

#include "account/curl_runner.h"
#include "account/wordpress.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  CurlReply reply = split_curl_output(fuzz::text_of(data + 1, size - 1));
  static const char* const kStatuses[] = {"draft", "publish", "pending", "private"};
  Json out = (data[0] & 1) ? wp_publish_reply(reply, kStatuses[(data[0] >> 1) % 4]) : wp_test_reply(reply);
  (void)out.dump();  // throws on text that is not UTF-8
  fuzz::require(out.contains("ok") && out["ok"].is_boolean(), "reply without ok");
  if (!out["ok"].get<bool>())
    fuzz::require(out.contains("error") && out["error"].is_string(), "failure without its text");
  return 0;
}
