/*
 * Rewrites text one code point at a time for use in scripts. All three functions decode with
 * utf8_next and re-encode with utf8_append, so ill-formed bytes come out as U+FFFD.
 * js_string_literal adds its own quotes, while js_single_quoted_body leaves them to the caller.
 */
#include "script_text.h"

#include <cstdio>

#include "text.h"

namespace vantorel {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Characters that render as nothing or change the text's direction or layout.
bool is_non_printing(char32_t c) {
  return is_control(c) || c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF0 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF || (c >= 0xE000 && c <= 0xF8FF) ||
         (c >= 0xE0000 && c <= 0xE0FFF) || c >= 0xF0000;
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = utf8_next(text, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (is_non_printing(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      utf8_append(out, c);
    }
  }
  return out + "\"";
}

std::string strip_control_chars(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = utf8_next(text, i);
    if (!is_control(c)) utf8_append(out, c);
  }
  return out;
}

std::string js_single_quoted_body(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = utf8_next(text, i);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // JavaScript counts U+2028 and U+2029 as line terminators, and older engines end a string
      // literal there.
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default: utf8_append(out, c);
    }
  }
  return out;
}

}  // namespace vantorel
