// ods: a zip whose content.xml holds the sheets as OpenDocument tables.
#include <algorithm>
#include <charconv>
#include <vector>

#include "sheet_cells.h"
#include "workbook_readers.h"
#include "xml_events.h"
#include "zip_archive.h"

namespace vantorel::store {
namespace {

// Names are compared as namespace, '|' and local part, so the prefix a document picks for a
// namespace does not matter.
constexpr std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0|";
constexpr std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0|";
constexpr std::string_view kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0|";
constexpr std::string_view kCalcExtValueType =
    "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0|value-type";
// Rows beyond this do not exist in any spreadsheet program (columns: kMaxSheetColumns).
constexpr std::uint64_t kMaxRows = 1u << 20;

// The length test makes ns and local meet exactly; without it a longer name that starts with one
// and ends with the other would match too.
bool is(std::string_view name, std::string_view ns, std::string_view local) {
  return name.size() == ns.size() + local.size() && name.starts_with(ns) && name.ends_with(local);
}

std::string attr(const char** attrs, std::string_view ns, std::string_view local) {
  std::string full = std::string(ns) + std::string(local);
  return std::string(xml_attr(attrs, full).value_or(""));
}

// A missing, unreadable, overflowing or zero count becomes 1, so a row or cell takes up at least
// its own place. Only leading digits are read: "3x" gives 3.
std::uint64_t repeat_count(const char** attrs, std::string_view local) {
  std::string v = attr(attrs, kTableNs, local);
  std::uint64_t n = 1;
  if (v.empty() || std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc() || n == 0) return 1;
  return n;
}

// A cell of the current row and how many columns from col it repeats over.
struct PendingCell {
  std::uint32_t col;
  // Clipped before it is stored, so col + count never passes kMaxSheetColumns.
  std::uint32_t count;
  Cell cell;
};

}  // namespace

// Reads the first table in one pass, with three callbacks sharing the locals below. The start of a
// cell notes its type, value and repeat count, text events collect its paragraphs, and its end
// builds a Cell in row_cells. The end of the row then writes these cells to sheet, once per
// repeated row. Later tables are only counted.
SheetRead read_ods_sheet(std::string_view bytes) {
  ZipArchive zip(bytes, kMaxInflated);
  if (!zip.ok()) return sheet_open_failure(zip.error());
  bool cut = false;  // content too large to inflate whole is read as far as the budget goes
  auto content = zip.read_prefix("content.xml", &cut);
  if (!content) return sheet_open_failure(zip.error());

  SheetRead out;
  SheetText sheet;
  int tables_seen = 0;
  // While table_depth is -1, the handlers track only depth and the number of tables, so rows of
  // other sheets are ignored.
  int depth = 0, table_depth = -1;  // element depth of the first table while inside it
  std::uint64_t row = 0, col = 0, row_repeat = 1, cell_repeat = 1;
  std::vector<PendingCell> row_cells;
  bool in_cell = false;
  int annotation = 0, paragraphs = 0;
  std::string value_type, error_type, value, text;
  std::optional<std::string> failure;

  XmlEvents ev;
  ev.start = [&](std::string_view name, const char** attrs) {
    ++depth;
    if (is(name, kTableNs, "table")) {
      // Only the first table sets table_depth; a later one, or one nested in a cell, just raises
      // the count.
      if (++tables_seen == 1) {
        table_depth = depth;
        out.sheet_name = attr(attrs, kTableNs, "name");
      }
      return;
    }
    if (table_depth < 0) return;
    if (is(name, kTableNs, "table-row")) {
      row_repeat = repeat_count(attrs, "number-rows-repeated");
      col = 0;
      row_cells.clear();
    } else if (is(name, kTableNs, "table-cell") || is(name, kTableNs, "covered-table-cell")) {
      // Covered cells lie beneath a merged cell. They take up columns like the others, and
      // skipping them would shift the rest of the row to the left.
      in_cell = true;
      cell_repeat = repeat_count(attrs, "number-columns-repeated");
      value_type = attr(attrs, kOfficeNs, "value-type");
      error_type = std::string(xml_attr(attrs, kCalcExtValueType).value_or(""));
      // For other types value keeps what an earlier cell left there; the end handler does not read
      // it for those.
      if (value_type == "float" || value_type == "percentage" || value_type == "currency") value = attr(attrs, kOfficeNs, "value");
      else if (value_type == "date") value = attr(attrs, kOfficeNs, "date-value");
      else if (value_type == "time") value = attr(attrs, kOfficeNs, "time-value");
      else if (value_type == "boolean") value = attr(attrs, kOfficeNs, "boolean-value");
      text.clear();
      paragraphs = 0;
    } else if (in_cell && is(name, kOfficeNs, "annotation")) {
      // A note attached to a cell has paragraphs of its own; while the counter is above zero they
      // stay out of the cell's text.
      ++annotation;
    } else if (in_cell && !annotation) {
      if (is(name, kTextNs, "p")) {
        // The break goes between paragraphs, not before the first: "a" and "b" give "a\nb".
        if (paragraphs++) text += '\n';
      } else if (text.size() > kMaxSheetText) {
        // A cell's text beyond what the sheet can hold is left out.
      } else if (is(name, kTextNs, "s")) {
        std::string c = attr(attrs, kTextNs, "c");
        std::size_t n = 1;
        if (!c.empty()) std::from_chars(c.data(), c.data() + c.size(), n);
        // Without a count there is one space, with c="3" three. A count too large for size_t
        // leaves n at 1, and the cap bounds what a single element can add.
        text.append(std::min<std::size_t>(n, 1024), ' ');
      } else if (is(name, kTextNs, "tab")) {
        text += '\t';
      } else if (is(name, kTextNs, "line-break")) {
        text += '\n';
      }
    }
  };
  ev.end = [&](std::string_view name) {
    --depth;
    if (table_depth < 0) return;
    // depth has already been lowered, so depth + 1 is the level of the element now ending. A table
    // opened at depth 5 ends with depth at 4; a table nested in it ends deeper and does not close
    // the sheet.
    if (depth + 1 == table_depth && is(name, kTableNs, "table")) {
      table_depth = -1;
      return;
    }
    if (is(name, kOfficeNs, "annotation")) {
      --annotation;
    } else if (is(name, kTableNs, "table-cell") || is(name, kTableNs, "covered-table-cell")) {
      in_cell = false;
      Cell cell;
      // The error mark outranks the value type, and the cell is then made from its displayed text.
      if (error_type == "error") cell = Cell::error(text);
      else if (value_type == "float" || value_type == "percentage" || value_type == "currency") {
        double v = 0;
        // Only the first bad number is kept; parsing goes on and the sheet is refused afterwards.
        // A numeric cell without a value attribute fails too, since an empty string holds no
        // number.
        if (std::from_chars(value.data(), value.data() + value.size(), v).ec != std::errc() && !failure)
          failure = "invalid number " + value;
        cell = Cell::real(v);
      } else if (value_type == "date" || value_type == "time") cell = Cell::iso(value);
      else if (value_type == "boolean") cell = Cell::boolean(value == "true");
      else if (value_type == "string") cell = Cell::of_text(text);
      // Empty cells are not stored but still move col on. A cell at column 10 repeated 5 times
      // fills columns 10 to 14, and the next one starts at 15.
      if (cell.kind != Cell::Kind::kEmpty && col < kMaxSheetColumns)
        row_cells.push_back({static_cast<std::uint32_t>(col),
                             static_cast<std::uint32_t>(std::min<std::uint64_t>(cell_repeat, kMaxSheetColumns - col)),
                             std::move(cell)});
      col += cell_repeat;
    } else if (is(name, kTableNs, "table-row")) {
      if (!row_cells.empty()) {
        // A row whose cells all render empty is left out of the text: its first copy sets the
        // columns it uses, and further copies change nothing.
        const bool any_text = std::any_of(row_cells.begin(), row_cells.end(),
                                          [](const PendingCell& c) { return !render_cell(c.cell).empty(); });
        const std::uint64_t copies = any_text ? row_repeat : 1;
        for (std::uint64_t i = 0; i < copies && row + i < kMaxRows; ++i) {
          // The first copy is written in full even if the sheet fills up on the way; only copies
          // after it stop early.
          for (const PendingCell& c : row_cells)
            for (std::uint32_t k = 0; k < c.count && !(i > 0 && sheet.full()); ++k)
              sheet.add(static_cast<std::uint32_t>(row + i), c.col + k, c.cell);
          if (sheet.full()) break;  // later copies only repeat the same columns
        }
      }
      // Moves on by the full repeat count, even when nothing was written, so gaps are kept: an
      // empty row at 4 repeated 3 times puts the next one at 7.
      row += row_repeat;
    }
  };
  ev.text = [&](std::string_view t) {
    // Text before the first paragraph, such as indentation, is dropped. The limit is tested before
    // appending, so the last piece may carry the text past it.
    if (in_cell && !annotation && paragraphs > 0 && text.size() <= kMaxSheetText) text.append(t);
  };
  if (auto err = parse_xml(*content, ev, !cut)) return sheet_open_failure(*err);
  if (tables_seen == 0) {
    if (!cut) return no_sheets();
    out.failure = SheetRead::Failure::kSheet;  // the sheets may lie beyond the budget
    out.error = zip.beyond_budget_text();
    return out;
  }
  if (failure) {
    out.failure = SheetRead::Failure::kSheet;
    out.error = *failure;
    return out;
  }
  finish_sheet(out, sheet, cut ? std::optional<std::string>(zip.beyond_budget_text()) : std::nullopt);
  return out;
}

}  // namespace vantorel::store
