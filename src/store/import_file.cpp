/*
 * Turns a file on disk into text for import. The lower-cased extension decides the route: document
 * formats are refused, workbooks go through a sheet reader, and anything else is taken as text.
 * Both remaining routes first load the whole file through OpenFile, which keeps the descriptor
 * open and holds the first error until it is asked for.
 */
#include "import_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/fileio.h"
#include "core/text.h"
#include "workbook_readers.h"

namespace vantorel::store {
namespace {

constexpr const char* kNotAFile = "不是普通文件，无法读取";
constexpr const char* kTooLarge = "文件超过 64 MB，无法直接读取";

// The extension as written (no case change), under the same rules as import_extension.
std::string raw_extension(std::string_view path) {
  std::string name = std::filesystem::path(path).filename().string();
  std::size_t dot = name.rfind('.');
  // A leading dot is no extension, so ".xlsx" gives "" while "a.b.xlsx" gives "xlsx".
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  return utf8_valid(ext) ? ext : "";
}

class OpenFile {
 public:
  explicit OpenFile(const std::string& path) {
    // Non-blocking, so that a named pipe cannot hold the program; regular files read as usual.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
      error_ = system_error_text(errno);
      return;
    }
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that read() will read. On
    // failure the descriptor stays open until the destructor closes it.
    if (::fstat(fd_, &st) != 0) error_ = system_error_text(errno);
    else if (S_ISDIR(st.st_mode)) error_ = system_error_text(EISDIR);
    else if (!S_ISREG(st.st_mode)) error_ = kNotAFile;
    else if (static_cast<std::uint64_t>(st.st_size) > kMaxImportFile) error_ = kTooLarge;
  }
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // The whole file (at most kMaxImportFile bytes); nothing with error() set.
  std::optional<std::string> read() {
    if (!error_.empty()) return std::nullopt;
    std::string out;
    char buf[1 << 16];
    while (true) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = system_error_text(errno);
        return std::nullopt;
      }
      if (n == 0) return out;
      // Checked before appending, so out never exceeds the limit even if the file has grown since
      // fstat.
      if (out.size() + static_cast<std::size_t>(n) > kMaxImportFile) {
        error_ = kTooLarge;  // grew while being read
        return std::nullopt;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // A name under which this very file opens again.
  std::string proc_path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

SheetRead read_workbook(OpenFile& file, std::string_view bytes, const std::string& ext_as_written) {
  enum Kind { kXls, kXlsx, kXlsb, kOds };
  auto read_kind = [&](Kind k) {
    switch (k) {
      case kXls: return read_xls_sheet(file.proc_path(), bytes);
      case kXlsx: return read_xlsx_sheet(bytes);
      case kXlsb: return read_xlsb_sheet(bytes);
      case kOds: return read_ods_sheet(bytes);
    }
    return sheet_open_failure("unknown kind");
  };
  // The comparison is case-sensitive: "xlsx" goes straight to its reader, whereas "XLSX" matches
  // none of these and falls through to the probing loop.
  const std::string& e = ext_as_written;
  if (e == "xls" || e == "xla") return read_kind(kXls);
  if (e == "xlsx" || e == "xlsm" || e == "xlam") return read_kind(kXlsx);
  if (e == "xlsb") return read_kind(kXlsb);
  if (e == "ods") return read_kind(kOds);
  for (Kind k : {kXls, kXlsx, kXlsb, kOds}) {
    SheetRead r = read_kind(k);
    // Only a failure to open moves on to the next kind; a workbook that opens but has no sheets or
    // an unreadable one ends the search with that result.
    if (r.failure != SheetRead::Failure::kOpen) return r;
  }
  return sheet_open_failure("Cannot detect file format");
}

ImportText failed(std::string text) { return {false, std::move(text)}; }

}  // namespace

std::string import_extension(std::string_view path) { return utf8_to_lower(raw_extension(path)); }

ImportText read_import_file(const std::string& path) {
  std::string ext = import_extension(path);
  // Refused before the file is opened, so even a missing file gets this answer.
  if (ext == "doc" || ext == "docx" || ext == "pdf") {
    std::string upper = ext;
    // Works because ext can only be one of the three names above, all lower-case ASCII letters.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    return failed(upper + " 暂不支持直读，请「导出为纯文本」后再导入（Excel 已支持直接读）");
  }
  // Must outlive read_workbook, since proc_path names this object's descriptor.
  OpenFile file(path);
  auto bytes = file.read();
  bool workbook = ext == "xls" || ext == "xlsx" || ext == "xlsb" || ext == "ods";
  if (!workbook) {
    if (!bytes) return failed(file.error());
    return {true, utf8_valid(*bytes) ? std::move(*bytes) : utf8_lossy(*bytes)};
  }
  if (!bytes) return failed("打开 Excel 失败: " + file.error());
  // Passes the extension as written, not the lower-cased ext that chose this route.
  SheetRead sheet = read_workbook(file, *bytes, raw_extension(path));
  switch (sheet.failure) {
    case SheetRead::Failure::kOpen: return failed("打开 Excel 失败: " + sheet.error);
    case SheetRead::Failure::kNoSheets: return failed("Excel 里没有工作表");
    case SheetRead::Failure::kSheet: return failed("读取工作表失败: " + sheet.error);
    case SheetRead::Failure::kNone: break;
  }
  // A sheet holding nothing but white space counts as empty.
  if (trim_unicode_ws(sheet.text).empty()) return failed("工作表「" + sheet.sheet_name + "」是空的");
  return {true, std::move(sheet.text)};
}

}  // namespace vantorel::store
