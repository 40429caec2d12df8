/*
 * Turns spreadsheet cells into the tab-separated text of a sheet. A reader feeds SheetText::add in
 * row order and then calls finish; add renders each cell into the open row, and close_row moves
 * that row to the finished ones. The row count and the size so far decide when further text is
 * left out, while the column range keeps growing.
 */
#include "sheet_cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/text.h"

namespace vantorel::store {

std::string shortest_decimal(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
  // The shortest digits that read back as v, then written out without an exponent.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out = "-";
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // 1500 arrives as 1.5e+03: digits "15", point 4, so two zeros follow. 0.00125 has digits "125"
  // and point -2, so two zeros go between "0." and the digits. 12.34 has point 2 and is split
  // after "12".
  int point = exponent + 1;  // digits before the decimal point
  // Returns without the sign, so negative zero is "0" as well.
  if (digits == "0") return "0";
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string render_number(double v) {
  // From 1 upwards doubles lie at least epsilon apart, so only exact whole numbers pass; below 1
  // the tolerance turns a tiny remainder such as 1e-17 into "0".
  if (std::isfinite(v) && std::fabs(v - std::trunc(v)) < std::numeric_limits<double>::epsilon()) {
    // 2^63 is the first double beyond the signed 64-bit range.
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) return std::to_string(static_cast<std::int64_t>(v));
    return shortest_decimal(std::trunc(v));
  }
  return shortest_decimal(v);
}

std::string render_cell(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::kEmpty: return "";
    case Cell::Kind::kInt: return std::to_string(c.int_value);
    case Cell::Kind::kFloat: return render_number(c.number);
    case Cell::Kind::kText: return trim_unicode_ws(utf8_valid(c.text) ? c.text : utf8_lossy(c.text));
    case Cell::Kind::kBool: return c.flag ? "true" : "false";
    case Cell::Kind::kDateTime: return shortest_decimal(c.number);
    case Cell::Kind::kIsoText:
    case Cell::Kind::kError: return c.text;
  }
  return "";
}

std::string_view error_code_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#DATA!";
  }
  return "";
}

double rk_number(std::uint32_t rk) {
  double v;
  // Bit 1 marks a signed 30-bit integer, otherwise the upper 30 bits are the top of a double; bit
  // 0 asks for division by 100. 4939 is 1234 * 4 + 3, so it reads as 1234 / 100 = 12.34.
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 1) ? v / 100 : v;
}

void SheetText::add(std::uint32_t row, std::uint32_t col, const Cell& cell) {
  if (cell.kind == Cell::Kind::kEmpty || col >= kMaxSheetColumns) return;
  if (row_open_ && row != row_) close_row();
  row_open_ = true;
  row_ = row;
  any_ = true;
  // Widened even when the sheet is full, since finish pads every row to the same first and last
  // column.
  min_col_ = std::min(min_col_, col);
  max_col_ = std::max(max_col_, col);
  if (full()) return;
  std::string text = render_cell(cell);
  if (!text.empty()) current_has_text_ = true;
  size_ += text.size() + kSheetCellSize;
  current_.cells.emplace_back(col, std::move(text));
}

void SheetText::close_row() {
  // A row whose cells all render empty is dropped, though its columns still count. So is the row
  // that crosses the size limit, which finish then reports as no text.
  if (current_has_text_ && !full()) rows_.push_back(std::move(current_));
  current_ = Row{};
  current_has_text_ = false;
  row_open_ = false;
}

std::optional<std::string> SheetText::finish() {
  close_row();
  if (size_ > kMaxSheetText && !rows_complete()) return std::nullopt;
  std::string out;
  if (!any_) return out;
  for (Row& r : rows_) {
    // In column order; a cell given twice keeps its last value.
    std::stable_sort(r.cells.begin(), r.cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::uint32_t col = min_col_;  // the column that the text so far ends in
    for (std::size_t i = 0; i < r.cells.size(); ++i) {
      // The stable sort left equal columns in order of arrival, so skipping all but the last keeps
      // the newest.
      if (i + 1 < r.cells.size() && r.cells[i + 1].first == r.cells[i].first) continue;
      // With used columns 1 to 4 and cells "a" in 1 and "b" in 3, the line is a, two tabs, b, one
      // tab.
      out.append(r.cells[i].first - col, '\t');
      col = r.cells[i].first;
      out += r.cells[i].second;
    }
    out.append(max_col_ - col, '\t');
    out += '\n';
    if (out.size() > kMaxSheetText) return std::nullopt;
  }
  return out;
}

}  // namespace vantorel::store
