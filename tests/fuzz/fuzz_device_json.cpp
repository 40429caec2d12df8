// device.json as the device record is loaded: a file that reads is written back in its stored
// form and reads as the same record again.
#include "device/device_info.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_round_trip(fuzz::text_of(data, size), device::device_info_from_text, device::device_file_text);
  return 0;
}
