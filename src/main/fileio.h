// File reading and crash-safe writing shared by every subsystem.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The whole file, or nullopt when it cannot be read (error text in *error when given).
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error = nullptr);

// Writes the bytes to a temporary file in the same folder, flushes it to disk and renames it over
// the target, so a crash leaves either the old or the new file whole. Returns the system's error
// text on failure (the old file is then untouched). mode: permission bits of the new file.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             unsigned mode = 0644);

// Appends bytes to a file, first adding a line feed when the file is not empty and does not end
// with one (so a torn last line cannot swallow what is appended). Returns the error text on failure.
std::optional<std::string> append_with_line_guard(const std::filesystem::path& path, std::string_view bytes);

// The system's text for an errno value.
std::string system_error_text(int err);

}  // namespace vantorel
