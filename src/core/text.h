// UTF-8 helpers shared by every subsystem.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel {

bool utf8_valid(std::string_view s);
// Replaces every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view s);
// Removes Unicode white space (White_Space property) from both ends of valid UTF-8.
std::string trim_unicode_ws(std::string_view s);
bool is_unicode_ws(char32_t c);
// Number of Unicode scalar values in valid UTF-8.
std::size_t utf8_count(std::string_view s);
// The first n scalar values of the text (all of it when it holds fewer).
std::string utf8_first_chars(std::string_view s, std::size_t n);
// Decodes one scalar value at s[i]; advances i. Returns U+FFFD for an invalid sequence.
char32_t utf8_next(std::string_view s, std::size_t& i);
void utf8_append(std::string& out, char32_t c);
// Lower case by the Unicode mappings (letters outside ASCII included: "İ" becomes "i" with a
// combining dot, the Kelvin sign "k"); text without case stays as it is. Invalid UTF-8 becomes U+FFFD.
std::string utf8_to_lower(std::string_view s);

// Decodes %XX escapes of a URL part into UTF-8 (invalid sequences become U+FFFD); a "%" without two
// hex digits stays as it is. With plus_is_space a "+" reads as a blank, as in form encoding.
std::string percent_decode(std::string_view encoded, bool plus_is_space);

}  // namespace vantorel
