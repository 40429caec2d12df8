// settings.json as the settings are loaded: a file that gives an object is written back in its
// stored form and reads as the same object again.
#include <nlohmann/json.hpp>

#include "app/settings_file.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto settings = fuzz::check_round_trip(fuzz::text_of(data, size), settings_from_text, settings_written_form);
  fuzz::require(!settings || settings->is_object(), "settings that are not an object");
  return 0;
}
