// One line of facts.jsonl; a line that reads is written back compact and reads the same again.
#include "fuzz_support.h"
#include "store/fact.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_round_trip(fuzz::text_of(data, size), [](std::string_view t) { return store::fact_from_json(t); },
                         [](const store::Fact& f) { return store::fact_to_json(f); });
  return 0;
}
