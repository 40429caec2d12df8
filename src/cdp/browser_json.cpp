#include "browser_json.h"

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace vantorel::cdp {
namespace {

// The code unit of a "\uXXXX" escape starting at text[i] (the backslash), or -1.
long escape_unit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    char c = text[k];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool is_high(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    long unit = escape_unit(text, i);
    if (unit < 0) {  // another escape: copy it whole so that "\\u..." is not taken for an escape
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_high(unit) && is_low(escape_unit(text, i + 6))) {
      out.append(text.substr(i, 12));
      i += 12;
    } else if (is_high(unit) || is_low(unit)) {
      out.append("\\ufffd");
      i += 6;
    } else {
      out.append(text.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

std::optional<SortedJson> parse_browser_json(std::string_view text, std::string* error) {
  std::string valid;
  if (!utf8_valid(text)) {
    valid = utf8_lossy(text);
    text = valid;
  }
  try {
    return SortedJson::parse(text);
  } catch (const SortedJson::parse_error& first) {
    if (text.find("\\u") == std::string_view::npos) {
      if (error) *error = first.what();
      return std::nullopt;
    }
    try {
      return SortedJson::parse(replace_lone_surrogates(text));
    } catch (const SortedJson::parse_error&) {
      if (error) *error = first.what();
      return std::nullopt;
    }
  }
}

}  // namespace vantorel::cdp
