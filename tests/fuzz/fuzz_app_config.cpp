// app.config.json as setup reads the entry address from it.
#include "app/setup.h"
#include "core/build_settings.h"
#include "core/text.h"
#include "fuzz_support.h"

using namespace vantorel;

// Feeds arbitrary bytes to the entry address reader and aborts when the address breaks its form or
// is not UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string address = entry_address_from_text(fuzz::text_of(data, size));
  // The prefix test runs first, so back() is not reached on an empty address.
  fuzz::require(address == settings::console_url() || (address.starts_with("http") && address.back() == '/'),
                "an entry address that is neither the console nor the file's");
  fuzz::require(utf8_valid(address), "an entry address that is not UTF-8");
  return 0;
}
