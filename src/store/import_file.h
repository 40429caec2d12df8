// Turning an import file into text for the fact import: text files as UTF-8, the first sheet of a
// workbook as tab-separated lines, Word and PDF documents refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::store {

// Import files larger than this are not read.
inline constexpr std::uint64_t kMaxImportFile = 64ull << 20;

// The text after the last dot of the file name, lower-cased; empty without a dot, for a name
// whose only dot is its first character, and for an extension that is not UTF-8.
std::string import_extension(std::string_view path);

struct ImportText {
  bool ok = false;
  std::string text;  // when ok: the file's text; otherwise the error text
};

ImportText read_import_file(const std::string& path);

}  // namespace vantorel::store
