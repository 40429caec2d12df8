// Digests of files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel {

// The SHA-256 digest of the file's bytes as 64 lower-case hexadecimal digits, or nullopt with the
// system's error text in *error when the file cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace vantorel
