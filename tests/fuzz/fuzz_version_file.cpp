// The service's version file as the update check reads curl's output for it. The reply always
// serialises (valid UTF-8), and an "ok" reply keeps the digest it reports.
#include <nlohmann/json.hpp>

#include "account/curl_runner.h"
#include "account/updater.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UpdateDigest digest;
  Json reply = update_check_reply(split_curl_output(fuzz::text_of(data, size)), digest);
  (void)reply.dump();  // throws on text that is not UTF-8
  fuzz::require(reply.contains("ok") && reply["ok"].is_boolean(), "reply without ok");
  if (reply["ok"].get<bool>()) {
    fuzz::require(reply["sha256"].get<std::string>() == digest.sha256, "reported and kept digests differ");
    fuzz::require(!reply["latest"].get<std::string>().empty(), "ok without a version");
  } else {
    fuzz::require(reply.contains("error") && !reply["error"].get<std::string>().empty(), "failure without its text");
  }
  return 0;
}
