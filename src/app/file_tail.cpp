#include "file_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantorel {
namespace {

// Up to limit bytes of fd from offset on; nullopt on a read error.
std::optional<std::string> read_range(int fd, std::size_t offset, std::size_t limit) {
  std::string out;
  char buf[1 << 16];
  while (out.size() < limit) {
    std::size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset + out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::optional<std::string> read_file_tail(const std::filesystem::path& path, std::size_t cap) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    auto size = static_cast<std::size_t>(st.st_size);
    if (size <= cap) {
      text = read_range(fd, 0, cap);
    } else if ((text = read_range(fd, size - cap, cap))) {
      std::size_t first_break = text->find('\n');
      text = first_break == std::string::npos ? std::string() : text->substr(first_break + 1);
    }
  }
  ::close(fd);
  return text;
}

}  // namespace vantorel
