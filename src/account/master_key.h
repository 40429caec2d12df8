// The user's master key file behind the secret box (see secret_box.h for where it lives and what
// is checked). Internal to the account library and its tests.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace vantorel {

using MasterKey = std::array<unsigned char, 32>;

// Reads the master key at `path`, making it (and its 0700 folder) first when it does not exist.
// Returns the error text when the key cannot be made or the file is refused.
std::optional<std::string> load_master_key(const std::filesystem::path& path, MasterKey& key);

}  // namespace vantorel
