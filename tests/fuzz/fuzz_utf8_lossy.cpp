// Lossy UTF-8 decoding: always valid UTF-8, valid input kept as it is, and a second pass changes
// nothing.
#include "core/text.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text_of(data, size);
  std::string out = utf8_lossy(in);
  fuzz::require(utf8_valid(out), "lossy decoding gave invalid UTF-8");
  if (utf8_valid(in)) fuzz::require(out == in, "valid text was changed");
  fuzz::require(utf8_lossy(out) == out, "a second pass changed the text");
  std::size_t i = 0;
  while (i < out.size()) (void)utf8_next(out, i);
  return 0;
}
