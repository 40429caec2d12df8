// One line of facts.jsonl; a line that reads is written back compact and reads the same again.
#include "fuzz_support.h"
#include "store/fact.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto fact = store::fact_from_json(fuzz::text_of(data, size));
  if (!fact) return 0;
  std::string compact = store::fact_to_json(*fact);
  auto again = store::fact_from_json(compact);
  fuzz::require(again.has_value(), "compact form does not read back");
  fuzz::require(store::fact_to_json(*again) == compact, "compact form reads as another fact");
  return 0;
}
