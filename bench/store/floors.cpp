/*
 * Does the plain reading, replacing and appending that the store's commands are timed against.
 * Replacing and appending go through the helpers of core/fileio, while reading calls the system
 * directly.
 */
#include "floors.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "core/fileio.h"

namespace vantorel::bench {

void read_like_cat(const std::filesystem::path& file) {
  // Static, so allocating and zeroing the buffer costs time in the first call only; concurrent
  // calls would share it.
  static std::vector<char> buffer(128 << 10);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

void write_synced(const std::filesystem::path& target, std::uint64_t size) {
  static const std::string chunk(1 << 20, 'x');
  AtomicFileWriter writer(target);
  for (std::uint64_t left = size; left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    if (writer.write(std::string_view(chunk).substr(0, n))) return;
    left -= n;
  }
  writer.commit();
}

void append_locked(const std::filesystem::path& file, std::size_t size) {
  // The line feed takes one of the bytes: size 100 gives 99 x's. Size 0 still appends one byte, as
  // the test keeps the unsigned subtraction from wrapping.
  std::string line(size > 0 ? size - 1 : 0, 'x');
  line += '\n';
  append_with_line_guard(file, line);
}

void settle_writeback() { ::sync(); }

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
  return text;
}

}  // namespace vantorel::bench
