// Spreadsheet cells as the workbook readers deliver them, and the tab-separated text a sheet
// becomes for the fact import.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::store {

struct Cell {
  enum class Kind { kEmpty, kInt, kFloat, kText, kBool, kDateTime, kIsoText, kError };
  Kind kind = Kind::kEmpty;
  std::int64_t int_value = 0;
  double number = 0;  // kFloat; kDateTime: the serial day count
  bool flag = false;  // kBool
  std::string text;   // kText, kIsoText (ISO date-time or duration as stored), kError (its code)

  static Cell integer(std::int64_t v) { return {Kind::kInt, v, 0, false, {}}; }
  static Cell real(double v) { return {Kind::kFloat, 0, v, false, {}}; }
  static Cell serial(double v) { return {Kind::kDateTime, 0, v, false, {}}; }
  static Cell boolean(bool v) { return {Kind::kBool, 0, 0, v, {}}; }
  static Cell of_text(std::string v) { return {Kind::kText, 0, 0, false, std::move(v)}; }
  static Cell iso(std::string v) { return {Kind::kIsoText, 0, 0, false, std::move(v)}; }
  static Cell error(std::string code) { return {Kind::kError, 0, 0, false, std::move(code)}; }
};

// The shortest decimal form that reads back as v, never in exponent notation.
std::string shortest_decimal(double v);
// A floating-point cell: whole values (within 2^-52) as integers, others in shortest form. Values
// beyond the 64-bit range keep their own value.
std::string render_number(double v);
std::string render_cell(const Cell& cell);

// The error code of a BIFF/XLSB error byte ("#DIV/0!" for 0x07); empty for an unknown byte.
std::string_view error_code_text(std::uint8_t code);

// The number of an RK value (the compact number form of BIFF and xlsb records).
double rk_number(std::uint32_t rk);

// The rows handed to the import, at most this many non-empty ones.
inline constexpr std::size_t kMaxSheetRows = 2000;
// Columns beyond the last one of any spreadsheet program (XFD) do not exist: cells there are left
// out, so that a damaged sheet cannot stretch every row over billions of empty columns.
inline constexpr std::uint32_t kMaxSheetColumns = 1u << 14;
// The size of the cells handed to the import (their text and kSheetCellSize more each), as much as
// a text file it reads: once the rows so far hold more, the sheet is full. Repeated cells of an ods
// sheet could otherwise multiply a small file into gigabytes of text or billions of cells.
inline constexpr std::size_t kMaxSheetText = 64u << 20;
inline constexpr std::size_t kSheetCellSize = 16;
// The reader's description of a sheet that goes beyond kMaxSheetText.
inline constexpr std::string_view kSheetBeyondBudget = "工作表的内容超过 64 MB，无法直接读取";

// Collects a sheet's used cells in row order and renders them: one line per row that has a
// non-empty cell, the cells from the sheet's first to its last used column joined by tabs.
class SheetText {
 public:
  // Cells must come row by row, top to bottom (row and column 0-based); empty cells may be left out.
  void add(std::uint32_t row, std::uint32_t col, const Cell& cell);
  // Whether further rows can no longer appear in the text (they may still widen the columns).
  bool full() const { return rows_.size() >= kMaxSheetRows || size_ > kMaxSheetText; }
  // A text cell for a text the sheet may hold many times over (a shared string): once the sheet
  // is full the text is left out, as the cell can then only widen the columns.
  Cell text_cell(std::string_view text) const { return Cell::of_text(full() ? std::string() : std::string(text)); }
  // Whether every row the import takes has been read (kMaxSheetRows of them).
  bool rows_complete() const { return rows_.size() >= kMaxSheetRows; }
  // The text: each row followed by a line feed. Nothing when it would not be whole within
  // kMaxSheetText: the cells went beyond it before every row the import takes was read, or the
  // rows as rendered (with the tabs between their cells) would.
  std::optional<std::string> finish();

 private:
  void close_row();
  struct Row {
    std::vector<std::pair<std::uint32_t, std::string>> cells;
  };
  bool any_ = false;
  std::uint32_t min_col_ = UINT32_MAX, max_col_ = 0;
  bool row_open_ = false;
  std::uint32_t row_ = 0;
  Row current_;
  bool current_has_text_ = false;
  std::size_t size_ = 0;  // of the cells in rows_ and current_, as kMaxSheetText counts it
  std::vector<Row> rows_;
};

}  // namespace vantorel::store
