// app.prefs.json as the close prompt reads the stored choice.
#include "app/app_prefs.h"
#include "fuzz_support.h"
#include "fuzz_support_files.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_bytes(fuzz::exe_folder() / "app.prefs.json", fuzz::text_of(data, size));
  auto action = read_close_action();
  fuzz::require(!action || *action == "tray" || *action == "exit", "a close action that is neither");
  return 0;
}
