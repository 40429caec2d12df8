// job_queue.json as the job engine loads it: a file that reads is written back in its stored form
// and reads as the same state again, also once the interrupted jobs are settled.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "job_engine/engine_state.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = fuzz::check_round_trip(fuzz::text_of(data, size), jobs::engine_state_from_text, jobs::engine_state_file_text);
  if (!state) return 0;
  const std::size_t results = state->results.size();
  jobs::settle_interrupted_jobs(*state, "2026-12-18");
  fuzz::require(state->results.size() <= std::max(results, jobs::kMaxStoredResults), "more stored results than kept");
  fuzz::check_round_trip(jobs::engine_state_file_text(*state), jobs::engine_state_from_text, jobs::engine_state_file_text);
  return 0;
}
