// Reading entries of a zip archive held in memory (the container of xlsx, xlsb and ods), with a
// budget on the bytes inflated so that a small archive cannot unpack into gigabytes. Entry names
// are only compared, never used as paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::store {

class ZipArchive {
 public:
  // budget: the most bytes that all reads together may inflate.
  ZipArchive(std::string_view bytes, std::uint64_t budget);
  // Whether the central directory was read; error() says why not.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The description of an archive that inflates beyond the budget, given by read when an entry
  // goes beyond it.
  std::string beyond_budget_text() const;
  bool has(std::string_view name) const;
  // The entry's inflated bytes; nothing (with error() set) when it is missing, damaged or over
  // the budget.
  std::optional<std::string> read(std::string_view name);
  // Like read, but an entry that would go over the budget gives its first bytes, up to the
  // budget, with *cut set.
  std::optional<std::string> read_prefix(std::string_view name, bool* cut);

 private:
  struct Entry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0, local_offset = 0;
  };
  const Entry* find(std::string_view name) const;
  std::optional<std::string> inflate_entry(std::string_view name, bool* cut);
  std::string_view bytes_;
  std::uint64_t budget_;
  const std::uint64_t whole_budget_;
  std::vector<Entry> entries_;
  std::string error_;
};

}  // namespace vantorel::store
