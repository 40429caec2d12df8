/*
 * Turns JSON text into Json values and reads typed values out of them, reporting a wrong type or a
 * missing field by throwing JsonReadError. Text from files passes through read_value, argument
 * text through the JSON library's grammar; unreadable text gives nullopt instead of a throw.
 * RecordFields then walks one record, and its calls must follow the declared field order, since an
 * array is read by a running position and only an object by key.
 */
#include "json_read.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "strict_json.h"

namespace vantorel {

namespace {
std::optional<Json> read_value(std::string_view text, bool allow_repeated_keys) {
  simdjson::dom::element value;
  if (!parse_text(local_parser(), text, value)) return std::nullopt;
  // Repeats come to light while the tree is built, so strict reading refuses the text only after
  // the whole value has been converted.
  bool repeated = false;
  Json out = json_of(value, &repeated);
  if (repeated && !allow_repeated_keys) return std::nullopt;
  return out;
}
}  // namespace

std::optional<Json> parse_json_text(std::string_view text) { return read_value(text, true); }

std::optional<Json> parse_json_strict(std::string_view text) { return read_value(text, false); }

std::optional<Json> parse_json_arguments(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;  // skipped by the library, yet no white space
  return parse_json_as_library(text);
}

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

void throw_invalid_type(const Json& got, const std::string& expected) {
  throw JsonReadError{"invalid type: " + describe_json_value(got) + ", expected " + expected};
}

std::string read_json_string(const Json& v) {
  if (!v.is_string()) throw_invalid_type(v, "a string");
  return v.get<std::string>();
}

bool read_json_bool(const Json& v) {
  if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::uint32_t read_json_u32(const Json& v) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // This test must come first because is_number_integer() is also true for unsigned values:
  // 4294967295 is returned here, 4294967296 and -1 fall through to "invalid value", and 2.5 to
  // "invalid type".
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMax) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer())  // negative, or unsigned beyond 32 bits
    throw JsonReadError{"invalid value: " + describe_json_value(v) + ", expected u32"};
  throw_invalid_type(v, "u32");
}

std::vector<std::string> read_json_string_list(const Json& v) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  // One item of another type throws, so a caller never gets a partial list.
  for (const Json& item : v) out.push_back(read_json_string(item));
  return out;
}

RecordFields::RecordFields(const Json& value, std::string name, std::size_t field_count)
    : value_(value), name_(std::move(name)), field_count_(field_count) {
  if (value_.is_array()) {
    // A shorter array passes: its missing tail later reads as nullptr from next() or as an error
    // from next_required().
    if (value_.size() > field_count_)
      throw JsonReadError{"invalid length " + std::to_string(value_.size()) + ", expected fewer elements in array"};
  } else if (!value_.is_object()) {
    throw_invalid_type(value_, "struct " + name_);
  }
}

// The pointer leads into the caller's value, held here by reference, so that value must outlive
// both the walker and the result.
const Json* RecordFields::next(const char* key) {
  std::size_t position = index_++;
  if (value_.is_array()) return position < value_.size() ? &value_[position] : nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

const Json& RecordFields::next_required(const char* key) {
  // Taken before next() moves index_ on: when an array of two elements lacks a required third
  // field, the position is 2 and the error says "invalid length 2".
  std::size_t position = index_;
  const Json* v = next(key);
  if (v) return *v;
  if (value_.is_array())
    throw JsonReadError{"invalid length " + std::to_string(position) + ", expected struct " + name_ + " with " +
                        std::to_string(field_count_) + " elements"};
  throw JsonReadError{"missing field `" + std::string(key) + "`"};
}

}  // namespace vantorel
