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
  struct stat st {};
  if (::fstat(fd_, &st) == 0) inode_ = st.st_ino;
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
  struct stat st {};
  if (::fstat(fd_, &st) == 0) inode_ = st.st_ino;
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

void remove_dead_temp_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& belongs) {
  constexpr std::string_view kMark = ".tmp-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    // [.]<name>.tmp-<pid>-<counter>-<random>
    std::size_t mark = name.rfind(kMark);
    if (mark == std::string::npos) continue;
    std::string_view target = std::string_view(name).substr(0, mark);
    if (!belongs(target) && !(target.size() > 1 && target[0] == '.' && belongs(target.substr(1)))) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + mark + kMark.size(), &end, 10);
    if (pid <= 0 || *end != '-' || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

void remove_stale_temp_files(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  remove_dead_temp_files(path.parent_path(), [&](std::string_view target) { return target == name; });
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

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the exclusive lock on fd, waiting until deadline at most; false with *err (0 when the time
// ran out). It looks again after pauses that grow to 2 ms (a blocking wait could not be bounded);
// the turnstile of LockedFile::open sees to it that a long waiter is not overtaken.
bool lock_before(int fd, std::chrono::steady_clock::time_point deadline, int* err) {
  constexpr std::chrono::microseconds kLongestPause{2000};
  std::chrono::microseconds pause{50};
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *err = errno;
      return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      *err = 0;
      return false;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
  return true;
}

}  // namespace

std::optional<LockedFile> LockedFile::open(const std::filesystem::path& path, int flags, std::string* error,
                                           std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  int err = 0;
  // err 0: the time ran out while other processes kept the file.
  auto failed = [&]() -> std::optional<LockedFile> {
    if (error) *error = err == 0 ? path.filename().string() + std::string(kFileBusyText) : system_error_text(err);
    return std::nullopt;
  };
  // A turnstile keeps a process from waiting on and on: a lock on the file's folder, taken by a
  // process that has waited for the file longer than kPatience and held until it has the file's
  // lock. Every process passes it before it asks for the file, so one that has just let go of the
  // file and wants it again queues behind the long waiter instead of taking the file back before
  // that one looks again (on a busy machine this could go on for as long as the first kept
  // writing). Waits shorter than that stay unordered, so a process may do a few things in a row.
  // The program never holds one LockedFile while it asks for another, so the turnstile shared by
  // a folder cannot deadlock.
  constexpr std::chrono::milliseconds kPatience{500};
  struct Gate {
    int fd = -1;
    ~Gate() {
      if (fd >= 0) ::close(fd);  // lets the next one through
    }
  } gate;
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  gate.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool queued = false;  // this process holds the turnstile
  auto queue = [&](bool stay) {
    if (gate.fd < 0) return true;
    if (!lock_before(gate.fd, deadline, &err)) return false;
    if (!stay) ::flock(gate.fd, LOCK_UN);
    queued = stay;
    return true;
  };
  if (!queue(false)) return failed();
  const auto patience_ends = std::min(deadline, std::chrono::steady_clock::now() + kPatience);
  while (true) {
    // The lock is waited for on a descriptor opened for reading only: when the file turns out to
    // have been replaced meanwhile, closing it tells nobody watching the folder of a write.
    int lock_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (flags & O_CREAT), 0644);
    if (lock_fd < 0) {
      err = errno;
      break;
    }
    bool got = lock_before(lock_fd, queued ? deadline : patience_ends, &err);
    if (!got && err == 0 && !queued && std::chrono::steady_clock::now() < deadline) {
      if (!queue(true)) {
        ::close(lock_fd);
        break;
      }
      got = lock_before(lock_fd, deadline, &err);
    }
    if (!got) {
      ::close(lock_fd);
      break;
    }
    struct stat locked {}, at_path {};
    if (::fstat(lock_fd, &locked) == 0 && ::stat(path.c_str(), &at_path) == 0 && same_file(locked, at_path)) {
      if (!writes) return LockedFile(lock_fd, -1);
      int fd = ::open(path.c_str(), (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
      struct stat opened {};
      if (fd >= 0 && ::fstat(fd, &opened) == 0 && same_file(opened, locked)) return LockedFile(lock_fd, fd);
      if (fd < 0 && errno != ENOENT) {
        err = errno;
        ::close(lock_fd);
        break;
      }
      if (fd >= 0) ::close(fd);
    }
    ::close(lock_fd);  // replaced (or removed) while we waited: lock what is there now
    if (std::chrono::steady_clock::now() >= deadline) {
      err = 0;
      break;
    }
  }
  return failed();
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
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
