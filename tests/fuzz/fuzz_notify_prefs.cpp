// notify.prefs.json as the notice centre loads it at start; preferences that read are rolled over
// to a new day, written back, and load as the same preferences again.
#include "fuzz_support.h"
#include "notify_center/notify_center.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto loaded = fuzz::check_round_trip(fuzz::text_of(data, size), prefs_from_file_text, prefs_file_text);
  if (!loaded) return 0;
  roll_over_day(*loaded, "2026-12-18");
  fuzz::check_round_trip(prefs_file_text(*loaded), prefs_from_file_text, prefs_file_text);
  return 0;
}
