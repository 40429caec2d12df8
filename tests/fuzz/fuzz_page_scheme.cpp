// The lxrapp page scheme handler, given any request path.
#include "fuzz_support.h"
#include "webview/page_scheme.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = page_scheme_reply(std::string(fuzz::text_of(data, size)));
  fuzz::require(reply.status == 200, "a status other than 200");
  return 0;
}
