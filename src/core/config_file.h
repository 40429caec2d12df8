// Reading the small JSON files kept beside the program (the job queue, the device record): only
// a regular file, only up to a size cap, only JSON within a nesting limit. A FIFO,
// a device or an oversized file reads as "not valid" instead of hanging or filling memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"


namespace vantorel {

inline constexpr std::size_t kJsonNestingLimit = kMaxJsonDepth;

// The file's bytes when it is a regular file (a symbolic link to one counts) of at most
// max_bytes; nullopt otherwise.
std::optional<std::string> read_regular_file_capped(const std::filesystem::path& path, std::size_t max_bytes);

// True when no array or object in the text nests deeper than `limit` (strings are skipped).
bool json_nesting_within(std::string_view text, std::size_t limit = kJsonNestingLimit);

}  // namespace vantorel
