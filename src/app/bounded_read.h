// Reading the program's own small files without trusting what lies at their path: only regular
// files are read (a FIFO or a device never blocks or floods the caller), and never more than a cap.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vantorel {

// The whole file when it is a regular file of at most cap bytes; nullopt otherwise.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t cap);

// The last bytes of a regular file: all of it when it holds at most cap bytes, else its last cap
// bytes after the first line feed among them (so the text starts at a whole line). nullopt when it
// is no regular file or cannot be read.
std::optional<std::string> read_regular_file_tail(const std::filesystem::path& path, std::size_t cap);

}  // namespace vantorel
