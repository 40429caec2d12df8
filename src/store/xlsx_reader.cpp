// xlsx (and xlsm, xlam): a zip of SpreadsheetML parts.
#include <charconv>
#include <vector>

#include "sheet_cells.h"
#include "ooxml_parts.h"
#include "workbook_readers.h"
#include "xml_events.h"
#include "zip_archive.h"

namespace vantorel::store {
namespace {

struct SheetRef {
  std::string name, rel_id;
};

// Shared strings: the text of each <si>, its runs joined, phonetic runs left out.
std::optional<std::string> read_shared_strings(std::string_view xml, std::vector<std::string>& out) {
  // A counter rather than a flag, so text stays excluded until every open <rPh> has closed.
  int phonetic = 0;
  bool in_t = false;
  XmlEvents ev;
  ev.start = [&](std::string_view name, const char**) {
    std::string_view n = local_name(name);
    // The entry is added when <si> opens, so an item without text still takes its place and later
    // indexes stay right.
    if (n == "si") out.emplace_back();
    else if (n == "rPh") ++phonetic;
    else if (n == "t") in_t = true;
  };
  ev.end = [&](std::string_view name) {
    std::string_view n = local_name(name);
    if (n == "rPh") --phonetic;
    else if (n == "t") in_t = false;
  };
  ev.text = [&](std::string_view t) {
    // The parser may deliver one text in several pieces, and an item may have several runs, hence
    // the append.
    if (in_t && phonetic == 0 && !out.empty()) out.back().append(t);
  };
  return parse_xml(xml, ev);
}

// "BC12" -> column 54, row 11 (0-based); false when it is no cell reference.
bool parse_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
  std::size_t i = 0;
  // Letters count in base 26 with A as 1: "BC" is 2 * 26 + 3 = 55, less 1 gives column 54. The
  // limits on c and r are tested before each multiplication, so both still fit 32 bits when
  // narrowed.
  std::uint64_t c = 0, r = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && c < (1u << 24)) c = c * 26 + (ref[i++] - 'A' + 1);
  // Refuses a reference with no leading capital letters or with nothing after them. Lower-case
  // letters and "$" are therefore no reference either.
  if (i == 0 || i == ref.size()) return false;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9' || r > (1u << 24)) return false;
    r = r * 10 + (ref[i] - '0');
  }
  // Rows are numbered from 1 in the file; refusing 0 keeps r - 1 from wrapping.
  if (r == 0) return false;
  row = static_cast<std::uint32_t>(r - 1);
  col = static_cast<std::uint32_t>(c - 1);
  return true;
}

// from_chars ignores the locale, so the decimal sign is a point everywhere. Requiring the end to
// be reached refuses trailing characters, as in "1.5x", and an empty string fails too.
std::optional<double> parse_double(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Opening <c> clears the collected value and fixes the position, the text handler gathers the
// content, and closing </c> turns it into a Cell and adds it. The handlers share their state
// through the locals captured by reference.
std::optional<std::string> read_sheet(std::string_view xml, bool complete, const std::vector<std::string>& shared,
                                      SheetText& sheet) {
  std::uint32_t row = 0, col = 0;
  bool next_row_known = false;
  std::uint32_t next_row = 0;
  std::string type, value, inline_text;
  bool in_cell = false, in_v = false, in_is_t = false;
  int in_is = 0, phonetic = 0;
  std::optional<std::string> failure;
  XmlEvents ev;
  ev.start = [&](std::string_view name, const char** attrs) {
    std::string_view n = local_name(name);
    if (n == "row") {
      std::uint32_t r = 0;
      auto ra = xml_attr(attrs, "r");
      // A row without a usable number follows the previous <row>, or is the first. After r="5",
      // which is row 4, next_row is 5, and an unnumbered row gets that.
      if (ra && std::from_chars(ra->data(), ra->data() + ra->size(), r).ec == std::errc() && r > 0) row = r - 1;
      else row = next_row_known ? next_row : 0;
      next_row = row + 1;
      next_row_known = true;
      col = UINT32_MAX;  // the next cell without a reference is the row's first
    } else if (n == "c") {
      in_cell = true;
      type = std::string(xml_attr(attrs, "t").value_or("n"));
      value.clear();
      inline_text.clear();
      std::uint32_t r = 0, c = 0;
      // A cell's own reference overrides the row of its <row> element, and later cells without a
      // reference go on from it. next_row is not touched, so the numbering of rows still follows
      // the <row> elements.
      if (auto ref = xml_attr(attrs, "r"); ref && parse_ref(*ref, r, c)) {
        row = r;
        col = c;
      } else {
        // UINT32_MAX stands for "no cell yet in this row", which gives column 0; otherwise the
        // cell sits right after the previous one.
        col = col == UINT32_MAX ? 0 : col + 1;
      }
    } else if (in_cell && n == "v") {
      in_v = true;
    } else if (in_cell && n == "is") {
      ++in_is;
    } else if (in_is && n == "rPh") {
      ++phonetic;
    } else if (in_is && n == "t") {
      in_is_t = true;
    }
  };
  ev.end = [&](std::string_view name) {
    std::string_view n = local_name(name);
    if (n == "v") in_v = false;
    else if (n == "is") --in_is;
    else if (n == "rPh") --phonetic;
    else if (n == "t") in_is_t = false;
    else if (n == "c" && in_cell) {
      in_cell = false;
      Cell cell;
      // Inline text is tested before the empty-value check because it is gathered in inline_text,
      // not in value. An empty inlineStr or str cell is thus still added as text, while other
      // types without a value add nothing.
      if (type == "inlineStr") cell = Cell::of_text(inline_text);
      else if (value.empty() && type != "str") return;  // no value: an empty cell
      else if (type == "s") {
        std::size_t i = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), i);
        if (ec != std::errc() || i >= shared.size()) {
          // A handler cannot stop the parser, so the first failure is kept, this cell is skipped
          // and parsing goes on; read_sheet returns the failure at the end.
          if (!failure) failure = "shared string index " + value + " out of range";
          return;
        }
        cell = sheet.text_cell(shared[i]);
      } else if (type == "str") cell = Cell::of_text(value);
      else if (type == "b") cell = Cell::boolean(value != "0");
      else if (type == "e") cell = Cell::error(value);
      else if (type == "d") cell = Cell::iso(value);
      else if (auto v = parse_double(value)) cell = Cell::real(*v);
      else {
        if (!failure) failure = "invalid number " + value;
        return;
      }
      sheet.add(row, col, cell);
    }
  };
  ev.text = [&](std::string_view t) {
    if (in_v) value.append(t);
    else if (in_is_t && phonetic == 0) inline_text.append(t);
  };
  // An XML error takes precedence over a bad cell found before it.
  if (auto err = parse_xml(xml, ev, complete)) return err;
  return failure;
}

}  // namespace

// Kept outside the anonymous namespace, like the two functions after it, because readers in other
// source files share it.
SheetRead sheet_open_failure(std::string error) {
  SheetRead r;
  r.failure = SheetRead::Failure::kOpen;
  r.error = std::move(error);
  return r;
}

SheetRead no_sheets() {
  SheetRead r;
  r.failure = SheetRead::Failure::kNoSheets;
  return r;
}

// An exceeded text budget is reported ahead of a cut input. A cut counts as a failure only if the
// sheet had not yet got all its rows; otherwise the text is delivered as usual. On success
// out.failure keeps the value the caller gave it.
void finish_sheet(SheetRead& out, SheetText& sheet, const std::optional<std::string>& cut) {
  std::optional<std::string> text = sheet.finish();
  std::optional<std::string> failure;
  if (!text) failure = std::string(kSheetBeyondBudget);
  else if (cut && !sheet.rows_complete()) failure = cut;
  if (failure) {
    out.failure = SheetRead::Failure::kSheet;
    out.error = std::move(*failure);
    return;
  }
  out.text = std::move(*text);
}

// All reads go through one ZipArchive and draw on the same kMaxInflated budget, so what the
// workbook and shared strings use is no longer there for the sheet.
SheetRead read_xlsx_sheet(std::string_view bytes) {
  ZipArchive zip(bytes, kMaxInflated);
  if (!zip.ok()) return sheet_open_failure(zip.error());
  auto workbook = zip.read("xl/workbook.xml");
  if (!workbook) return sheet_open_failure(zip.error());
  std::vector<SheetRef> sheets;
  XmlEvents ev;
  ev.start = [&](std::string_view name, const char** attrs) {
    if (local_name(name) != "sheet") return;
    // xml_attr compares local names, so "id" finds the namespaced r:id and not sheetId. A missing
    // attribute becomes an empty string instead of an error.
    sheets.push_back({std::string(xml_attr(attrs, "name").value_or("")), std::string(xml_attr(attrs, "id").value_or(""))});
  };
  if (auto err = parse_xml(*workbook, ev)) return sheet_open_failure(*err);
  WorkbookRels rels{{}, "xl/sharedStrings.xml"};
  if (auto err = read_workbook_rels(zip, "xl/_rels/workbook.xml.rels", rels)) return sheet_open_failure(*err);
  std::vector<std::string> shared;
  if (zip.has(rels.shared_strings)) {
    auto xml = zip.read(rels.shared_strings);
    if (!xml) return sheet_open_failure(zip.error());
    if (auto err = read_shared_strings(*xml, shared)) return sheet_open_failure(*err);
  }
  // Tested after the shared strings, so damage there is reported as an open failure even when no
  // sheet is listed.
  if (sheets.empty()) return no_sheets();
  return read_sheet_part(zip, rels, sheets[0].name, sheets[0].rel_id, "xl/worksheets/sheet1.xml",
                         [&](std::string_view xml, bool whole, SheetText& sheet) { return read_sheet(xml, whole, shared, sheet); });
}

}  // namespace vantorel::store
