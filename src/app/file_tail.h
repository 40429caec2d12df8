// The end of a file that only grows (crash.log): its last lines without reading all of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vantorel {

// The last bytes of a regular file: all of it when it holds at most cap bytes, else its last cap
// bytes after the first line feed among them (so the text starts at a whole line). nullopt when it
// is no regular file or cannot be read; a FIFO or a device is never waited on.
std::optional<std::string> read_file_tail(const std::filesystem::path& path, std::size_t cap);

}  // namespace vantorel
