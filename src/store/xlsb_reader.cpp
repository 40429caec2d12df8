// xlsb: a zip whose workbook, shared strings and sheets are binary records (BIFF12).
#include <cstring>
#include <vector>

#include "core/text.h"
#include "sheet_cells.h"
#include "ooxml_parts.h"
#include "workbook_readers.h"
#include "zip_archive.h"

namespace vantorel::store {
namespace {

// Record types used here.
enum : std::uint32_t {
  // Cell records run from 0x01 to 0x0B without a gap, with the rich string at 0x3E as the one
  // outlier. read_sheet relies on this to drop every other type with a single range test.
  kRowHeader = 0x00, kCellBlank = 0x01, kCellRk = 0x02, kCellError = 0x03, kCellBool = 0x04, kCellReal = 0x05,
  kCellString = 0x06, kCellShared = 0x07, kFormulaString = 0x08, kFormulaNumber = 0x09, kFormulaBool = 0x0A,
  kFormulaError = 0x0B, kSharedItem = 0x13, kCellRichString = 0x3E, kSheetBundle = 0x9C,
};

// Walks records laid back to back, each a type, a body size and the body. Bodies are views into
// the given data, so that buffer must outlive them. A failed read leaves at_ inside the broken
// record, so callers stop at the first false and then ask damaged().
class Records {
 public:
  explicit Records(std::string_view data) : data_(data) {}
  // The next record; false at the end, with damaged() telling a cut-off record from the end.
  bool next(std::uint32_t& type, std::string_view& body) {
    if (at_ >= data_.size()) return false;
    std::uint32_t t = 0, size = 0;
    // varint never moves at_ past the end, so the subtraction cannot wrap, and comparing the size
    // this way avoids adding an untested size to at_.
    if (!varint(t, 2) || !varint(size, 4) || size > data_.size() - at_) {
      damaged_ = true;
      return false;
    }
    type = t;
    body = data_.substr(at_, size);
    at_ += size;
    return true;
  }
  bool damaged() const { return damaged_; }

 private:
  // Seven bits per byte, lowest group first, with the high bit saying that another byte follows.
  // Bytes 0x9C 0x01 give 0x1C + (1 << 7) = 0x9C, the sheet bundle type. At max_bytes the number
  // ends whatever the last high bit says, so a size holds at most 28 bits. False means the data
  // ran out in the middle of a number.
  bool varint(std::uint32_t& out, int max_bytes) {
    out = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (at_ >= data_.size()) return false;
      auto b = static_cast<unsigned char>(data_[at_++]);
      out |= std::uint32_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return true;
  }
  std::string_view data_;
  std::size_t at_ = 0;
  bool damaged_ = false;
};

// Little-endian and without a bounds check: the caller must have made sure that at + 4 bytes
// exist.
std::uint32_t u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Builds the bit pattern byte by byte, so the result does not depend on the machine's byte order,
// and copies it into the double with memcpy, which avoids an aliasing violation. The caller checks
// that eight bytes are there.
double f64(std::string_view b, std::size_t at) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(b[at + i]);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// An XLWideString at b[at]: a 32-bit count of UTF-16 units, then the units. Advances at.
std::optional<std::string> wide_string(std::string_view b, std::size_t& at) {
  if (at + 4 > b.size()) return std::nullopt;
  std::uint32_t units = u32(b, at);
  at += 4;
  if (units == 0xFFFFFFFF) return std::string();  // the null string
  // Dividing the remaining bytes rather than doubling the count keeps a huge count from
  // overflowing the test.
  if (units > (b.size() - at) / 2) return std::nullopt;
  std::string out;
  for (std::uint32_t i = 0; i < units; ++i) {
    char32_t u = static_cast<unsigned char>(b[at + 2 * i]) | (static_cast<unsigned char>(b[at + 2 * i + 1]) << 8);
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600. The i + 1 < units test keeps the look-ahead inside the string.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char32_t lo = static_cast<unsigned char>(b[at + 2 * i + 2]) | (static_cast<unsigned char>(b[at + 2 * i + 3]) << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    // A surrogate still here had no partner. UTF-8 has no encoding for it, so the replacement
    // character takes its place.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    utf8_append(out, u);
  }
  at += 2 * std::size_t{units};
  return out;
}

// Returns a description of the first failure, or nothing when the records were read through. Cell
// records carry only a column, so each cell takes the row of the latest row header, or row 0
// before the first one.
std::optional<std::string> read_sheet(std::string_view data, bool complete, const std::vector<std::string>& shared,
                                      SheetText& sheet) {
  Records records(data);
  std::uint32_t type = 0, row = 0;
  std::string_view b;
  while (records.next(type, b)) {
    if (type == kRowHeader) {
      if (b.size() < 4) return std::string("damaged row record");
      row = u32(b, 0);
      continue;
    }
    if (type > kFormulaError && type != kCellRichString) continue;
    if (type == kCellBlank) continue;
    // The value starts at byte 8, after the column and four bytes that are not used here. This
    // check covers the column; each case below checks the length its own value needs.
    if (b.size() < 8) return std::string("damaged cell record");
    std::uint32_t col = u32(b, 0);
    std::size_t at = 8;
    Cell cell;
    bool ok = true;
    switch (type) {
      case kCellRk:
        ok = b.size() >= 12;
        if (ok) cell = Cell::real(rk_number(u32(b, 8)));
        break;
      case kCellError:
      case kFormulaError:
        ok = b.size() >= 9;
        if (ok) cell = Cell::error(std::string(error_code_text(static_cast<std::uint8_t>(b[8]))));
        break;
      case kCellBool:
      case kFormulaBool:
        ok = b.size() >= 9;
        if (ok) cell = Cell::boolean(b[8] != 0);
        break;
      case kCellReal:
      case kFormulaNumber:
        ok = b.size() >= 16;
        if (ok) cell = Cell::real(f64(b, 8));
        break;
      case kCellString:
      case kFormulaString: {
        auto s = wide_string(b, at);
        ok = s.has_value();
        if (ok) cell = Cell::of_text(std::move(*s));
        break;
      }
      case kCellRichString: {
        ++at;  // flags
        auto s = wide_string(b, at);
        ok = s.has_value();
        if (ok) cell = Cell::of_text(std::move(*s));
        break;
      }
      case kCellShared: {
        ok = b.size() >= 12;
        if (!ok) break;
        std::uint32_t i = u32(b, 8);
        // The index comes from the file, so it is tested before it is used. With no shared strings
        // loaded, even index 0 ends here.
        if (i >= shared.size()) return "shared string index " + std::to_string(i) + " out of range";
        cell = sheet.text_cell(shared[i]);
        break;
      }
      default: continue;
    }
    if (!ok) return std::string("damaged cell record");
    sheet.add(row, col, cell);
  }
  // When only the beginning of the sheet was given, a record cut off at the end is expected, and
  // the cells added before it stand.
  if (records.damaged() && complete) return std::string("damaged record");
  return std::nullopt;
}

}  // namespace

SheetRead read_xlsb_sheet(std::string_view bytes) {
  ZipArchive zip(bytes, kMaxInflated);
  if (!zip.ok()) return sheet_open_failure(zip.error());
  auto workbook = zip.read("xl/workbook.bin");
  if (!workbook) return sheet_open_failure(zip.error());

  // The shared strings path is preset, so it holds unless read_workbook_rels puts another one in
  // its place.
  WorkbookRels rels{{}, "xl/sharedStrings.bin"};
  if (auto err = read_workbook_rels(zip, "xl/_rels/workbook.bin.rels", rels)) return sheet_open_failure(*err);

  struct SheetRef {
    std::string name, rel_id;
  };
  std::vector<SheetRef> sheets;
  Records records(*workbook);
  std::uint32_t type = 0;
  std::string_view b;
  while (records.next(type, b)) {
    if (type != kSheetBundle) continue;
    // The relationship id and the name follow eight bytes that are skipped. wide_string moves at
    // past the id, so the name can only be found once the id was decoded.
    std::size_t at = 8;
    auto rel = wide_string(b, at);
    auto name = rel ? wide_string(b, at) : std::nullopt;
    if (!name) return sheet_open_failure("damaged sheet record in the workbook");
    sheets.push_back({std::move(*name), std::move(*rel)});
  }
  if (records.damaged()) return sheet_open_failure("damaged workbook record");

  std::vector<std::string> shared;
  // A workbook without this part is accepted and leaves the list empty. The strings must be loaded
  // before the sheet, whose cells refer to them by position.
  if (zip.has(rels.shared_strings)) {
    auto data = zip.read(rels.shared_strings);
    if (!data) return sheet_open_failure(zip.error());
    Records items(*data);
    while (items.next(type, b)) {
      if (type != kSharedItem) continue;
      std::size_t at = 1;  // flags
      auto s = wide_string(b, at);
      if (!s) return sheet_open_failure("damaged shared string");
      shared.push_back(std::move(*s));
    }
    if (items.damaged()) return sheet_open_failure("damaged shared strings");
  }

  if (sheets.empty()) return no_sheets();
  // Only the first sheet listed in the workbook is read. The lambda adds the shared strings to the
  // arguments read_sheet needs.
  return read_sheet_part(zip, rels, sheets[0].name, sheets[0].rel_id, "xl/worksheets/sheet1.bin",
                         [&](std::string_view data, bool whole, SheetText& sheet) { return read_sheet(data, whole, shared, sheet); });
}

}  // namespace vantorel::store
