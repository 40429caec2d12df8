// The first sheet of a workbook as text: one reader per workbook kind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sheet_cells.h"

namespace vantorel::store {

struct SheetRead {
  enum class Failure { kNone, kOpen, kNoSheets, kSheet };
  Failure failure = Failure::kNone;
  std::string error;  // the reader's description of the failure
  std::string sheet_name;
  std::string text;  // the first sheet rendered (SheetText)
};

// Bytes that all zip entries of one workbook may inflate to, together. A sheet beyond it is read
// as far as it goes; any other part beyond it fails the read.
inline constexpr std::uint64_t kMaxInflated = 128ull << 20;

SheetRead read_xlsx_sheet(std::string_view bytes);
SheetRead read_xlsb_sheet(std::string_view bytes);
SheetRead read_ods_sheet(std::string_view bytes);
// path: a name under which the file of these bytes can be opened.
SheetRead read_xls_sheet(const std::filesystem::path& path, std::string_view bytes);

SheetRead sheet_open_failure(std::string error);
SheetRead no_sheets();
// Puts the sheet's text into out, or the failure of a sheet that is not whole: its text beyond
// kMaxSheetText, or its part cut short by the inflation budget (cut: the budget's text) before
// every row the import takes was read.
void finish_sheet(SheetRead& out, SheetText& sheet, const std::optional<std::string>& cut);

}  // namespace vantorel::store
