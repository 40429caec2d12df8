// Fact: one brand fact extracted from imported text, one compact JSON object per line of facts.jsonl.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vantorel::store {

struct Fact {
  std::string id;
  std::string project_id;
  std::string kind;
  std::string title;
  std::string value;
  std::string source;
  std::int64_t created_at = 0;
};

std::optional<Fact> fact_from_json(std::string_view text);
Json fact_to_value(const Fact& fact);
std::string fact_to_json(const Fact& fact);  // compact, without a line break

}  // namespace vantorel::store
