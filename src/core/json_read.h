// Strict reading of the program's stored records. The JSON library's own reader keeps the last of
// two duplicate keys and converts numbers silently; the record files must instead be rejected
// whole when a key is repeated or a value has the wrong type. A record may be stored as an object
// (read by key, unknown keys ignored) or as an array holding the values in declared order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace vantorel {

// Why a value could not be read as a record, in the words that argument errors show
// ("missing field `id`", "invalid type: integer `5`, expected a string").
struct JsonReadError {
  std::string reason;
};

// Both file readers below take one JSON value followed by nothing but white space, as the one
// file reader (strict_json.h) reads it: valid UTF-8, no byte-order mark, no NUL byte anywhere, at
// most kMaxJsonDepth levels deep, integers within 64 bits. nullopt for anything else.

// A repeated key keeps its last value (for files read as a plain value).
std::optional<Json> parse_json_text(std::string_view text);

// No object may repeat a key (for files read as a record type).
std::optional<Json> parse_json_strict(std::string_view text);

// Text as the JSON library reads it (a repeated key keeps its first place and its last value,
// integers beyond 64 bits become floating point, a leading byte-order mark is skipped), at most
// kMaxJsonDepth levels deep, the whole text seen (a NUL byte anywhere makes it unreadable), in time
// linear in its length. nullopt when it is no JSON value.
std::optional<Json> parse_json_as_library(std::string_view text);

// The argument text of a command call, read as above, where a byte-order mark also makes it
// unreadable.
std::optional<Json> parse_json_arguments(std::string_view text);

// How a wrong value is described in reasons: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& v);
[[noreturn]] void throw_invalid_type(const Json& got, const std::string& expected);

// Readers of single values; each throws JsonReadError.
std::string read_json_string(const Json& v);
bool read_json_bool(const Json& v);
std::uint32_t read_json_u32(const Json& v);
std::vector<std::string> read_json_string_list(const Json& v);

// Walks the fields of one record in declared order, from either stored form.
class RecordFields {
 public:
  // name: the record type ("Prefs"); field_count: how many fields it declares. Throws
  // JsonReadError when the value is neither an object nor an array, or the array is too long.
  RecordFields(const Json& value, std::string name, std::size_t field_count);

  // The next field's value, or nullptr when it is absent (the caller's default applies).
  const Json* next(const char* key);
  // The next field's value; absent is an error.
  const Json& next_required(const char* key);

 private:
  const Json& value_;
  std::string name_;
  std::size_t field_count_;
  std::size_t index_ = 0;
};

}  // namespace vantorel
