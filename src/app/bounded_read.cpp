#include "bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantorel {
namespace {

// An open descriptor of a regular file, closed on scope exit.
class RegularFile {
 public:
  explicit RegularFile(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) size_ = static_cast<std::size_t>(st.st_size);
  }
  ~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool open() const { return fd_ >= 0; }
  std::size_t size() const { return size_; }

  // Up to limit bytes from offset on; nullopt on a read error.
  std::optional<std::string> read_from(std::size_t offset, std::size_t limit) {
    std::string out;
    char buf[1 << 16];
    while (out.size() < limit) {
      std::size_t want = std::min(sizeof buf, limit - out.size());
      ssize_t n = ::pread(fd_, buf, want, static_cast<off_t>(offset + out.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t cap) {
  RegularFile file(path);
  if (!file.open() || file.size() > cap) return std::nullopt;
  // One byte more than the cap tells a file that grew past it since fstat.
  auto text = file.read_from(0, cap + 1);
  if (!text || text->size() > cap) return std::nullopt;
  return text;
}

std::optional<std::string> read_regular_file_tail(const std::filesystem::path& path, std::size_t cap) {
  RegularFile file(path);
  if (!file.open()) return std::nullopt;
  if (file.size() <= cap) return file.read_from(0, cap);
  auto text = file.read_from(file.size() - cap, cap);
  if (!text) return std::nullopt;
  std::size_t first_break = text->find('\n');
  return first_break == std::string::npos ? std::string() : text->substr(first_break + 1);
}

}  // namespace vantorel
