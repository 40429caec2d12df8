/*
 * Reads files whole, replaces them atomically and appends to them, using POSIX calls directly.
 * Functions that write return an error text, and nullopt means success, whereas for read_file
 * nullopt means failure.
 */
#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace vantorel {
namespace {

// One write may take only part of the data: if 4 of 10 bytes go out, the loop continues with the
// remaining 6. An interrupted call is repeated.
std::optional<std::string> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error_text(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// The counter separates threads of this process and the process id separates processes. Extending
// the target's own path keeps the file in the same folder, which rename needs to stay on one file
// system.
std::string temp_name_for(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng{std::random_device{}()};
  return path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(rng() % 1000000);
}

}  // namespace

std::string system_error_text(int err) { return std::strerror(err); }

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = system_error_text(errno);
    return std::nullopt;
  }
  std::string out;
  struct stat st {};
  // The size is only a hint for reserving memory; the loop reads until the end, so a file that
  // grows or reports size 0 is still read fully.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close, which may change errno.
      if (error) *error = system_error_text(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             unsigned mode) {
  std::string tmp = temp_name_for(path);
  // O_EXCL makes the call fail rather than write into a file that already exists.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return system_error_text(errno);
  auto fail = [&](std::string text) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::optional<std::string>(std::move(text));
  };
  if (auto err = write_all(fd, bytes)) return fail(*err);
  // The data must be on disk before the rename, or a crash could leave the new name on incomplete
  // content.
  if (::fsync(fd) != 0) return fail(system_error_text(errno));
  // This path does not use `fail`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return system_error_text(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return system_error_text(e);
  }
  // Make the rename itself durable.
  std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A failure from here on is not reported, as the target has already been replaced.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

std::optional<std::string> append_with_line_guard(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return system_error_text(errno);
  std::string prefix;
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size > 0) {
    char last = 0;
    // A file ending in "ab" that gets "cd" becomes "ab", line feed, "cd"; an empty file gets no
    // prefix.
    if (::pread(fd, &last, 1, size - 1) == 1 && last != '\n') prefix = "\n";
  }
  std::string data = prefix;
  data.append(bytes);
  auto err = write_all(fd, data);
  // A write error takes precedence over a later close error.
  if (::close(fd) != 0 && !err) err = system_error_text(errno);
  return err;
}

}  // namespace vantorel
