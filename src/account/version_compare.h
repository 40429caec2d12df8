// Comparing dot-separated version texts such as "2.0.1".
#pragma once

#include <string_view>

namespace vantorel {

// True when `latest` is a later version than `current`. Each text is split at "."; every part is
// read as an unsigned 64-bit decimal number (an optional leading "+"), a part that does not read
// as one ("", "beta", "0-beta", "v3") counts as 0, and a missing part counts as 0. The first
// unequal pair from the left decides.
bool is_newer_version(std::string_view latest, std::string_view current);

}  // namespace vantorel
