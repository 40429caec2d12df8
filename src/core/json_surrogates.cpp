/*
 * Steps through the text from one backslash to the next, passing each escape whole, so the scan
 * always stands at the start of an escape. Replacements are as long as what they replace, which
 * keeps the scan position valid.
 */
#include "json_surrogates.h"

namespace vantorel {
namespace {

// The code unit of a "\uXXXX" escape starting at text[i] (the backslash), or -1.
long escaped_unit(std::string_view text, std::size_t i) {
  // The length test comes first, so looking for a partner after a high surrogate that ends the
  // text reads nothing past the end.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    const int d = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool high_surrogate(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

bool mend_lone_surrogate_escapes(std::string& text) {
  bool mended = false;
  std::size_t i = text.find('\\');
  while (i != std::string::npos && i + 1 < text.size()) {
    const long unit = escaped_unit(text, i);
    std::size_t length = 6;
    if (unit < 0) {
      length = 2;  // another escape, passed whole so that "\\u..." is not taken for one
    } else if (high_surrogate(unit) && low_surrogate(escaped_unit(text, i + 6))) {
      // Both halves are passed together; otherwise the low one would be met alone next and
      // replaced.
      length = 12;
    } else if (high_surrogate(unit) || low_surrogate(unit)) {
      text.replace(i, 6, "\\ufffd");
      mended = true;
    }
    i = text.find('\\', i + length);
  }
  return mended;
}

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out(text);
  mend_lone_surrogate_escapes(out);
  return out;
}

}  // namespace vantorel
