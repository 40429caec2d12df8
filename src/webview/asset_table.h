// The built-in files of the front end (the pages of ui/), compiled into the program at build time
// by tools/embed_assets and stored Brotli-compressed; asset() hands out the original bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace vantorel {

struct AssetEntry {
  const char* path;  // "/" + the file's name under ui/
  const unsigned char* packed;
  std::size_t packed_size;
  std::size_t size;  // of the original bytes
};

// Every entry of the table (generated source).
std::span<const AssetEntry> asset_entries();

// The original bytes of the file at `path` (e.g. "/index.html"), or nullopt when the table has no
// such path. Paths are compared exactly.
std::optional<std::string> asset(const std::string& path);

}  // namespace vantorel
