// Base64 of screenshots: the lenient decoder never fails, and encoding any bytes decodes back.
#include "cdp/base64.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text_of(data, size);
  std::string decoded = cdp::base64_decode_lenient(in);
  fuzz::require(decoded.size() <= in.size() * 3 / 4 + 3, "decoded more than the text holds");
  fuzz::require(cdp::base64_decode_lenient(cdp::base64_encode(in)) == in, "encoding does not decode back");
  return 0;
}
