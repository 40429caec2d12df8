// A message from the browser as the page session reads it.
#include <nlohmann/json.hpp>

#include "cdp/browser_json.h"
#include "core/text.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const std::string_view input = fuzz::text_of(data, size);
  auto value = cdp::parse_browser_json(input, &error);
  if (!value) return 0;
  // Read with simdjson or with the JSON library: where the library alone reads the text, the value
  // is the one it reads.
  auto library = nlohmann::json::parse(input.begin(), input.end(), nullptr, false);
  if (!library.is_discarded()) fuzz::require(*value == library, "the value differs from the JSON library's");
  std::string text = value->dump();
  fuzz::require(utf8_valid(text), "a read value holds invalid UTF-8");
  fuzz::require(cdp::parse_browser_json(text).has_value(), "a read value does not read again");
  return 0;
}
