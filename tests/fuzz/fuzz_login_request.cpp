// What a connection to the login-sync listener sends, as the listener reads the beacon out of it.
// The decoded values are UTF-8; a query found whole in the bytes read so far stays the same when
// the rest arrives.
#include "account/login_request.h"
#include "core/text.h"
#include "fuzz_support.h"

using namespace vantorel;

namespace {

void check(const LoginBeacon& b) {
  fuzz::require(utf8_valid(b.key) && utf8_valid(b.token) && utf8_valid(b.email), "a beacon value is not UTF-8");
  fuzz::require(b.found || (b.key.empty() && b.token.empty() && b.email.empty()), "values without a query");
}

bool same(const LoginBeacon& a, const LoginBeacon& b) {
  return a.found == b.found && a.key == b.key && a.token == b.token && a.email == b.email;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose where the bytes that had come before the sender stopped end.
  std::string_view received = fuzz::text_of(data + 2, size - 2);
  std::string_view early = received.substr(0, (data[0] | data[1] << 8) % (received.size() + 1));
  LoginBeacon partial = parse_login_request(early, false);
  LoginBeacon whole = parse_login_request(received, true);
  check(partial);
  check(whole);
  if (partial.found) fuzz::require(same(partial, whole), "a whole query changed when more bytes came");
  if (parse_login_request(received, false).found) fuzz::require(same(parse_login_request(received, false), whole), "complete or not, a whole query reads otherwise");
  std::string value = decode_query_value(received);
  fuzz::require(utf8_valid(value), "a decoded value is not UTF-8");
  if (received.find('%') == std::string_view::npos) fuzz::require(value == utf8_lossy(received), "decoding changed plain text");
  return 0;
}
