// projects.json as load_projects reads it; a file that reads is written back in its stored form
// and reads as the same projects again.
#include "fuzz_support.h"
#include "store/project.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_round_trip(fuzz::text_of(data, size), store::projects_file_from_json, store::projects_file_to_pretty);
  return 0;
}
