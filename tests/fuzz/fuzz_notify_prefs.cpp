// notify.prefs.json as the notice centre loads it at start; the preferences it takes are written
// back and load as the same preferences again.
#include "fuzz_support.h"
#include "notify_center/notify_center.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Prefs loaded = prefs_from_file_text(fuzz::text_of(data, size)).value_or(Prefs{});
  roll_over_day(loaded, "2026-12-18");
  std::string text = prefs_file_text(loaded);
  auto again = prefs_from_file_text(text);
  fuzz::require(again.has_value() && prefs_file_text(*again) == text, "written preferences load differently");
  return 0;
}
