/*
 * Turns both texts into lists of numbers and compares them by position, so "2.0.10" ranks above
 * "2.0.9", which plain text order would reverse.
 */
#include "version_compare.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace vantorel {
namespace {

std::uint64_t read_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The whole part must be consumed: "0-beta" stops at the "-", and a number too large for 64 bits
  // sets ec, so both give 0.
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

std::vector<std::uint64_t> read_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    parts.push_back(read_part(text.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

bool is_newer_version(std::string_view latest, std::string_view current) {
  const std::vector<std::uint64_t> a = read_parts(latest), b = read_parts(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // Padding with 0 makes "2.1" and "2.1.0" equal.
    const std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace vantorel
