/*
 * Checks how workbooks and text files turn into import text, from single cells up to whole files
 * on disk. The first tests call the cell renderer, the sheet builder and the extension lookup
 * directly; later ones go through the v2_read_file command or read_import_file, and one calls the
 * xls cell reader on raw bytes. Good and damaged fixture workbooks come from a folder named by a
 * macro, while make_zip builds archives in memory where a test needs its own sizes or XML. Such
 * files are written under the fixture's root and then read like a user's file. Several tests limit
 * the elapsed time as well as the result, because hanging is one of the failures they look for.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "store/biff_cells.h"
#include "store/import_file.h"
#include "store/sheet_cells.h"
#include "store_fixture.h"

namespace vantorel::store {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::StoreTest;
using testing::write_text;

const fs::path kWorkbooks = VANTOREL_WORKBOOKS_DIR;

// Reals and serials follow different rules for the same number: 1e-17 as a real is close enough to
// zero to become "0", while as a serial it keeps its digits. 3.0000000000000004 is the next double
// after 3.0, so the tolerance for whole values must be narrower than one step there.
// 9223372036854774784 is 2^63 - 1024, the largest double below 2^63; the 1e20 rows check that
// larger values are not squeezed into a 64-bit integer.
TEST(SheetCellText, RenderingTable) {
  struct Case {
    const char* name;
    Cell cell;
    const char* text;
  } cases[] = {
      {"integer", Cell::integer(-42), "-42"},
      {"whole float", Cell::real(3.0), "3"},
      {"negative whole float", Cell::real(-7.0), "-7"},
      {"negative zero", Cell::real(-0.0), "0"},
      {"fraction", Cell::real(2.5), "2.5"},
      {"shortest form", Cell::real(0.1), "0.1"},
      {"no exponent for small numbers", Cell::real(0.000001), "0.000001"},
      {"just above a whole value", Cell::real(3.0000000000000004), "3.0000000000000004"},
      {"within epsilon of zero", Cell::real(1e-17), "0"},
      {"largest whole within 64 bits", Cell::real(9223372036854774784.0), "9223372036854774784"},
      {"beyond 64 bits keeps its value", Cell::real(1e20), "100000000000000000000"},
      {"far below 64 bits keeps its value", Cell::real(-1e20), "-100000000000000000000"},
      {"text trimmed", Cell::of_text(" \t 你好\u3000"), "你好"},
      {"text of spaces", Cell::of_text("   "), ""},
      {"true", Cell::boolean(true), "true"},
      {"false", Cell::boolean(false), "false"},
      {"whole date serial", Cell::serial(45306), "45306"},
      {"date-time serial", Cell::serial(45306.75), "45306.75"},
      {"tiny serial keeps its digits", Cell::serial(1e-17), "0.00000000000000001"},
      {"ISO text as stored", Cell::iso("PT12H00M00S"), "PT12H00M00S"},
      {"error", Cell::error("#N/A"), "#N/A"},
      {"empty", Cell{}, ""},
  };
  for (const auto& c : cases) {
    // The trace adds the case's name to a failure, which would otherwise show just the two texts.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_cell(c.cell), c.text);
  }
  // The cast to int makes a failure print the code as a number; a std::uint8_t would be streamed
  // as a character.
  for (std::uint8_t code : {0x00, 0x07, 0x0F, 0x17, 0x1D, 0x24, 0x2A, 0x2B})
    EXPECT_FALSE(error_code_text(code).empty()) << int(code);
  EXPECT_EQ(error_code_text(0x2B), "#DATA!");
}

TEST(SheetCellText, RowsColumnsAndTheCap) {
  // The cells span columns 2 to 5, so a line has four fields and three tabs, starting at column 2
  // and not at column 0. Row 1 holds nothing but blanks and rows 2 and 3 hold no cells, so none of
  // them gives a line: row 4 follows row 0 directly.
  SheetText sheet;
  sheet.add(0, 2, Cell::of_text("c1"));
  sheet.add(1, 3, Cell::of_text("  "));  // used, but the row renders empty
  sheet.add(4, 5, Cell::integer(5));
  EXPECT_EQ(sheet.finish(), "c1\t\t\t\n\t\t\t5\n");

  // A cell given more than once keeps the last value given, in rows of many cells too.
  SheetText again;
  std::string expected;
  // Columns are filled from 9 down to 0, four times over. The last round is k = 30 to 39, so
  // column c ends with 39 - c: column 0 holds 39 and column 9 holds 30. Both the order of columns
  // and the repeats have to be sorted out by finish().
  for (int k = 0; k < 40; ++k) again.add(0, static_cast<std::uint32_t>(9 - k % 10), Cell::integer(k));
  for (int c = 0; c < 10; ++c) expected += std::to_string(39 - c) + (c < 9 ? "\t" : "\n");
  EXPECT_EQ(again.finish(), expected);

  SheetText big;
  // Of the 2500 rows the first 2000 are rendered, so the last line is row 1999. Its trailing tab
  // comes from the cell in column 1 of row 2600, which is itself not rendered.
  for (std::uint32_t r = 0; r < 2500; ++r) big.add(r, 0, Cell::integer(r));
  big.add(2600, 1, Cell::integer(1));  // beyond the cap, still widens the columns
  // value_or turns a missing result into an empty string, so the checks below fail plainly instead
  // of reading an empty optional.
  std::string text = big.finish().value_or("");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000);
  EXPECT_TRUE(text.ends_with("1999\t\n"));

  // Text beyond kMaxSheetText is no text at all, never a part of it: reached before the last row
  // the import takes, or by the rows as rendered, tabs included.
  const std::string mb(1u << 20, 'x');
  SheetText long_rows;
  // At 1 MiB a row, 70 rows go over the limit long before row 2000, so it is the amount of text
  // and not the row cap that decides here.
  for (std::uint32_t r = 0; r < 70; ++r) long_rows.add(r, 0, long_rows.text_cell(mb));
  EXPECT_FALSE(long_rows.finish().has_value());
  // A row is the letters, kMaxSheetColumns - 1 tabs, the digit and a newline. With 20000 letters
  // the 2000 rows hold 40,000,000 letters, less than the 60 MiB accepted further down, so the
  // refusal depends on the tabs being counted too.
  auto wide_rows = [](std::size_t text) {
    SheetText sheet;
    for (std::uint32_t r = 0; r < 2000; ++r) {
      sheet.add(r, 0, Cell::of_text(std::string(text, 'y')));
      sheet.add(r, kMaxSheetColumns - 1, Cell::integer(1));
    }
    return sheet.finish();
  };
  EXPECT_FALSE(wide_rows(20000).has_value());
  // The 2 stands for the digit in the last column and the newline. The exact size shows that
  // nothing was cut from a text within the limit.
  EXPECT_EQ(wide_rows(10000).value_or("").size(), 2000 * (10000 + kMaxSheetColumns - 1 + 2));
  SheetText just_within;
  // 60 rows of 1 MiB plus a newline come to 62,914,620 bytes, which must still be returned whole.
  // Together with the 70 rows above this brackets the limit from both sides.
  for (std::uint32_t r = 0; r < 60; ++r) just_within.add(r, 0, just_within.text_cell(mb));
  EXPECT_EQ(just_within.finish().value_or("").size(), 60 * (mb.size() + 1));
}

// The result is lower-cased and taken after the last dot of the file name alone, so a dot in a
// folder name does not count and "a.tar.gz" gives "gz". A name that merely starts with a dot has
// no extension, and one that is not valid UTF-8 gives an empty string.
TEST(ImportExtension, Routing) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"/a/b/report.PDF", "pdf"}, {"notes.Docx", "docx"}, {"book.XLSX", "xlsx"}, {".xls", ""}, {"noext", ""},
      {"/dir.v2/noext", ""}, {"a.tar.gz", "gz"}, {"a.\xff", ""}, {"a.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(import_extension(c.path), c.ext);
  }
}

// Sends paths through the v2_read_file command, so that argument handling and the reply are tested
// along with the reader. Helper files go under env.root(), which leaves the fixture workbooks
// unchanged.
class ReadFileTest : public StoreTest {
 protected:
  std::string read_ok(const fs::path& p) { return ok("v2_read_file", {{"path", p.string()}}); }
  std::string read_fails(const fs::path& p) { return fails("v2_read_file", {{"path", p.string()}}); }
  // Tables below use one name for several cases, such as bomb.xlsx, so they count on the new bytes
  // replacing the old ones.
  fs::path put(const std::string& name, const std::string& bytes) {
    fs::path p = env.root() / name;
    write_text(p, bytes);
    return p;
  }
  fs::path copy_of(const std::string& fixture, const std::string& name) {
    fs::path p = env.root() / name;
    // Without overwrite_existing, copy_file would throw when the target name is already there.
    fs::copy_file(kWorkbooks / fixture, p, fs::copy_options::overwrite_existing);
    return p;
  }
};

// The four workbook kinds share these rows except for the date line, which depends on how the
// format stores dates; book_text fills it in. Blank fields at the ends of lines keep their tabs,
// so each line has two.
const std::string kBookRows =
    "3\t2.5\t\n"
    "true\t#DIV/0!\t内联\n"
    "%DATES%\n"
    "共享\t100000000000000000000\t0.1\n"
    "-7\t12345678901234567000\t\n"
    "\t末行\t\n";

std::string book_text(const std::string& dates) {
  std::string t = kBookRows;
  // 7 is the length of "%DATES%". The marker has to be present, since replace throws
  // std::out_of_range when find returns npos.
  t.replace(t.find("%DATES%"), 7, dates);
  return t;
}

// The same moments appear as serial numbers in three kinds and as ISO text in ods: 45306 is
// 2024-01-15, 0.5 is twelve hours, and 45306.75 is 18:00 on that day.
TEST_F(ReadFileTest, FirstSheetOfEachWorkbookKind) {
  struct Case {
    const char* file;
    std::string text;
  } cases[] = {
      {"book.xlsx", book_text("45306\t0.5\t45306.75")},
      {"book.xlsb", book_text("45306\t0.5\t45306.75")},
      {"book.xls", book_text("45306\t0.5\t45306.75")},
      {"book.ods", book_text("2024-01-15\tPT12H00M00S\t2024-01-15T18:00:00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(read_ok(kWorkbooks / c.file), c.text);
    // Upper-case extensions find their kind by trying each in turn.
    std::string upper = c.file;
    // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
    // char first.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(read_ok(copy_of(c.file, upper)), c.text);
  }
}

TEST_F(ReadFileTest, AnEmptyFirstSheetIsRefused) {
  for (const char* file : {"empty_first.xlsx", "empty_first.xlsb", "empty_first.xls", "empty_first.ods"}) {
    SCOPED_TRACE(file);
    // An empty sheet is an error that names the sheet, not a success with empty text, and all four
    // readers must give the same message.
    EXPECT_EQ(read_fails(kWorkbooks / file), "工作表「空表」是空的");
  }
}

TEST_F(ReadFileTest, TextFiles) {
  // The byte order mark and the CRLF come back unchanged: text files are not normalised.
  EXPECT_EQ(read_ok(put("a.txt", "\xEF\xBB\xBF价格：1元\r\n")), "\xEF\xBB\xBF价格：1元\r\n");
  // Four GBK bytes give three replacement characters. C4 is cut short by E3; E3 BA is the start of
  // a three-byte sequence and is replaced as one unit; C3 is cut short by the comma.
  EXPECT_EQ(read_ok(put("gbk.csv", "\xC4\xE3\xBA\xC3,ok")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD,ok");
  // xlsm is not among the extensions read as workbooks, so the zip signature comes back as plain
  // text with the invalid byte replaced.
  EXPECT_EQ(read_ok(put("macro.xlsm", "PK\x03\x04\xff")), "PK\x03\x04\xEF\xBF\xBD");
  // Unlike an empty sheet, an empty text file is a success.
  EXPECT_EQ(read_ok(put("noext", "")), "");
}

TEST_F(ReadFileTest, RefusalsAndFileErrors) {
  // None of these three files is created, so getting the refusal and not "No such file or
  // directory" shows that the extension is judged before the file is opened.
  EXPECT_EQ(read_fails(env.root() / "report.PDF"), "PDF 暂不支持直读，请「导出为纯文本」后再导入（Excel 已支持直接读）");
  EXPECT_EQ(read_fails(env.root() / "notes.Docx"), "DOCX 暂不支持直读，请「导出为纯文本」后再导入（Excel 已支持直接读）");
  EXPECT_EQ(read_fails(env.root() / "old.doc"), "DOC 暂不支持直读，请「导出为纯文本」后再导入（Excel 已支持直接读）");
  EXPECT_EQ(read_fails(env.root() / "missing.txt"), "No such file or directory");
  // The same system error carries a prefix for a workbook and none for a text file, as the line
  // above shows.
  EXPECT_EQ(read_fails(env.root() / "missing.xlsx"), "打开 Excel 失败: No such file or directory");
  EXPECT_EQ(read_fails(env.root()), "Is a directory");
  // A missing argument is reported by the command layer; the search looks for the part of the
  // message that names the key.
  EXPECT_NE(fails("v2_read_file", Json::object()).find("invalid args `path`"), std::string::npos);
}

TEST_F(ReadFileTest, OnlyRegularFilesWithinTheSizeCap) {
  // A named pipe with no writer would block a plain open and read for ever.
  fs::path fifo = env.root() / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_fails(fifo), "不是普通文件，无法读取");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // A device that yields zeros without end, so a read up to end of file would not finish.
  EXPECT_EQ(read_fails(fs::path("/dev/zero")), "不是普通文件，无法读取");

  // One byte over the cap is refused on both routes; the workbook route puts its own prefix before
  // the shared message. The files are all zeros, so the size has to be checked before the content
  // for the xlsx to get this error.
  for (const char* name : {"huge.txt", "huge.xlsx"}) {
    fs::path p = put(name, "");
    fs::resize_file(p, kMaxImportFile + 1);  // sparse: takes no room
    EXPECT_EQ(read_fails(p), std::string(std::string(name) == "huge.txt" ? "" : "打开 Excel 失败: ") + "文件超过 64 MB，无法直接读取");
  }
  // A file of exactly kMaxImportFile bytes is still accepted, which fixes the limit as inclusive.
  // Zero bytes are valid UTF-8 and pass one for one, so the text has the size of the file. The
  // direct call keeps this large text out of a JSON reply.
  fs::path at_cap = put("cap.txt", "");
  fs::resize_file(at_cap, kMaxImportFile);
  ImportText whole = read_import_file(at_cap.string());
  EXPECT_TRUE(whole.ok);
  EXPECT_EQ(whole.text.size(), kMaxImportFile);
}

// A zip archive of the given entries, deflated (the entries' bytes come from a generator so that a
// large entry never sits in memory whole).
struct ZipEntry {
  std::string name;
  // The size before compression. It goes into a 4-byte header field, so it has to stay below 4
  // GiB.
  std::uint64_t size;
  // Must return exactly n bytes: make_zip advances its offset by n but compresses and checksums
  // whatever came back.
  std::function<std::string(std::uint64_t offset, std::size_t n)> bytes;
};

// Writes the local headers and data first, then the central directory, then the end record. Sizes
// and offsets use the plain 4-byte fields and the entry count a 2-byte one, with no Zip64 records,
// so archives have to stay within those ranges.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  // Appends the low n bytes of v, least significant first: 0x04034b50 with n = 4 gives 50 4B 03
  // 04, the familiar "PK" signature.
  auto le = [](std::string& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string out, central;
  for (const ZipEntry& e : entries) {
    z_stream z{};
    // Negative window bits ask zlib for a raw deflate stream without its own header and trailer,
    // which is what a zip entry holds.
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string data;
    uLong crc = crc32(0, nullptr, 0);
    char buf[1 << 16];
    // The loop has no condition because an entry of size 0 still needs one pass: deflate must be
    // called with Z_FINISH to write the final block. The exit is at the bottom.
    for (std::uint64_t at = 0;;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, e.size - at));
      std::string chunk = e.bytes(at, n);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
      at += n;
      z.next_in = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_in = static_cast<uInt>(chunk.size());
      // at has already moved past this chunk, so it equals the size exactly when the chunk is the
      // last one.
      int flush = at == e.size ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      // A full output buffer may mean that more output is waiting, so deflate is called again. On
      // the last chunk it must go on until Z_STREAM_END, or the stream would lack its end.
      do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = deflate(&z, flush);
        data.append(buf, sizeof buf - z.avail_out);
      } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
      if (at == e.size) break;
    }
    deflateEnd(&z);
    // Taken before the entry is appended, because the central directory must point to the start of
    // this local header.
    std::uint64_t offset = out.size();
    std::string head;
    // Flags are 0 and method 8 is deflate. The checksum and both sizes are known by now, so they
    // stand in the header itself and no data descriptor has to follow the data.
    le(head, 0x04034b50, 4), le(head, 20, 2), le(head, 0, 2), le(head, 8, 2), le(head, 0, 4);
    le(head, crc, 4), le(head, data.size(), 4), le(head, e.size, 4), le(head, e.name.size(), 2), le(head, 0, 2);
    out += head + e.name + data;
    le(central, 0x02014b50, 4), le(central, 20, 2), le(central, 20, 2), le(central, 0, 2), le(central, 8, 2);
    le(central, 0, 4), le(central, crc, 4), le(central, data.size(), 4), le(central, e.size, 4);
    le(central, e.name.size(), 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2);
    le(central, 0, 4), le(central, offset, 4);
    central += e.name;
  }
  std::string end;
  // out holds just the local entries here, so its size is the offset at which the central
  // directory begins. Appending central to out earlier would make that field wrong.
  le(end, 0x06054b50, 4), le(end, 0, 2), le(end, 0, 2), le(end, entries.size(), 2), le(end, entries.size(), 2);
  le(end, central.size(), 4), le(end, out.size(), 4), le(end, 0, 2);
  return out + central + end;
}

ZipEntry text_entry(const std::string& name, const std::string& text) {
  // The lambda keeps its own copy of the text, so the entry may outlive the arguments. For an
  // empty text, substr(0, 0) is valid and gives nothing.
  return {name, text.size(), [text](std::uint64_t at, std::size_t n) { return text.substr(at, n); }};
}

// An xlsb whose one sheet "S" has the shared string text in the first cell of each of rows rows.
std::vector<ZipEntry> xlsb_repeating(const std::string& text, std::uint32_t rows) {
  // Type and length are written in groups of seven bits, lowest first, with the top bit set while
  // more follow. Type 0x9C becomes the bytes 9C 01. The do loop makes a value of 0 take one byte.
  auto record = [](std::uint32_t type, const std::string& body) {
    std::string out;
    for (std::uint32_t v : {type, static_cast<std::uint32_t>(body.size())}) {
      do {
        auto b = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
        out += static_cast<char>(v ? b | 0x80 : b);
      } while (v);
    }
    return out + body;
  };
  auto u32 = [](std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  // A string is its count of UTF-16 units followed by the units, low byte first. Adding a zero
  // byte to each character is correct for ASCII alone.
  auto wide = [&](const std::string& ascii) {
    std::string out = u32(static_cast<std::uint32_t>(ascii.size()));
    // The braces build a string of two characters, c and a zero byte; parentheses would mean c
    // copies of the zero byte.
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  std::string sheet;
  // The cell's three numbers are column 0, a zero style field and index 0 into the shared strings,
  // so a long text is stored once however many rows refer to it.
  for (std::uint32_t r = 0; r < rows; ++r) sheet += record(0x00, u32(r)) + record(0x07, u32(0) + u32(0) + u32(0));
  return {text_entry("xl/workbook.bin", record(0x9C, u32(0) + u32(1) + wide("rId1") + wide("S"))),
          text_entry("xl/_rels/workbook.bin.rels",
                     R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.bin"/></Relationships>)"),
          text_entry("xl/sharedStrings.bin", record(0x13, std::string(1, '\0') + wide(text))),
          text_entry("xl/worksheets/sheet1.bin", sheet)};
}

// The workbook part and relationships of an xlsx whose one sheet "S" is xl/worksheets/sheet1.xml.
const char* const kOneSheetWorkbook =
    R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
    R"(<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const char* const kOneSheetRels =
    R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";

TEST_F(ReadFileTest, InflatedDataIsCapped) {
  const std::string workbook = kOneSheetWorkbook, rels = kOneSheetRels;
  // 300 MiB, well past the 128 MB named in the error, yet spaces deflate to a small file.
  const std::uint64_t huge = 300ull << 20;  // more than a workbook may inflate to
  // Puts start at the beginning of the entry and fills the rest with spaces. start must fit into
  // the first chunk that make_zip asks for, 1 MiB, as replace would otherwise lengthen the chunk.
  auto spaces_after = [](std::string start) {
    return [start](std::uint64_t at, std::size_t n) {
      std::string s(n, ' ');
      if (at == 0) s.replace(0, start.size(), start);
      return s;
    };
  };
  std::string rows_2000, text_2000;
  // The sheet gets 2001 rows but the expected text 2000: the import has what it needs before it
  // reaches the cap, so the endless spaces after the rows do no harm.
  for (int r = 1; r <= 2001; ++r) {
    rows_2000 += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r) + "</v></c></row>";
    if (r <= 2000) text_2000 += std::to_string(r) + "\n";
  }
  struct Case {
    const char* name;
    const char* file;
    std::vector<ZipEntry> entries;
    ImportText result;
  } cases[] = {
      {"a sheet of spaces beyond the cap is refused, not empty", "bomb.xlsx",
       {text_entry("xl/workbook.xml", workbook), text_entry("xl/_rels/workbook.xml.rels", rels),
        {"xl/worksheets/sheet1.xml", huge, spaces_after("<worksheet><sheetData>")}},
       {false, "读取工作表失败: 工作簿解压后超过 128 MB，无法直接读取"}},
      {"rows before the cap are not handed on as the whole sheet", "bomb.xlsx",
       {text_entry("xl/workbook.xml", workbook), text_entry("xl/_rels/workbook.xml.rels", rels),
        {"xl/worksheets/sheet1.xml", huge,
         spaces_after(R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>开头</t></is></c></row>)")}},
       {false, "读取工作表失败: 工作簿解压后超过 128 MB，无法直接读取"}},
      {"every row the import takes comes before the cap", "bomb.xlsx",
       {text_entry("xl/workbook.xml", workbook), text_entry("xl/_rels/workbook.xml.rels", rels),
        {"xl/worksheets/sheet1.xml", huge, spaces_after("<worksheet><sheetData>" + rows_2000)}},
       {true, text_2000}},
      {"an ods whose content goes on beyond the cap", "bomb.ods",
       {{"content.xml", huge,
         spaces_after(R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
                      R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><office:body>)"
                      R"(<office:spreadsheet><table:table table:name="S">)")}},
       {false, "读取工作表失败: 工作簿解压后超过 128 MB，无法直接读取"}},
      {"an ods whose first table lies beyond the cap", "late.ods",
       {{"content.xml", huge,
         spaces_after(R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0">)")}},
       {false, "读取工作表失败: 工作簿解压后超过 128 MB，无法直接读取"}},
      {"shared strings beyond the cap fail the open", "bomb.xlsx",
       {text_entry("xl/workbook.xml", workbook), text_entry("xl/_rels/workbook.xml.rels", rels),
        {"xl/sharedStrings.xml", huge, spaces_after("<sst>")}},
       {false, "打开 Excel 失败: 工作簿解压后超过 128 MB，无法直接读取"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = put(c.file, make_zip(c.entries));
    // The archive is far below the file size cap, so that check cannot be what refuses it.
    EXPECT_LT(fs::file_size(p), 2u << 20);
    auto started = std::chrono::steady_clock::now();
    ImportText got = read_import_file(p.string());
    EXPECT_EQ(got.ok, c.result.ok);
    EXPECT_EQ(got.text, c.result.text);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

// Found by fuzzing: cells that a small workbook multiplies (columns far beyond the last, repeated
// ods cells and rows, one long shared string used by every cell) once hung the import or took all
// memory. Each reads within seconds, with cells beyond the last column left out and the text
// within kMaxSheetText.
TEST_F(ReadFileTest, CellsMultipliedBeyondTheSheetAreBounded) {
  const std::string workbook = kOneSheetWorkbook, rels = kOneSheetRels;
  // Wraps the XML of the rows in the smallest document with one table, "S", and declares the three
  // prefixes the rows use.
  auto ods = [](const std::string& row) {
    return text_entry("content.xml",
                      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
                      R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
                      R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)"
                      R"(<table:table table:name="S">)" + row + "</table:table></office:spreadsheet></office:body></office:document-content>");
  };
  // 8 MiB puts the xlsb cases on either side of the limit: seven cells make 56 MiB and are read,
  // nine make 72 MiB and are refused.
  const std::string long_text(8u << 20, 'x');
  const std::string kBeyond = "读取工作表失败: 工作表的内容超过 64 MB，无法直接读取";
  std::string shared_rows = "<worksheet><sheetData>";
  // Neither rows nor cells carry references, so they are placed by order. One copy of the string
  // per cell would come to 200,000 times 8 MiB, about 1.5 TiB.
  for (int i = 0; i < 200000; ++i) shared_rows += R"(<row><c t="s"><v>0</v></c></row>)";
  shared_rows += "</sheetData></worksheet>";
  struct Case {
    const char* name;
    const char* file;
    std::vector<ZipEntry> entries;
    bool ok;
    std::size_t lines;    // lines of the text at least
    std::string starts;   // what the text starts with (the error when not ok)
  } cases[] = {
      {"xlsx cells beyond column XFD are left out", "wide.xlsx",
       {text_entry("xl/workbook.xml", workbook), text_entry("xl/_rels/workbook.xml.rels", rels),
        text_entry("xl/worksheets/sheet1.xml",
                   R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="ZZZZZ1"><v>2</v></c></row>)"
                   R"(<row r="2"><c r="XFD2"><v>3</v></c></row></sheetData></worksheet>)")},
       true, 2, "1" + std::string(16383, '\t') + "\n"},
      {"ods text repeated over every column of a million rows", "repeated.ods",
       {ods(R"(<table:table-row table:number-rows-repeated="1000000"><table:table-cell office:value-type="string")"
            R"( table:number-columns-repeated="20000"><text:p>)" + std::string(100, 'y') + "</text:p></table:table-cell></table:table-row>")},
       false, 0, kBeyond},
      {"ods one letter repeated over every column of a million rows", "letters.ods",
       {ods(R"(<table:table-row table:number-rows-repeated="1000000"><table:table-cell office:value-type="string")"
            R"( table:number-columns-repeated="16384"><text:p>a</text:p></table:table-cell></table:table-row>)")},
       false, 0, kBeyond},
      {"ods spaces repeated over every column of a million rows", "spaces.ods",
       {ods(R"(<table:table-row table:number-rows-repeated="1048576"><table:table-cell office:value-type="string")"
            R"( table:number-columns-repeated="16384"><text:p>   </text:p></table:table-cell></table:table-row>)")},
       false, 0, "工作表「S」是空的"},  // every row renders empty, so it is left out, copies and all
      {"ods one letter repeated over 2000 rows of a thousand columns", "within.ods",
       {ods(R"(<table:table-row table:number-rows-repeated="1000000"><table:table-cell office:value-type="string")"
            R"( table:number-columns-repeated="1000"><text:p>a</text:p></table:table-cell></table:table-row>)")},
       true, 2000, "a\ta\t"},
      {"an 8 MiB shared string in 200,000 cells", "shared.xlsx",
       {text_entry("xl/workbook.xml", workbook), text_entry("xl/_rels/workbook.xml.rels", rels),
        text_entry("xl/sharedStrings.xml", "<sst><si><t>" + long_text + "</t></si></sst>"),
        text_entry("xl/worksheets/sheet1.xml", shared_rows)},
       false, 0, kBeyond},
      {"an 8 MiB shared string in nine cells of an xlsb", "shared.xlsb", xlsb_repeating(long_text, 9), false, 0, kBeyond},
      {"an 8 MiB shared string in seven cells of an xlsb", "seven.xlsb", xlsb_repeating(long_text, 7), true, 7,
       long_text + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = put(c.file, make_zip(c.entries));
    auto started = std::chrono::steady_clock::now();
    ImportText got = read_import_file(p.string());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // The message is cut to 200 bytes because a wrongly accepted text can be tens of megabytes. A
    // failure here ends the whole test, not just this case.
    ASSERT_EQ(got.ok, c.ok) << got.text.substr(0, 200);
    if (!c.ok) {
      EXPECT_EQ(got.text, c.starts);
      continue;
    }
    // The texts can be too large to write out in full, so a success is checked by its start, its
    // number of lines and its size.
    EXPECT_TRUE(got.text.starts_with(c.starts));
    EXPECT_GE(static_cast<std::size_t>(std::count(got.text.begin(), got.text.end(), '\n')), c.lines);
    EXPECT_LE(got.text.size(), kMaxSheetText);
  }

  // The xlsb the fuzzer found: a cell record at column 2^32 - 1 beside one at column 0.
  ImportText wide = read_import_file((kWorkbooks / "wide_columns.xlsb").string());
  ASSERT_TRUE(wide.ok) << wide.text;
  // Taking the far column at its word would need over four billion tabs in a line; the bound
  // allows about three lines of the widest sheet.
  EXPECT_LE(wide.text.size(), 3 * kMaxSheetColumns);
}

// Found by fuzzing, damaged compound documents: a table of FAT sectors that loops (the header's
// DIFAT sector names itself) once read on for a hundred thousand rounds, listing billions of sector
// entries; a mini sector size of 2^129 bytes was a shift beyond 64 bits. A chain or table longer
// than the file has sectors, and mini sectors of any size but 64 bytes, make the file damaged.
TEST(BiffCells, DamagedCompoundDocumentsReadNothing) {
  for (const char* file : {"fat_sector_loop.xls", "mini_sector_shift.xls"}) {
    SCOPED_TRACE(file);
    const std::string bytes = read_text(kWorkbooks / file);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_biff_cells(bytes).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
  // A sound workbook must still be read, otherwise a reader that refuses everything would pass.
  EXPECT_TRUE(read_biff_cells(read_text(kWorkbooks / "book.xls")).has_value());
}

// Found by fuzzing: an xls whose string runs past its record makes libfreexl read on beyond its
// buffer (AddressSanitizer in the fuzz build; here it happens to stop at a conversion error).
// freexl reads in a child process, so the import reports a failed open whatever freexl does.
TEST_F(ReadFileTest, XlsThatFreexlReadsPastItsBufferFailsToOpen) {
  ImportText got = read_import_file((kWorkbooks / "string_past_record.xls").string());
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.text.starts_with("打开 Excel 失败: ")) << got.text;
  // The child leaves nothing behind, and the next file reads as before.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_TRUE(read_import_file((kWorkbooks / "book.xls").string()).ok);
}

TEST_F(ReadFileTest, XlsxCellKindsBeyondTheFixture) {
  const std::string workbook =
      R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
      R"(<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  // The target starts with a slash, so it is resolved from the root of the archive and not from
  // the xl folder, and the sheet has another name than usual.
  const std::string rels =
      R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="/xl/worksheets/other.xml"/></Relationships>)";
  // An ISO date, a formula's text, an error, cells without references (they follow the previous
  // one), a cell with a formula but no value, and a prefixed namespace.
  const std::string sheet =
      R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
      R"(<x:row r="2"><x:c r="B2" t="d"><x:v>2024-01-15T08:30:00</x:v></x:c><x:c t="str"><x:f>A1</x:f><x:v> 公式 </x:v></x:c>)"
      R"(<x:c t="e"><x:v>#N/A</x:v></x:c><x:c r="F2"><x:f>1+1</x:f></x:c></x:row>)"
      R"(<x:row><x:c><x:v>1.5</x:v></x:c></x:row></x:sheetData></x:worksheet>)";
  // After B2 the cells without references take C2 and D2. F2 has a formula but no value and does
  // not widen the sheet, so lines have four fields, A to D. The row without a number comes after
  // row 2, and its first cell starts again at column A.
  fs::path p = put("kinds.xlsx", make_zip({text_entry("xl/workbook.xml", workbook), text_entry("xl/_rels/workbook.xml.rels", rels),
                                           text_entry("xl/worksheets/other.xml", sheet)}));
  // The second row's cell lands in column A, so every line starts there.
  EXPECT_EQ(read_ok(p), "\t2024-01-15T08:30:00\t公式\t#N/A\n1.5\t\t\t\n");
}

TEST_F(ReadFileTest, DamagedWorkbooksGiveClearErrors) {
  std::string xlsx = read_text(kWorkbooks / "book.xlsx");
  std::string flipped = xlsx;
  // The name is 24 bytes long, so 40 lands 16 bytes past its end. XOR with a value other than zero
  // is certain to change the byte.
  flipped[xlsx.find("xl/worksheets/sheet1.xml") + 40] ^= 0x55;  // inside the sheet's compressed data
  struct Case {
    const char* name;
    std::string bytes;
    // Compared as a prefix, since some readers add details of their own. The flipped file opens
    // and fails later, while its sheet is read, hence the other wording.
    const char* error_start;
  } cases[] = {
      {"garbage.xlsx", "not a workbook at all", "打开 Excel 失败: not a zip archive"},
      {"garbage.xlsb", "not a workbook at all", "打开 Excel 失败: not a zip archive"},
      {"garbage.ods", "not a workbook at all", "打开 Excel 失败: not a zip archive"},
      {"garbage.xls", "not a workbook at all", "打开 Excel 失败: "},
      {"GARBAGE.XLS", "not a workbook at all", "打开 Excel 失败: Cannot detect file format"},
      {"cut.xlsx", xlsx.substr(0, xlsx.size() / 2), "打开 Excel 失败: zip archive without a central directory"},
      {"flipped.xlsx", flipped, "读取工作表失败: damaged compressed data in zip entry xl/worksheets/sheet1.xml"},
      {"cut.xls", read_text(kWorkbooks / "book.xls").substr(0, 1000), "打开 Excel 失败: "},
      {"xlsx-named.ods", xlsx, "打开 Excel 失败: zip entry content.xml not found"},
      {"ods-named.xlsb", read_text(kWorkbooks / "book.ods"), "打开 Excel 失败: zip entry xl/workbook.bin not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The extension chooses the reader, not the content: an xlsx named .ods is a readable zip and
    // fails because content.xml is not in it.
    std::string error = read_fails(put(c.name, c.bytes));
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    EXPECT_GT(error.size(), std::strlen("打开 Excel 失败: ")) << error;  // the reader says why
  }
  // No sheets at all.
  fs::path none = put("none.xlsx", make_zip({text_entry("xl/workbook.xml", "<workbook><sheets/></workbook>")}));
  // The workbook itself opens, so this message comes without the prefix for a failed open.
  EXPECT_EQ(read_fails(none), "Excel 里没有工作表");
  fs::path no_table = put("none.ods", make_zip({text_entry("content.xml", "<office:document-content/>")}));
  // The root element uses the office prefix without declaring it, so the XML parser stops before
  // any table is looked for.
  EXPECT_EQ(read_fails(no_table), "打开 Excel 失败: XML error at line 1: unbound prefix");
}

}  // namespace
}  // namespace vantorel::store
