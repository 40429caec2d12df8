/*
 * Decodes, checks and transforms UTF-8 text held in byte strings. utf8_next is the shared step: it
 * reads one code point at an index and moves the index on, and the other functions loop over it
 * until the text ends. Ill-formed input doesn't stop them, since it decodes to U+FFFD. Where a
 * function returns a slice of its input, the original bytes are kept, whereas rebuilt text carries
 * the replacement characters.
 */
#include "text.h"

#include <locale.h>
#include <wctype.h>

namespace vantorel {
namespace {

// Length of a well-formed sequence starting at s[i], or 0 when it is not one.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = s.size() - i;
  auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  // C0 and C1 are left out as lead bytes because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    // E0 followed by less than A0 would be an overlong form of a code point below U+0800.
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
    // ED followed by more than 9F would encode a surrogate, U+D800 to U+DFFF.
    if (c == 0xED && b(i + 1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    // F4 followed by more than 8F would pass U+10FFFF, the last code point.
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Length of the longest start of a well-formed sequence at s[i] (at least 1), for a position
// where no whole sequence starts.
std::size_t broken_prefix(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 2;
  else if (c >= 0xE0 && c <= 0xEF) need = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4) need = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else return 1;
  std::size_t k = 1;
  // Only the second byte has a lead-dependent range. E2 82 before "A" gives 2, so both bytes share
  // one replacement; E0 80 gives 1, since 80 is below A0.
  if (i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi) {
    ++k;
    while (k < need && i + k < s.size() && (b(i + k) & 0xC0) == 0x80) ++k;
  }
  return k;
}

}  // namespace

bool utf8_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_sequence(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

// Needs i < s.size(). It moves i forward by at least one byte even on ill-formed input, which is
// what lets the callers' loops end.
char32_t utf8_next(std::string_view s, std::size_t& i) {
  std::size_t n = valid_sequence(s, i);
  if (!n) {
    // One replacement for each maximal prefix of a well-formed sequence.
    i += broken_prefix(s, i);
    return 0xFFFD;
  }
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  char32_t c;
  switch (n) {
    case 1: c = b(i); break;
    case 2: c = ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F); break;
    // For E2 82 AC the parts are 0x2000, 0x80 and 0x2C, which make U+20AC.
    case 3: c = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); break;
    default:
      c = ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
  i += n;
  return c;
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_lossy(std::string_view s) {
  if (utf8_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) utf8_append(out, utf8_next(s, i));
  return out;
}

bool is_unicode_ws(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_unicode_ws(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    if (!is_unicode_ws(utf8_next(s, i))) {
      begin = at;
      break;
    }
    // When everything is white space, begin reaches s.size() and the result is empty.
    begin = i;
  }
  for (std::size_t i = begin; i < s.size();) {
    // end moves past each non-blank character, so inner white space stays and only the trailing
    // run is dropped.
    if (!is_unicode_ws(utf8_next(s, i))) end = i;
  }
  if (end < begin) end = begin;
  return std::string(s.substr(begin, end - begin));
}

std::size_t utf8_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) utf8_next(s, i);
  return n;
}

// Cuts between decoded characters, never inside a well-formed sequence; a text shorter than n
// comes back whole.
std::string utf8_first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) utf8_next(s, i);
  return std::string(s.substr(0, i));
}

std::string utf8_to_lower(std::string_view s) {
  // The C.UTF-8 locale carries the Unicode case tables whatever locale the program runs in.
  static const locale_t utf8_ctype = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = utf8_next(s, i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else if (c == 0x130) {  // the one letter whose lower case is two characters
      out += "i\u0307";
    } else {
      // Without the locale, characters beyond ASCII stay as they are. The result can differ in
      // byte length from the input.
      utf8_append(out, utf8_ctype ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8_ctype)) : c);
    }
  }
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A percent sign without two hex digits after it is kept literally, so "%4" and "%zz" come through
// unchanged.
std::string percent_decode(std::string_view encoded, bool plus_is_space) {
  std::string bytes;
  bytes.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+' && plus_is_space) {
      bytes += ' ';
    } else if (c == '%' && i + 2 < encoded.size() && hex_digit(encoded[i + 1]) >= 0 && hex_digit(encoded[i + 2]) >= 0) {
      // "%C3" gives 12 * 16 + 3 = 195, a single byte and not yet a character.
      bytes += static_cast<char>(hex_digit(encoded[i + 1]) * 16 + hex_digit(encoded[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Checked only after all bytes are joined, because one character may span several escapes:
  // "%C3%A9" is U+00E9.
  return utf8_lossy(bytes);
}

}  // namespace vantorel
