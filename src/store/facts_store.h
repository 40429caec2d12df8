// facts.jsonl: appending imported facts and listing them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fact.h"

namespace vantorel::store {

inline constexpr std::size_t kFactsListLimit = 500;

// Appends the facts, one compact line each, after a line feed when the file ends without one.
// Creates the file even when there is nothing to append. The system's error text on failure.
std::optional<std::string> append_facts(const std::vector<Fact>& facts);

// Facts of the project (every project for ""), newest created_at first (ties in file order), at
// most limit. Missing files, unreadable lines and a read error give what could be read.
std::vector<Fact> load_facts(std::string_view project_id, std::size_t limit);

}  // namespace vantorel::store
