#include "wide_integers.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantorel::cdp {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The integer text[start, end) rewritten when it does not fit in 64 bits; true when it was.
bool rewrite_if_wide(std::string& text, std::size_t start, std::size_t end) {
  const char* first = text.data() + start;
  const char* last = text.data() + end;
  std::int64_t as_signed;
  std::uint64_t as_unsigned;
  if (*first == '-' ? std::from_chars(first, last, as_signed).ec == std::errc{}
                    : std::from_chars(first, last, as_unsigned).ec == std::errc{})
    return false;
  double value;
  if (std::from_chars(first, last, value).ec != std::errc{}) return false;  // beyond a double: left to fail
  char shortest[32];  // e.g. "-1.8446744073709552e+19"
  const auto written = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
  if (written.ec != std::errc{}) return false;
  // "-d.ddde+X" becomes "-dddde<X less the digits after the point>": the same double, no point.
  const std::string_view scientific(shortest, static_cast<std::size_t>(written.ptr - shortest));
  const std::size_t e = scientific.find('e');
  std::string replacement;
  for (char c : scientific.substr(0, e))
    if (c != '.') replacement.push_back(c);
  int exponent = 0;
  const std::size_t exponent_at = e + 1 + (scientific[e + 1] == '+' ? 1 : 0);
  std::from_chars(scientific.data() + exponent_at, scientific.data() + scientific.size(), exponent);
  const std::size_t point = scientific.find('.');
  if (point != std::string_view::npos) exponent -= static_cast<int>(e - point - 1);
  replacement += "e" + std::to_string(exponent);
  if (replacement.size() > end - start) return false;
  replacement.resize(end - start, ' ');
  text.replace(start, replacement.size(), replacement);
  return true;
}

// The position after the quote that closes the string whose text starts at `from` (the end of the
// text when none does). Quotes are searched with memchr: strings are most of a big message.
std::size_t string_end(const std::string& text, std::size_t from) {
  while (from < text.size()) {
    const void* quote = std::memchr(text.data() + from, '"', text.size() - from);
    if (!quote) return text.size();
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
    std::size_t backslashes = 0;
    while (at - backslashes > from && text[at - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at + 1;
    from = at + 1;
  }
  return text.size();
}

bool number_char(char c) { return digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

}  // namespace

bool rewrite_wide_integers(std::string& text) {
  bool rewritten = false;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i + 1);
    } else if (c == '-' || digit(c)) {
      const std::size_t start = i;
      if (c == '-') ++i;
      const std::size_t digits = i;
      while (i < n && digit(text[i])) ++i;
      const bool long_integer = i - digits >= 19 && text[digits] != '0' &&
                                !(i < n && (text[i] == '.' || text[i] == 'e' || text[i] == 'E'));
      if (long_integer) rewritten |= rewrite_if_wide(text, start, i);
      while (i < n && number_char(text[i])) ++i;  // the rest of a number with a fraction or an exponent
    } else {
      ++i;
    }
  }
  return rewritten;
}

}  // namespace vantorel::cdp
