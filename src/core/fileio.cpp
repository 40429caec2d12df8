#include "fileio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include "step_timing.h"

namespace vantorel {
namespace {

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

std::string temp_name_for(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng{std::random_device{}()};
  return path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(rng() % 1000000);
}

}  // namespace

std::string system_error_text(int err) { return std::strerror(err); }

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error, std::uint64_t max_bytes) {
  auto fail = [&](std::string text, int fd) -> std::optional<std::string> {
    if (error) *error = std::move(text);
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  };
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(system_error_text(errno), -1);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(system_error_text(errno), fd);
  if (!S_ISREG(st.st_mode)) return fail("not a regular file", fd);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(system_error_text(EFBIG), fd);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno), fd);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return fail(system_error_text(EFBIG), fd);  // grew while read
  }
  ::close(fd);
  return out;
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, unsigned mode)
    : target_(std::move(target)), temp_(temp_name_for(target_)) {
  std::optional<unsigned> exact;
  struct stat st {};
  if (mode == kModeOfExisting && ::stat(target_.c_str(), &st) == 0) exact = st.st_mode & 07777;
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode == kModeOfExisting ? 0644 : mode);
  if (fd_ < 0) error_ = system_error_text(errno);
  created_ = fd_ >= 0;
  if (fd_ >= 0 && exact && ::fchmod(fd_, *exact) != 0) error_ = system_error_text(errno);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (created_ && !committed_) ::unlink(temp_.c_str());
}

std::optional<std::string> AtomicFileWriter::fail(std::string text) {
  if (!error_) error_ = std::move(text);
  return error_;
}

std::optional<std::string> AtomicFileWriter::write(std::string_view bytes) {
  if (error_) return error_;
  if (auto err = write_all(fd_, bytes)) return fail(*err);
  return std::nullopt;
}

std::optional<std::string> copy_file_part(int from, std::uint64_t offset, std::uint64_t length, int to) {
  auto off = static_cast<off_t>(offset);
  while (length > 0) {
    ssize_t n = ::copy_file_range(from, &off, to, nullptr, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return system_error_text(errno);
    if (n <= 0) {
      // No in-kernel copy here (or the source ended early): copy through a buffer.
      char buf[1 << 16];
      ssize_t r = ::pread(from, buf, std::min<std::uint64_t>(sizeof buf, length), off);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return system_error_text(errno);
      if (r == 0) return system_error_text(EIO);
      if (auto err = write_all(to, std::string_view(buf, static_cast<std::size_t>(r)))) return err;
      n = r;
      off += r;
    }
    length -= static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> AtomicFileWriter::copy_from(int fd, std::uint64_t offset, std::uint64_t length) {
  if (error_) return error_;
  if (auto err = copy_file_part(fd, offset, length, fd_)) return fail(*err);
  return std::nullopt;
}

namespace {

int open_folder_of(const std::filesystem::path& target) {
  std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Flushes the file and then the folder (-1: none), and closes both.
void flush_and_close(int fd, int dfd) {
  ::fsync(fd);
  ::close(fd);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

std::optional<std::string> AtomicFileWriter::commit_flushing_later() {
  if (error_) return error_;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(system_error_text(errno));
  committed_ = true;
  int fd = fd_, dfd = open_folder_of(target_);
  fd_ = -1;
  try {
    std::thread([fd, dfd] { flush_and_close(fd, dfd); }).detach();
  } catch (const std::system_error&) {
    flush_and_close(fd, dfd);  // no thread to be had: flush here rather than not at all
  }
  return std::nullopt;
}

std::optional<std::string> AtomicFileWriter::commit() {
  if (error_) return error_;
  if (timed_step("file.fsync", [&] { return ::fsync(fd_); }) != 0) return fail(system_error_text(errno));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(system_error_text(errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(system_error_text(errno));
  committed_ = true;
  // Make the rename itself durable.
  int dfd = open_folder_of(target_);
  if (dfd >= 0) {
    timed_step("file.fsync_folder", [&] { return ::fsync(dfd); });
    ::close(dfd);
  }
  return std::nullopt;
}

void remove_stale_temp_files(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".tmp-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // <name>.tmp-<pid>-<counter>-<random>
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || *end != '-' || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             unsigned mode) {
  AtomicFileWriter writer(path, mode);
  if (auto err = writer.write(bytes)) return err;
  return writer.commit();
}

std::optional<std::string> write_file_flushed_later(const std::filesystem::path& path, std::string_view bytes,
                                                    unsigned mode) {
  AtomicFileWriter writer(path, mode);
  if (auto err = writer.write(bytes)) return err;
  return writer.commit_flushing_later();
}

std::optional<LockedFile> LockedFile::open(const std::filesystem::path& path, int flags, std::string* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) break;
    int r;
    while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat locked {}, at_path {};
    if (r == 0 && ::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &at_path) == 0 && locked.st_dev == at_path.st_dev &&
        locked.st_ino == at_path.st_ino)
      return LockedFile(fd);
    int err = errno;
    ::close(fd);  // replaced (or removed) while we waited: lock what is there now
    if (r != 0) {
      errno = err;
      break;
    }
  }
  if (error) *error = system_error_text(errno ? errno : EAGAIN);
  return std::nullopt;
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

std::optional<std::string> append_whole(int fd, std::string_view bytes) {
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) return system_error_text(errno);
  std::string data;
  if (size > 0) {
    char last = 0;
    if (::pread(fd, &last, 1, size - 1) == 1 && last != '\n') data = "\n";
  }
  data.append(bytes);
  if (auto err = write_all(fd, data)) {
    // Nothing of a failed append may stay behind: a fragment would corrupt the next line, and a
    // line whose final line feed failed would be stored although the caller hears of a failure.
    while (::ftruncate(fd, size) != 0 && errno == EINTR) {
    }
    return err;
  }
  return std::nullopt;
}

std::optional<std::string> append_with_line_guard(const std::filesystem::path& path, std::string_view bytes) {
  std::string error;
  auto file = LockedFile::open(path, O_RDWR | O_CREAT | O_APPEND, &error);
  if (!file) return error;
  return append_whole(file->fd(), bytes);
}

}  // namespace vantorel
