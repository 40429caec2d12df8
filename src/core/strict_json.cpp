#include "strict_json.h"

#include <locale.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "json_object_builder.h"

namespace vantorel {

using simdjson::dom::element;
using simdjson::dom::element_type;

simdjson::dom::parser& local_parser() {
  thread_local simdjson::dom::parser parser = [] {
    simdjson::dom::parser p;
    if (p.allocate(1 << 12, kMaxJsonDepth)) std::abort();  // out of memory; later growth keeps this depth
    return p;
  }();
  return parser;
}

bool parse_padded(simdjson::dom::parser& parser, const char* data, std::size_t size, element& out) {
  // simdjson would skip a byte-order mark; it is not JSON white space, so the text is unreadable.
  if (size >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
      static_cast<unsigned char>(data[2]) == 0xBF)
    return false;
  // A NUL byte is never part of JSON text (inside a string it must be escaped): the whole input
  // counts, not the part before a NUL.
  if (std::memchr(data, 0, size)) return false;
  return !parser.parse(reinterpret_cast<const std::uint8_t*>(data), size, false).get(out);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the digits (no sign, no leading zero) name a magnitude beyond what simdjson reads:
// above 2^64 - 1 for a positive integer, above 2^63 for a negative one.
bool beyond_64_bits(std::string_view digits, bool negative) {
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// Whether the number text (valid JSON) is beyond the double range, which simdjson refuses (a
// number too small for a double reads as zero and is fine).
bool beyond_double(std::string_view number) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);  // JSON's decimal point
  std::string text(number);
  errno = 0;
  double v = ::strtod_l(text.c_str(), nullptr, c_locale);
  return errno == ERANGE && std::isinf(v);
}

// The text with every number outside strings that simdjson cannot read made readable: ".0" after
// an integer beyond 64 bits, the largest double (with the sign) for a number beyond the double
// range. nullopt when it has none.
std::optional<std::string> widen_big_integers(std::string_view t) {
  std::string out;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && !is_digit(c)) continue;
    std::size_t start = i + (c == '-' ? 1 : 0), end = start;
    while (end < t.size() && is_digit(t[end])) ++end;
    bool integer = end == t.size() || (t[end] != '.' && t[end] != 'e' && t[end] != 'E');
    std::size_t digits_end = end;
    // The rest of the number (fraction, exponent) holds no integer of its own.
    while (end < t.size() && (is_digit(t[end]) || t[end] == '.' || t[end] == 'e' || t[end] == 'E' ||
                              t[end] == '+' || t[end] == '-'))
      ++end;
    bool big = integer && digits_end > start && beyond_64_bits(t.substr(start, digits_end - start), c == '-');
    if ((big || !integer) && beyond_double(t.substr(i, end - i))) {
      out.append(t.substr(copied, i - copied));
      out += c == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308";
      copied = end;
    } else if (big) {
      out.append(t.substr(copied, digits_end - copied));
      out += ".0";
      copied = digits_end;
    }
    i = end - 1;
  }
  if (copied == 0) return std::nullopt;
  out.append(t.substr(copied));
  return out;
}

std::size_t skip_blanks(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// The end of the value of valid JSON text that starts at i.
std::size_t skip_value(std::string_view t, std::size_t i) {
  bool in_string = false;
  std::size_t depth = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // the end of the container a number or literal stands in
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      return i;
    }
  }
  return t.size();
}

std::string compact_raw(std::string_view raw) {
  std::string out(raw.size(), '\0');
  std::size_t n = 0;
  if (simdjson::minify(raw.data(), raw.size(), out.data(), n)) return std::string(raw);
  out.resize(n);
  return out;
}

}  // namespace

bool holds_number_beyond_reach(std::string_view text) { return widen_big_integers(text).has_value(); }

bool parse_padded_wide(simdjson::dom::parser& parser, const char* data, std::size_t size, element& out,
                       std::string* widened) {
  widened->clear();
  if (parse_padded(parser, data, size, out)) return true;
  auto wide = widen_big_integers(std::string_view(data, size));
  if (!wide) return false;
  *widened = std::move(*wide);
  std::size_t n = widened->size();
  widened->append(simdjson::SIMDJSON_PADDING, '\0');
  return parse_padded(parser, widened->data(), n, out);
}

std::optional<std::string> raw_member_text(std::string_view t, std::string_view key, std::size_t position) {
  std::size_t i = skip_blanks(t, 0);
  if (i >= t.size() || (t[i] != '{' && t[i] != '[')) return std::nullopt;
  const bool object = t[i] == '{';
  i = skip_blanks(t, i + 1);
  for (std::size_t index = 0; i < t.size() && t[i] != '}' && t[i] != ']'; ++index) {
    bool wanted = !object && index == position;
    if (object) {
      std::size_t key_end = skip_value(t, i);
      std::string_view written = t.substr(i + 1, key_end - i - 2);
      if (written.find('\\') == std::string_view::npos) {
        wanted = written == key;
      } else {  // an escaped key: compare what it says
        simdjson::dom::parser p;
        simdjson::dom::element e;
        wanted = parse_text(p, t.substr(i, key_end - i), e) && text_of(e) == key;
      }
      i = skip_blanks(t, key_end);
      i = skip_blanks(t, i + 1);  // past ':'
    }
    std::size_t end = skip_value(t, i);
    if (wanted) return compact_raw(t.substr(i, end - i));
    i = skip_blanks(t, end);
    if (i < t.size() && t[i] == ',') i = skip_blanks(t, i + 1);
  }
  return std::nullopt;
}

bool parse_text(simdjson::dom::parser& parser, std::string_view text, element& out) {
  thread_local std::string padded;
  padded.assign(text);
  padded.append(simdjson::SIMDJSON_PADDING, '\0');
  return parse_padded(parser, padded.data(), text.size(), out);
}

bool kind_matches(element e, FieldKind kind) {
  element_type t = e.type();
  switch (kind) {
    case FieldKind::kText: return t == element_type::STRING;
    case FieldKind::kBool: return t == element_type::BOOL;
    case FieldKind::kInt: return t == element_type::INT64;
    case FieldKind::kOptInt: return t == element_type::INT64 || t == element_type::NULL_VALUE;
    case FieldKind::kTextList:
      if (t != element_type::ARRAY) return false;
      for (element item : array_of(e))
        if (item.type() != element_type::STRING) return false;
      return true;
    case FieldKind::kAny:
    case FieldKind::kNested: return true;
  }
  return false;
}

int find_field(std::span<const FieldSpec> fields, std::string_view key, std::size_t hint) {
  if (hint < fields.size() && fields[hint].key == key) return static_cast<int>(hint);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].key == key) return static_cast<int>(i);
  return -1;
}

namespace {

// A JSON value of either JSON type (keys in their order, or sorted). Of two equal keys the first
// place and the last value count, as in the JSON library's own reader; *repeated (when given) is
// set when an object in declared order holds a key twice.
template <class J>
J json_value_of(element e, bool* repeated) {
  switch (e.type()) {
    case element_type::NULL_VALUE: return J(nullptr);
    case element_type::BOOL: return J(bool_of(e));
    case element_type::INT64: {
      // As the JSON library reads numbers: without a sign they are unsigned.
      std::int64_t v = int_of(e);
      return v >= 0 ? J(static_cast<std::uint64_t>(v)) : J(v);
    }
    case element_type::UINT64: return J(e.get_uint64().value_unsafe());
    case element_type::DOUBLE: return J(e.get_double().value_unsafe());
    case element_type::STRING: return J(std::string(text_of(e)));
    case element_type::ARRAY: {
      J out = J::array();
      for (element item : array_of(e)) out.push_back(json_value_of<J>(item, repeated));
      return out;
    }
    case element_type::OBJECT: {
      J out;
      if constexpr (std::is_same_v<J, Json>) {
        ObjectBuilder fields(out);
        simdjson::dom::object object = object_of(e);
        fields.reserve(object.size());
        for (auto field : object) {
          Json value = json_value_of<J>(field.value, repeated);
          fields.add(field.key) = std::move(value);
        }
        if (fields.finish() && repeated) *repeated = true;
      } else {  // the sorted object finds a key in logarithmic time by itself
        out = J::object();
        for (auto field : object_of(e)) out[std::string(field.key)] = json_value_of<J>(field.value, repeated);
      }
      return out;
    }
  }
  return J(nullptr);
}

}  // namespace

Json json_of(element e, bool* repeated) { return json_value_of<Json>(e, repeated); }
SortedJson sorted_json_of(element e) { return json_value_of<SortedJson>(e, nullptr); }

std::string compact_text_of(element e) {
  if (e.type() == element_type::NULL_VALUE) return "null";
  return json_of(e).dump();
}

}  // namespace vantorel
