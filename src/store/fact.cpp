/*
 * Turns facts into JSON objects and back. Reading goes through simdjson and the field table,
 * writing through the Json type, so the key names stand in two places and must be changed together
 * for written lines to read back.
 */
#include "fact.h"

#include <nlohmann/json.hpp>

#include "core/strict_json.h"

namespace vantorel::store {
namespace {

using K = FieldKind;

// An entry's position is the index that fact_from_json switches on; reordering means renumbering
// the cases.
const FieldSpec kFactFields[] = {
    {"id", K::kText, true},    {"project_id", K::kText, true}, {"kind", K::kText, true},
    {"title", K::kText, true}, {"value", K::kText, true},      {"source", K::kText, false},
    {"created_at", K::kInt, true},
};

}  // namespace

std::optional<Fact> fact_from_json(std::string_view text) {
  // The element refers to the parser's memory, so the texts are copied into f's own strings.
  simdjson::dom::element value;
  if (!parse_text(local_parser(), text, value)) return std::nullopt;
  Fact f;
  bool ok = read_fields(value, kFactFields, [&](std::size_t i, simdjson::dom::element e) {
    switch (i) {
      case 0: f.id = text_of(e); break;
      case 1: f.project_id = text_of(e); break;
      case 2: f.kind = text_of(e); break;
      case 3: f.title = text_of(e); break;
      case 4: f.value = text_of(e); break;
      case 5: f.source = text_of(e); break;
      case 6: f.created_at = int_of(e); break;
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return f;
}

Json fact_to_value(const Fact& f) {
  Json out = Json::object();
  out["id"] = f.id;
  out["project_id"] = f.project_id;
  out["kind"] = f.kind;
  out["title"] = f.title;
  out["value"] = f.value;
  out["source"] = f.source;
  out["created_at"] = f.created_at;
  return out;
}

std::string fact_to_json(const Fact& f) { return fact_to_value(f).dump(); }

}  // namespace vantorel::store
