// The embedded page's address as the result channel decodes the value behind "#LXRRET?". Any
// address decodes to UTF-8, and a text the page's script writes there (encodeURIComponent of it)
// decodes to that same text.
#include "core/text.h"
#include "embed/result_channel.h"
#include "fuzz_support.h"

using namespace vantorel;

namespace {

// What the page's encodeURIComponent makes of a UTF-8 text.
std::string encode_uri_component(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view address = fuzz::text_of(data, size);
  fuzz::require(utf8_valid(embed::decode_result(address)), "a decoded result is not UTF-8");
  const std::string text = utf8_lossy(address);
  const std::string written = "https://chat.example/c/1?q=%E4#LXRRET?" + encode_uri_component(text);
  fuzz::require(embed::decode_result(written) == text, "a written result decodes otherwise");
  return 0;
}
