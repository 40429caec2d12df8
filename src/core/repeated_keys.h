// Finds the keys of one JSON object that repeat an earlier key, in time that grows with the number
// of keys as n log n at most: the keys are sorted by their hash (ties by the keys themselves)
// instead of each being looked for among all earlier ones.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

// Every key that repeats an earlier one, as (place where the key first stands, place of the
// repeat), in the order of the repeats. Empty when all keys differ.
std::vector<std::pair<std::size_t, std::size_t>> repeated_keys(std::span<const std::string_view> keys);

}  // namespace vantorel
