// A reply on the DevTools port as the local HTTP client reads it, arriving in reads of any size.
#include "cdp/http_local.h"
#include "core/text.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cdp::HttpResponseReader reader;
  for (std::string_view piece : fuzz::pieces(data, size)) {
    if (reader.complete()) break;
    reader.feed(piece);
  }
  std::string result = reader.result();
  fuzz::require(utf8_valid(result), "reply text is not UTF-8");
  fuzz::require(result.size() <= 3 * cdp::HttpResponseReader::kMaxResponse, "reply beyond the cap");
  (void)cdp::parse_content_length(fuzz::text_of(data, size));
  return 0;
}
