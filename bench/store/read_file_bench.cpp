// Times v2_read_file on a generated xlsx whose first sheet has 2000 rows of mixed cells (numbers,
// shared strings, dates, booleans), each call paired with its floor, the file read as cat reads
// it. run.sh runs the Python peer (zipfile + XML parsing) on the same file.
//
//   read_file_bench <xlsx path to write>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/fileio.h"
#include "floors.h"
#include "pairs.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "store/store_commands.h"

namespace fs = std::filesystem;

namespace {

// Appends the low n bytes of v, lowest first, the byte order of ZIP fields: le(out, 20, 2) adds
// 0x14 0x00. Higher bytes are dropped, so v must fit in n bytes.
void le(std::string& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Builds the archive in memory. Each entry's local header, name and packed data go to out, while
// its directory record gathers in central; the directory can only follow once all entries are
// placed. Sizes and offsets have 32-bit fields and the entry count 16 bits, so this suits small
// archives only.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  for (const auto& [name, data] : entries) {
    z_stream z{};
    // Negative window bits make zlib emit raw deflate data without its own header and checksum,
    // which is the form ZIP method 8 stores.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete;
    // total_out then trims the unused tail.
    std::string packed(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    // ZIP takes the checksum over the unpacked data, not over packed.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // Taken before the local header is appended, because the directory record must point at the
    // header's first byte; the first entry gets 0.
    std::uint64_t offset = out.size();
    le(out, 0x04034b50, 4), le(out, 20, 2), le(out, 0, 2), le(out, 8, 2), le(out, 0, 4), le(out, crc, 4);
    le(out, packed.size(), 4), le(out, data.size(), 4), le(out, name.size(), 2), le(out, 0, 2);
    out += name + packed;
    le(central, 0x02014b50, 4), le(central, 20, 2), le(central, 20, 2), le(central, 0, 2), le(central, 8, 2);
    le(central, 0, 4), le(central, crc, 4), le(central, packed.size(), 4), le(central, data.size(), 4);
    // The six zero bytes cover three fields: extra length, comment length and disk number. The
    // attributes follow, then the offset of the local header.
    le(central, name.size(), 2), le(central, 0, 6), le(central, 0, 2), le(central, 0, 4), le(central, offset, 4);
    central += name;
  }
  std::string end;
  le(end, 0x06054b50, 4), le(end, 0, 4), le(end, entries.size(), 2), le(end, entries.size(), 2);
  // out.size() is the directory's offset because central is joined directly after out in the
  // return below.
  le(end, central.size(), 4), le(end, out.size(), 4), le(end, 0, 2);
  return out + central + end;
}

// Makes the smallest set of parts for one sheet: the workbook, its relationships, the shared
// strings and the sheet. Columns A and E hold indexes into the 500 shared strings, so the moduli
// below must stay equal to that count.
std::string workbook_xlsx(int rows) {
  std::string sheet = R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  std::string sst = R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  for (int i = 0; i < 500; ++i) sst += "<si><t>产品" + std::to_string(i) + " 规格：标准款，价格 ¥" + std::to_string(99 + i) + "</t></si>";
  sst += "</sst>";
  for (int r = 1; r <= rows; ++r) {
    std::string n = std::to_string(r);
    sheet += "<row r=\"" + n + "\">";
    sheet += "<c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 500) + "</v></c>";
    // std::to_string prints a double with six decimals, so row 1 holds 1.250000.
    sheet += "<c r=\"B" + n + "\"><v>" + std::to_string(r * 1.25) + "</v></c>";
    sheet += "<c r=\"C" + n + "\" s=\"1\"><v>" + std::to_string(45000 + r) + "</v></c>";
    sheet += "<c r=\"D" + n + "\" t=\"b\"><v>" + std::to_string(r % 2) + "</v></c>";
    // 7 and 500 share no factor, so column E also reaches all 500 strings, in another order than
    // column A: row 1 takes string 7, row 72 string 4.
    sheet += "<c r=\"E" + n + "\" t=\"s\"><v>" + std::to_string((r * 7) % 500) + "</v></c>";
    sheet += "<c r=\"F" + n + "\"><v>" + std::to_string(r) + "</v></c>";
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  std::string wb = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="产品" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  // rId1 must match the r:id in the workbook, and Target is relative to xl/, so it leads to the
  // entry xl/worksheets/sheet1.xml.
  std::string rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
  return zip_of({{"xl/workbook.xml", wb}, {"xl/_rels/workbook.xml.rels", rels}, {"xl/sharedStrings.xml", sst},
                 {"xl/worksheets/sheet1.xml", sheet}});
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantorel::bench;
  fs::path path = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vantorel-bench-2000.xlsx";
  vantorel::write_file_atomic(path, workbook_xlsx(2000));
  vantorel::platform::FakeShell shell;
  vantorel::App app(shell);
  vantorel::register_store_commands(app);
  std::size_t lines = 0;
  bool failed = false;
  // Times one command call and returns its milliseconds. The clock is read before the result is
  // looked at, so counting line feeds is not in the figure. A failed call still returns its time
  // but sets failed, which turns the exit status to 1.
  auto call = [&] {
    auto t0 = std::chrono::steady_clock::now();
    auto r = app.dispatcher().call("v2_read_file", vantorel::Json{{"path", path.string()}});
    double ms = ms_since(t0);
    if (!r.ok) {
      std::fprintf(stderr, "failed: %s\n", r.error.c_str());
      failed = true;
    } else if (lines == 0) {
      std::string text = r.value().get<std::string>();
      lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    return ms;
  };
  // It also sets lines, which the label of the printed figure needs.
  call();  // untimed: the first call
  std::printf("xlsx: %.1f KB   load average before: %s   pairs: %d\n", fs::file_size(path) / 1024.0,
              load_average().c_str(), pair_count());
  print_header();
  Pairs pairs = Pairs::measure(pair_count(), call, [&] { return time_ms([&] { read_like_cat(path); }); });
  print_pairs("v2_read_file (" + std::to_string(lines) + " rows rendered)", pairs);
  std::printf("load average after: %s\n", load_average().c_str());
  return failed ? 1 : 0;
}
