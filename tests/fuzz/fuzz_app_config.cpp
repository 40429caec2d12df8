// app.config.json as setup reads the entry address from it.
#include "app/setup.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "fuzz_support_files.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto dir = fuzz::exe_folder();
  fuzz::write_bytes(dir / "app.config.json", fuzz::text_of(data, size));
  std::string address = entry_address(dir);
  fuzz::require(!address.empty() && address.back() != '\0', "empty entry address");
  return 0;
}
