// The zip reader under the workbook readers. An archive packed from parts hands each part back
// byte for byte; any archive reads or fails without harm, within any inflation budget.
#include "fuzz_support.h"
#include "fuzz_support_zip.h"
#include "store/zip_archive.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint64_t budget = std::uint64_t{1} << (data[1] % 28);
  std::string_view rest = fuzz::text_of(data + 2, size - 2);
  if ((data[0] & 1) == 0) {
    // Any bytes: the names to read are the first line, separated by '|'.
    std::size_t line_end = rest.find('\n');
    std::string_view names = line_end == std::string_view::npos ? std::string_view() : rest.substr(0, line_end);
    store::ZipArchive zip(rest.substr(line_end == std::string_view::npos ? 0 : line_end + 1), budget);
    if (!zip.ok()) return 0;
    while (true) {
      std::size_t bar = names.find('|');
      std::string_view name = names.substr(0, bar);
      bool cut = false;
      auto got = (data[0] & 2) ? zip.read_prefix(name, &cut) : zip.read(name);
      fuzz::require(!got || got->size() <= budget, "an entry beyond the budget");
      fuzz::require(got.has_value() || !zip.error().empty(), "a failed read without its reason");
      if (bar == std::string_view::npos) break;
      names.remove_prefix(bar + 1);
    }
    return 0;
  }
  fuzz::ZipParts parts = fuzz::parts_of(rest);
  std::string archive = fuzz::zip_of(parts, (data[0] & 2) != 0);
  store::ZipArchive zip(archive, budget);
  fuzz::require(zip.ok(), "a well-formed archive does not open");
  std::uint64_t left = budget;
  for (const auto& [name, bytes] : parts) {
    bool first = true;
    for (const auto& [earlier, unused] : parts) {
      if (&earlier == &name) break;
      if (earlier == name) first = false;
    }
    if (!first) continue;  // a repeated name reads as its first entry
    auto got = zip.read(name);
    if (bytes.size() <= left) {
      fuzz::require(got.has_value() && *got == bytes, "an entry reads back otherwise");
      left -= bytes.size();
    } else {
      fuzz::require(!got.has_value(), "an entry beyond the budget was read");
    }
  }
  return 0;
}
