// What libfreexl does not hand over of an xls sheet, read from the BIFF records themselves: the
// booleans and error codes (freexl gives both as integers) and the numbers behind date and time
// cells (freexl gives them as texts rounded to the second).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sheet_cells.h"

namespace vantorel::store {

struct BiffCells {
  // Boolean and error cells by (row << 16 | column).
  std::unordered_map<std::uint64_t, Cell> typed;
  // The number stored in each numeric cell, by the same key.
  std::unordered_map<std::uint64_t, double> numbers;
};

inline std::uint64_t biff_key(std::uint32_t row, std::uint32_t col) { return (std::uint64_t{row} << 16) | col; }

// The cells of the workbook's first worksheet, from the bytes of an xls file (a compound document
// holding a BIFF8 "Workbook" stream); nothing when the file cannot be read so.
std::optional<BiffCells> read_biff_cells(std::string_view file);

}  // namespace vantorel::store
