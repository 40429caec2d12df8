#include "json_read.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace vantorel {

namespace {
// The library would skip a byte-order mark; it is not white space, so the text is no JSON value.
bool begins_with_bom(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }
}  // namespace

std::optional<Json> parse_json_text(std::string_view text) {
  if (begins_with_bom(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parse_json_strict(std::string_view text) {
  if (begins_with_bom(text)) return std::nullopt;
  // The parser reports each key as it reads it; one set of seen keys per open object.
  std::vector<std::unordered_set<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          repeated = true;
        break;
      default: break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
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
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMax) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer())  // negative, or unsigned beyond 32 bits
    throw JsonReadError{"invalid value: " + describe_json_value(v) + ", expected u32"};
  throw_invalid_type(v, "u32");
}

std::vector<std::string> read_json_string_list(const Json& v) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) out.push_back(read_json_string(item));
  return out;
}

RecordFields::RecordFields(const Json& value, std::string name, std::size_t field_count)
    : value_(value), name_(std::move(name)), field_count_(field_count) {
  if (value_.is_array()) {
    if (value_.size() > field_count_)
      throw JsonReadError{"invalid length " + std::to_string(value_.size()) + ", expected fewer elements in array"};
  } else if (!value_.is_object()) {
    throw_invalid_type(value_, "struct " + name_);
  }
}

const Json* RecordFields::next(const char* key) {
  std::size_t position = index_++;
  if (value_.is_array()) return position < value_.size() ? &value_[position] : nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

const Json& RecordFields::next_required(const char* key) {
  std::size_t position = index_;
  const Json* v = next(key);
  if (v) return *v;
  if (value_.is_array())
    throw JsonReadError{"invalid length " + std::to_string(position) + ", expected struct " + name_ + " with " +
                        std::to_string(field_count_) + " elements"};
  throw JsonReadError{"missing field `" + std::string(key) + "`"};
}

}  // namespace vantorel
