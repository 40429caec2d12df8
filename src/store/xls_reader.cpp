// xls (and xla): BIFF workbooks through libfreexl. freexl hands date and time cells over as texts;
// they are turned back into the serial day counts the sheet holds.
//
// freexl reads damaged files beyond its own buffers (found by fuzzing: a string whose length runs
// past its record makes it convert the memory after it, up to the end of the stack). It therefore
// reads in a child process of its own, which hands the sheet back through a pipe: whatever a file
// makes freexl do stays in that child, and a child that crashes or hangs is a damaged workbook.
#include <fcntl.h>
#include <freexl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/fileio.h"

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

SheetRead read_with_freexl(const std::filesystem::path& path, std::string_view bytes) {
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
        case FREEXL_CELL_SST_TEXT: cell = sheet.text_cell(v.value.text_value ? v.value.text_value : ""); break;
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
  finish_sheet(out, sheet, std::nullopt);
  return out;
}

// The sheet in the child's message: the failure kind, then error, sheet name and text, each as
// its 8-byte length and bytes.
void put_field(std::string& out, std::string_view field) {
  const std::uint64_t n = field.size();
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out.append(field);
}

bool take_field(std::string_view& in, std::string& field) {
  std::uint64_t n = 0;
  if (in.size() < sizeof n) return false;
  std::memcpy(&n, in.data(), sizeof n);
  in.remove_prefix(sizeof n);
  if (n > in.size()) return false;
  field = std::string(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

std::string sheet_message(const SheetRead& read) {
  std::string out(1, static_cast<char>(read.failure));
  put_field(out, read.error);
  put_field(out, read.sheet_name);
  put_field(out, read.text);
  return out;
}

std::optional<SheetRead> sheet_of_message(std::string_view in) {
  SheetRead read;
  if (in.empty() || static_cast<unsigned char>(in[0]) > static_cast<unsigned char>(SheetRead::Failure::kSheet))
    return std::nullopt;
  read.failure = static_cast<SheetRead::Failure>(in[0]);
  in.remove_prefix(1);
  if (!take_field(in, read.error) || !take_field(in, read.sheet_name) || !take_field(in, read.text) || !in.empty())
    return std::nullopt;
  return read;
}

// The longest the child may take, and the most it may send (the sheet's text is bounded well below).
constexpr auto kChildTime = std::chrono::seconds(60);
constexpr std::size_t kMaxMessage = 4 * kMaxSheetText;

[[noreturn]] void run_child(int fd, const std::filesystem::path& path, std::string_view bytes) {
  const std::string message = sheet_message(read_with_freexl(path, bytes));
  for (std::size_t done = 0; done < message.size();) {
    const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (errno != EINTR) ::_exit(1);
  }
  ::_exit(0);
}

// Everything the child sends until it closes the pipe; nullopt when it sends too much or takes
// too long.
std::optional<std::string> read_child(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kChildTime;
  std::string message;
  char buf[1 << 16];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return message;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    message.append(buf, static_cast<std::size_t>(n));
    if (message.size() > kMaxMessage) return std::nullopt;
  }
}

}  // namespace

SheetRead read_xls_sheet(const std::filesystem::path& path, std::string_view bytes) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return sheet_open_failure(system_error_text(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return sheet_open_failure(system_error_text(err));
  }
  if (child == 0) {
    ::close(fds[0]);
    run_child(fds[1], path, bytes);
  }
  ::close(fds[1]);
  std::optional<std::string> message = read_child(fds[0]);
  ::close(fds[0]);
  if (!message) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::optional<SheetRead> read;
  if (message && WIFEXITED(status) && WEXITSTATUS(status) == 0) read = sheet_of_message(*message);
  return read ? std::move(*read) : sheet_open_failure(freexl_error_text(FREEXL_CRAFTED_FILE));
}

}  // namespace vantorel::store
