// auth.json as the account reads it (sealed tokens opened with a master key made for the run).
// Values that read are written in the stored form, tokens sealed again, and read back the same.
#include <nlohmann/json.hpp>

#include "account/auth_file.h"
#include "fuzz_support.h"
#include "fuzz_support_files.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fuzz::exe_folder();  // the master key's home for the run
  AuthFileValues values = auth_values_from_text(fuzz::text_of(data, size));
  if (!values.token) return 0;
  std::string error;
  auto text = auth_file_text(*values.token, values.email.value_or(""), values.refresh_token.value_or(""), 1000, error);
  fuzz::require(text.has_value(), "read values cannot be written");
  AuthFileValues again = auth_values_from_text(*text);
  fuzz::require(again.token == values.token, "token reads back otherwise");
  fuzz::require(again.email == values.email.value_or(""), "e-mail reads back otherwise");
  fuzz::require(again.refresh_token == values.refresh_token.value_or(""), "refresh token reads back otherwise");
  fuzz::require(again.saved_at == Json(1000) && again.expires_at == Json(4300), "times read back otherwise");
  return 0;
}
