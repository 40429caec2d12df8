// What every workbook reader's result must satisfy, whatever the bytes.
#pragma once

#include <algorithm>

#include "core/text.h"
#include "fuzz_support.h"
#include "store/sheet_cells.h"
#include "store/workbook_readers.h"

namespace vantorel::fuzz {

// A failed read is held only to valid UTF-8 and a stated reason; kNoSheets alone may come without
// one, and the row and size limits are skipped.
inline void check_sheet(const store::SheetRead& read) {
  using Failure = store::SheetRead::Failure;
  require(utf8_valid(read.text) && utf8_valid(read.sheet_name) && utf8_valid(read.error), "sheet text is not UTF-8");
  if (read.failure != Failure::kNone) {
    require(!read.error.empty() || read.failure == Failure::kNoSheets, "a failure without its reason");
    return;
  }
  // Each row ends in a line feed, so counting them counts the rows: "a\nb\n" is two. Empty text
  // passes as no rows.
  require(read.text.empty() || read.text.back() == '\n', "sheet text without its last line feed");
  require(static_cast<std::size_t>(std::count(read.text.begin(), read.text.end(), '\n')) <= store::kMaxSheetRows,
          "more rows than the import takes");
  require(read.text.size() <= store::kMaxSheetText, "a sheet's text beyond its budget");
}

}  // namespace vantorel::fuzz
