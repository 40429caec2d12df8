// xls (and xla): BIFF workbooks through libfreexl. freexl hands date and time cells over as texts;
// they are turned back into the serial day counts the sheet holds.
#include <freexl.h>

#include <cstdio>
#include <optional>

#include "biff_cells.h"
#include "sheet_cells.h"
#include "workbook_readers.h"

namespace vantorel::store {
namespace {

std::string freexl_error_text(int rc) {
  switch (rc) {
    case FREEXL_FILE_NOT_FOUND: return "file not found";
    case FREEXL_INSUFFICIENT_MEMORY: return "out of memory";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE: return "not a compound document (no xls header)";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR: return "read error: the file is truncated";
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: return "damaged compound document";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "no workbook stream";
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return "damaged shared string table";
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET: return "unsupported text encoding";
    case FREEXL_CRAFTED_FILE: return "damaged workbook";
  }
  return "xls error " + std::to_string(rc);
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The serial day count of freexl's "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" text.
std::optional<double> serial_of(const char* text, int type, bool mode1904) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  double days = 0;
  if (type == FREEXL_CELL_TIME) {
    if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) != 3) return std::nullopt;
  } else {
    int n = std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (n != 3 && n != 6) return std::nullopt;
    std::int64_t day = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    if (mode1904) {
      days = static_cast<double>(day - days_from_civil(1904, 1, 1));
    } else {
      days = static_cast<double>(day - days_from_civil(1899, 12, 30));
      if (day < days_from_civil(1900, 3, 1)) days -= 1;  // the sheet counts a 29 February 1900
    }
  }
  return days + (h * 3600 + mi * 60 + s) / 86400.0;
}

}  // namespace

SheetRead read_xls_sheet(const std::filesystem::path& path, std::string_view bytes) {
  const void* handle = nullptr;
  int rc = freexl_open(path.c_str(), &handle);
  if (rc != FREEXL_OK) {
    if (handle) freexl_close(handle);
    return sheet_open_failure(freexl_error_text(rc));
  }
  struct Closer {
    const void* h;
    ~Closer() { freexl_close(h); }
  } closer{handle};

  SheetRead out;
  unsigned int count = 0, mode = 0;
  if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count == 0) return no_sheets();
  freexl_get_info(handle, FREEXL_BIFF_DATEMODE, &mode);
  const char* name = nullptr;
  if (freexl_get_worksheet_name(handle, 0, &name) == FREEXL_OK && name) out.sheet_name = name;
  unsigned int rows = 0;
  unsigned short cols = 0;
  rc = freexl_select_active_worksheet(handle, 0);
  if (rc == FREEXL_OK) rc = freexl_worksheet_dimensions(handle, &rows, &cols);
  if (rc != FREEXL_OK) {
    out.failure = SheetRead::Failure::kSheet;
    out.error = freexl_error_text(rc);
    return out;
  }
  BiffCells biff = read_biff_cells(bytes).value_or(BiffCells{});
  SheetText sheet;
  for (unsigned int r = 0; r < rows; ++r) {
    for (unsigned short c = 0; c < cols; ++c) {
      FreeXL_CellValue v{};
      rc = freexl_get_cell_value(handle, r, c, &v);
      if (rc != FREEXL_OK) {
        out.failure = SheetRead::Failure::kSheet;
        out.error = freexl_error_text(rc);
        return out;
      }
      Cell cell;
      std::uint64_t key = biff_key(r, c);
      if (auto typed = biff.typed.find(key); typed != biff.typed.end()) {
        sheet.add(r, c, typed->second);
        continue;
      }
      switch (v.type) {
        case FREEXL_CELL_INT: cell = Cell::integer(v.value.int_value); break;
        case FREEXL_CELL_DOUBLE: cell = Cell::real(v.value.double_value); break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT: cell = Cell::of_text(v.value.text_value ? v.value.text_value : ""); break;
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
          if (auto number = biff.numbers.find(key); number != biff.numbers.end())
            cell = Cell::serial(number->second);
          else if (auto serial = serial_of(v.value.text_value ? v.value.text_value : "", v.type, mode == FREEXL_BIFF_DATEMODE_1904))
            cell = Cell::serial(*serial);
          else
            cell = Cell::of_text(v.value.text_value ? v.value.text_value : "");
          break;
        default: continue;
      }
      sheet.add(r, c, cell);
    }
  }
  out.text = sheet.finish();
  return out;
}

}  // namespace vantorel::store
