// projects.json as load_projects reads it; a file that reads is written back in its stored form
// and reads as the same projects again.
#include "fuzz_support.h"
#include "store/project.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = store::projects_file_from_json(fuzz::text_of(data, size));
  if (!file) return 0;
  std::string pretty = store::projects_file_to_pretty(*file);
  auto again = store::projects_file_from_json(pretty);
  fuzz::require(again.has_value(), "stored form does not read back");
  fuzz::require(store::projects_file_to_pretty(*again) == pretty, "stored form reads as other projects");
  return 0;
}
