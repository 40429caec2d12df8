// The result channel of the embedded page: the scripts that put a page value into the fragment of
// the page's own address behind "#LXRRET?", and the decoding of that address on the native side.
// Pure text functions; the slot (embed_slot.h) does the calls.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::embed {

inline constexpr std::string_view kResultMarker = "#LXRRET?";
inline constexpr const char* kDefaultResultVariable = "__RET__";

// True for a plain JavaScript identifier (ASCII letters, digits, "_" and "$", not starting with a
// digit): the only names that go into the scripts below.
bool is_script_identifier(std::string_view name);

// The caller's script as the body of a function whose return value ends up, as JSON text, in the
// page's global `result_variable` ("ERR:" + the error's text when it throws).
std::string wrap_for_result(const std::string& script, const std::string& result_variable);

// Puts the text of the page's global `variable` ("" when undefined) into the address's fragment
// behind the marker, percent-encoded, without loading anything. It first removes the fragment, so
// a value that cannot be written leaves no marker (and never the previous value).
std::string read_script(const std::string& variable);

// Removes the address's fragment (a stale result with it) without loading anything.
std::string clear_fragment_script();

// The value behind the first marker in `address` ("" without a marker): "+" is a space, "%" with two
// hexadecimal digits is that byte, anything else stays; invalid UTF-8 becomes U+FFFD.
std::string decode_result(std::string_view address);

}  // namespace vantorel::embed
