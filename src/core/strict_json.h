// The program's one JSON file reader. Every file it reads (history.jsonl lines, projects.json,
// facts.jsonl lines, notify.prefs.json, app.config.json, app.prefs.json) goes through parse_text or
// parse_padded: one JSON value and nothing but JSON white space around it (a NUL byte or a
// byte-order mark makes the text unreadable), valid UTF-8, at most kMaxJsonDepth nested arrays and
// objects. history.jsonl reaches hundreds of MB, which is why this is simdjson and not the JSON
// library: the same reader, padded in place, serves its lines without a copy.
//
// The record rules shared by every stored record type (Record, Project, ProjectsFile, Fact): the
// object form with keys in any order, unknown keys ignored, no key twice; or the array form with
// the values in declared order, trailing ones left off. Integers must be whole JSON numbers within
// the signed 64-bit range; null is accepted only by the kinds that say so. The only header that
// includes simdjson: include it from .cpp files only.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "repeated_keys.h"

namespace vantorel {



enum class FieldKind {
  kText,      // JSON string
  kBool,      // true or false
  kInt,       // integer in the signed 64-bit range
  kOptInt,    // such an integer or null
  kTextList,  // array of strings
  kAny,       // any JSON value, null included
  kNested,    // checked by the visitor itself (an array of records, for instance)
};

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
  bool required;
};

// The calling thread's parser, reused from call to call, limited to kMaxJsonDepth.
simdjson::dom::parser& local_parser();

// Parses one value from a buffer that has simdjson::SIMDJSON_PADDING readable bytes after size.
// Returns false when the text is not exactly one JSON value (byte-order marks included).
bool parse_padded(simdjson::dom::parser& parser, const char* data, std::size_t size,
                  simdjson::dom::element& out);
// As parse_padded, but numbers that simdjson refuses are read as floating point from a copy of the
// text, left in *widened (empty when the text itself was read): an integer beyond 64 bits as the
// nearest double, a number beyond the double range (1e999) as the largest double with its sign.
// Fields of any JSON take their text from the original then (see raw_member_text).
bool parse_padded_wide(simdjson::dom::parser& parser, const char* data, std::size_t size,
                       simdjson::dom::element& out, std::string* widened);
// Whether the text holds such a number (an integer beyond 64 bits or a number beyond the double
// range) outside its strings.
bool holds_number_beyond_reach(std::string_view text);
// The compact text (white space outside strings removed) of a member of the top object of valid
// JSON text: by key for an object, by position for an array. nullopt when it is not there.
std::optional<std::string> raw_member_text(std::string_view text, std::string_view key, std::size_t position);
// The same for any text: copies it into a padded buffer first.
bool parse_text(simdjson::dom::parser& parser, std::string_view text, simdjson::dom::element& out);

// Checks value against the field table in either form and calls visit(index, element) for every
// field present, in the order met; visit returns false to make the value unreadable.
template <class Visit>
bool read_fields(simdjson::dom::element value, std::span<const FieldSpec> fields, Visit&& visit);

bool kind_matches(simdjson::dom::element e, FieldKind kind);
// The index of key in fields, trying hint first (keys usually arrive in declared order); -1 if none.
int find_field(std::span<const FieldSpec> fields, std::string_view key, std::size_t hint);

// Accessors for elements already checked by kind_matches.
inline std::string_view text_of(simdjson::dom::element e) { return std::string_view(e.get_string().value_unsafe()); }
inline bool bool_of(simdjson::dom::element e) { return e.get_bool().value_unsafe(); }
inline std::int64_t int_of(simdjson::dom::element e) { return e.get_int64().value_unsafe(); }
inline simdjson::dom::array array_of(simdjson::dom::element e) {
  simdjson::dom::array a;
  if (e.get_array().get(a)) return {};
  return a;
}
inline simdjson::dom::object object_of(simdjson::dom::element e) {
  simdjson::dom::object o;
  if (e.get_object().get(o)) return {};
  return o;
}
// A JSON value as its compact text (keys in their order; of two equal keys the last one wins).
std::string compact_text_of(simdjson::dom::element e);
// The value as a JSON value; of two equal keys in one object the first place and the last value
// count, and *repeated (when given) is set when some object inside holds a key twice.
Json json_of(simdjson::dom::element e, bool* repeated = nullptr);
// The same with every object's keys sorted.
SortedJson sorted_json_of(simdjson::dom::element e);

template <class Visit>
bool read_fields(simdjson::dom::element value, std::span<const FieldSpec> fields, Visit&& visit) {
  using simdjson::dom::element_type;
  std::uint64_t seen = 0;  // bit per known field
  static_assert(sizeof(seen) * 8 >= 32);
  if (value.type() == element_type::OBJECT) {
    std::size_t hint = 0;
    std::vector<std::string_view> unknown;  // ignored, but not twice
    for (auto field : object_of(value)) {
      int i = find_field(fields, field.key, hint);
      if (i < 0) {
        unknown.push_back(field.key);
        continue;
      }
      if (seen & (std::uint64_t{1} << i)) return false;
      seen |= std::uint64_t{1} << i;
      if (!kind_matches(field.value, fields[i].kind) || !visit(static_cast<std::size_t>(i), field.value))
        return false;
      hint = static_cast<std::size_t>(i) + 1;
    }
    if (!repeated_keys(unknown).empty()) return false;
  } else if (value.type() == element_type::ARRAY) {
    std::size_t i = 0;
    for (auto item : array_of(value)) {
      if (i >= fields.size()) return false;
      if (!kind_matches(item, fields[i].kind) || !visit(i, item)) return false;
      seen |= std::uint64_t{1} << i;
      ++i;
    }
  } else {
    return false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !(seen & (std::uint64_t{1} << i))) return false;
  return true;
}

}  // namespace vantorel
