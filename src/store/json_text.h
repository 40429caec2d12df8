// Writing JSON text by hand, byte for byte as the JSON library writes it compactly: standard
// escapes, control characters as \u00xx, everything outside ASCII as itself in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::store {

// Appends text (valid UTF-8) as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vantorel::store
