// notify.prefs.json as the notice centre loads it at start; the preferences it takes are written
// back and load as the same preferences again.
#include "fuzz_support.h"
#include "fuzz_support_files.h"
#include "notify_center/notify_center.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzz::exe_folder() / "notify.prefs.json";
  fuzz::write_bytes(file, fuzz::text_of(data, size));
  Prefs loaded = load_notify_center()->prefs;
  std::string text = prefs_file_text(loaded);
  write_notify_prefs(loaded);
  fuzz::require(prefs_file_text(load_notify_center()->prefs) == text, "written preferences load differently");
  return 0;
}
