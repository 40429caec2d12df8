// Shared by the fuzz targets: splitting one input into the pieces a reader is fed, and the check
// that stops a run when an invariant breaks (libFuzzer keeps the input that did it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::fuzz {

// Aborts with the message: the fuzzer reports a crash and saves the input.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The input as text after its first byte, cut into pieces whose sizes that byte chooses (as the
// bytes of a socket arrive in reads of any size).
inline std::vector<std::string_view> pieces(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> out;
  if (size == 0) return out;
  std::uint32_t state = data[0] * 2654435761u + 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    state = state * 1103515245u + 12345u;
    std::size_t n = 1 + (state >> 16) % (data[0] % 64 + 1);
    out.push_back(rest.substr(0, n));
    rest.remove_prefix(std::min(n, rest.size()));
  }
  return out;
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The check of a stored file's reader: what it reads from `text` is written in the stored form,
// which reads back as the same thing. `read` gives an optional value, `write` its stored text.
// Returns the value read, if any.
template <class Read, class Write>
auto check_round_trip(std::string_view text, Read read, Write write) {
  auto value = read(text);
  if (value) {
    const std::string stored = write(*value);
    auto again = read(stored);
    require(again.has_value(), "stored form does not read back");
    require(write(*again) == stored, "stored form reads as something else");
  }
  return value;
}

}  // namespace vantorel::fuzz
