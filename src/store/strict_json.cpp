/*
 * Parses JSON with simdjson and checks or converts the resulting elements. A caller picks a
 * parser, parses padded bytes or plain text with it, then matches keys and kinds against its field
 * table; values of free form become a Json or its compact text.
 */
#include "strict_json.h"

#include <nlohmann/json.hpp>

namespace vantorel::store {

using simdjson::dom::element;
using simdjson::dom::element_type;

// One parser per thread, as a parser cannot be shared while parsing. Its elements point into it,
// so the next parse with it invalidates those of the one before.
simdjson::dom::parser& local_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

bool parse_padded(simdjson::dom::parser& parser, const char* data, std::size_t size, element& out) {
  // simdjson would skip a byte-order mark; it is not JSON white space, so the text is unreadable.
  if (size >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
      static_cast<unsigned char>(data[2]) == 0xBF)
    return false;
  // The false stops simdjson from copying the input to add padding, so the caller must supply
  // SIMDJSON_PADDING readable bytes after size.
  return !parser.parse(reinterpret_cast<const std::uint8_t*>(data), size, false).get(out);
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
    // simdjson gives INT64 only to integers within the signed 64-bit range, so 5.0 and 2^63 do not
    // match.
    case FieldKind::kInt: return t == element_type::INT64;
    case FieldKind::kOptInt: return t == element_type::INT64 || t == element_type::NULL_VALUE;
    case FieldKind::kTextList:
      if (t != element_type::ARRAY) return false;
      // An empty array passes, and a single item that is no string fails the whole list.
      for (element item : array_of(e))
        if (item.type() != element_type::STRING) return false;
      return true;
    case FieldKind::kAny:
    case FieldKind::kNested: return true;
  }
  return false;
}

int find_field(std::span<const FieldSpec> fields, std::string_view key, std::size_t hint) {
  // When keys come in declared order the hint hits with one comparison; a wrong or too large hint
  // merely costs the scan.
  if (hint < fields.size() && fields[hint].key == key) return static_cast<int>(hint);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].key == key) return static_cast<int>(i);
  return -1;
}

Json json_of(element e) {
  switch (e.type()) {
    case element_type::NULL_VALUE: return Json(nullptr);
    case element_type::BOOL: return Json(bool_of(e));
    case element_type::INT64: return Json(int_of(e));
    case element_type::UINT64: return Json(e.get_uint64().value_unsafe());
    case element_type::DOUBLE: return Json(e.get_double().value_unsafe());
    case element_type::STRING: return Json(std::string(text_of(e)));
    case element_type::ARRAY: {
      Json out = Json::array();
      for (element item : array_of(e)) out.push_back(json_of(item));
      return out;
    }
    case element_type::OBJECT: {
      Json out = Json::object();
      // A key given twice keeps its last value.
      for (auto field : object_of(e)) out[std::string(field.key)] = json_of(field.value);
      return out;
    }
  }
  return Json(nullptr);
}

std::string compact_text_of(element e) {
  if (e.type() == element_type::NULL_VALUE) return "null";
  return json_of(e).dump();
}

}  // namespace vantorel::store
