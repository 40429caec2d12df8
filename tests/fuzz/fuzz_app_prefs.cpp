// app.prefs.json as the close prompt reads the stored choice; a choice read is written in the
// program's form and reads the same.
#include "app/app_prefs.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto action = close_action_from_text(fuzz::text_of(data, size));
  fuzz::require(!action || *action == "tray" || *action == "exit", "a close action that is neither");
  if (action) fuzz::require(close_action_from_text(close_action_file_text(*action)) == action, "written choice reads otherwise");
  return 0;
}
