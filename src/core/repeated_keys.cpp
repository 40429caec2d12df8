#include "repeated_keys.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace vantorel {

namespace {

// Up to this many keys comparing each with every other is cheaper than hashing.
constexpr std::size_t kFew = 16;

struct Entry {
  std::uint64_t hash;
  std::size_t place;
};

// The keys' places ordered by (hash, key, place). The entries are first spread by the top bits of
// their hash into groups of a few each (one counting pass, one moving pass), then each group is
// sorted on its own: a whole sort of a million keys took as long as reading them.
std::vector<Entry> sorted_by_hash(std::span<const std::string_view> keys) {
  const std::size_t n = keys.size();
  unsigned bits = 1;
  while (bits < 24 && (std::size_t{1} << bits) * kFew < n) ++bits;
  const unsigned shift = 64 - bits;
  std::vector<Entry> unsorted(n);
  std::vector<std::size_t> start((std::size_t{1} << bits) + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    unsorted[i] = {std::hash<std::string_view>{}(keys[i]), i};
    ++start[(unsorted[i].hash >> shift) + 1];
  }
  for (std::size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
  std::vector<Entry> sorted(n);
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (const Entry& e : unsorted) sorted[next[e.hash >> shift]++] = e;
  auto before = [&keys](const Entry& a, const Entry& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    if (int c = keys[a.place].compare(keys[b.place])) return c < 0;
    return a.place < b.place;
  };
  for (std::size_t g = 0; g + 1 < start.size(); ++g)
    std::sort(sorted.begin() + start[g], sorted.begin() + start[g + 1], before);
  return sorted;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> repeated_keys(std::span<const std::string_view> keys) {
  std::vector<std::pair<std::size_t, std::size_t>> repeats;
  if (keys.size() <= kFew) {
    for (std::size_t i = 1; i < keys.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (keys[j] == keys[i]) {
          repeats.emplace_back(j, i);
          break;
        }
    return repeats;
  }
  // Sorted by hash, equal keys end up side by side, the first one met first; keys that share a
  // hash are told apart by their text, so crafted collisions cost a comparison, not a scan.
  std::vector<Entry> entries = sorted_by_hash(keys);
  for (std::size_t i = 1, first = 0; i < entries.size(); ++i) {
    if (entries[i].hash == entries[first].hash && keys[entries[i].place] == keys[entries[first].place])
      repeats.emplace_back(entries[first].place, entries[i].place);
    else
      first = i;
  }
  std::sort(repeats.begin(), repeats.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return repeats;
}

}  // namespace vantorel
