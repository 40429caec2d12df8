// The JSON type of command arguments and replies. Only the forward declaration lives here so that
// headers stay light; .cpp files that build or read values include <nlohmann/json.hpp>.
#pragma once
#include <cstddef>
#include <nlohmann/json_fwd.hpp>

namespace vantorel {
// The deepest nesting of arrays and objects that any JSON reader of the program takes; deeper
// input is unreadable, so no value is deep enough to exhaust the stack of code that walks it.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Keeps keys in the order they were added: record types reply in their declared key order.
using Json = nlohmann::ordered_json;
// Keeps keys sorted by bytes: objects assembled key by key reply in ascending key order.
using SortedJson = nlohmann::json;
}  // namespace vantorel
