// Building script text that carries outside values into a page.
#pragma once

#include <string>
#include <string_view>

namespace vantorel {

// A double-quoted JavaScript string literal: backslash and double quote escaped, control and
// other non-printing characters written as \u{hex} escapes.
std::string js_string_literal(std::string_view text);
// Removes U+0000..U+001F and U+007F..U+009F, keeping everything else in order.
std::string strip_control_chars(std::string_view text);
// Escapes what would end or change a single-quoted JavaScript string (\ ' and line breaks).
std::string js_single_quoted_body(std::string_view text);

}  // namespace vantorel
