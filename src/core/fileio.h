// File reading and crash-safe writing shared by every subsystem.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// What read_file reads at most unless told otherwise: the program's small files (settings,
// preferences, projects.json, the device record) stay far below it.
inline constexpr std::uint64_t kSmallFileLimit = 16u << 20;

// The whole file, or nullopt when it cannot be read (error text in *error when given). Only a
// regular file (a symlink to one included) of at most max_bytes is read: a FIFO, a device such as
// /dev/zero or an oversized file fails at once instead of hanging or eating memory.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error = nullptr,
                                     std::uint64_t max_bytes = kSmallFileLimit);

// As a mode below: the permission bits of the file being replaced, exactly (0644 less the umask
// when there is none), so a rewrite never widens or narrows who may read the file.
inline constexpr unsigned kModeOfExisting = ~0u;

// Writes the bytes to a temporary file in the same folder, flushes it to disk and renames it over
// the target, so a crash leaves either the old or the new file whole. Returns the system's error
// text on failure (the old file is then untouched). mode: permission bits of the new file.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             unsigned mode = 0644);

// As write_file_atomic, but the new file is renamed into place at once and flushed to disk (with
// its folder) on a background thread afterwards, so the caller never waits for a busy disk: an
// fsync behind other programs' writes can take seconds. Readers see the old or the whole new file;
// only a power loss within a moment of the write can lose the new content. For files the program
// can do without, such as screenshots, never for the user's records or settings.
std::optional<std::string> write_file_flushed_later(const std::filesystem::path& path, std::string_view bytes,
                                                    unsigned mode = 0644);

// Writes all of bytes to fd, going on after short writes; the system's error text on failure.
std::optional<std::string> write_all(int fd, std::string_view bytes);

// A fresh temporary name beside path, "<path>.tmp-<pid>-<counter>-<random>", the form that
// remove_stale_temp_files and remove_dead_temp_files recognise.
std::string temp_name_for(const std::filesystem::path& path);

// Copies length bytes of the open file `from`, from offset on, to the current position of `to`,
// without passing them through memory where the system allows it. The system's error text on
// failure (a source shorter than asked for included).
std::optional<std::string> copy_file_part(int from, std::uint64_t offset, std::uint64_t length, int to);

// Builds a file's new content in a temporary file in the same folder and puts it in place whole on
// commit() (flush to disk, rename over the target). Dropped without a commit, it removes the
// temporary file and leaves the target untouched. Every call returns the system's error text on
// failure; after a failure the writer stays failed.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path target, unsigned mode = 0644);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  std::optional<std::string> write(std::string_view bytes);
  // Copies length bytes of another open file, from offset on, without passing them through memory
  // where the system allows it.
  std::optional<std::string> copy_from(int fd, std::uint64_t offset, std::uint64_t length);
  // Flushes and closes the temporary file, then renames it over the target.
  std::optional<std::string> commit();
  // Renames the temporary file over the target now; the flush to disk of the file and its folder
  // follows on a background thread (see write_file_flushed_later).
  std::optional<std::string> commit_flushing_later();
  // The inode number the committed file has (0 before a commit): lets a caller tell its own file
  // from one another process put in its place after the rename.
  std::uint64_t committed_inode() const { return inode_; }

 private:
  std::optional<std::string> fail(std::string text);
  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
  std::uint64_t inode_ = 0;
  std::optional<std::string> error_;
};

// Removes the temporary files that an AtomicFileWriter of path left behind when its process died
// before committing (those of live processes stay).
void remove_stale_temp_files(const std::filesystem::path& path);

// The same for every target in folder whose file name belongs() accepts: removes
// "<name>.tmp-<pid>-..." and its hidden form ".<name>.tmp-<pid>-..." when process pid is gone.
void remove_dead_temp_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& belongs);

// How long LockedFile::open waits for another process to let go of the file before giving up: far
// longer than any rewrite takes, short enough that a stopped or hung process never holds the
// caller forever.
inline constexpr std::chrono::milliseconds kLockWait{30000};

// An open file with an exclusive advisory lock (flock) on it, shared by every process that writes
// the file this way. The locked file is the one at the path when the lock was granted: a writer
// that renamed a new file over the path meanwhile is waited out, and the new file locked instead.
class LockedFile {
 public:
  // flags: open flags (O_CLOEXEC is added); with O_CREAT the file is created with mode 0644. Waits
  // for the lock as long as another process holds it, up to wait; then fails with a text that
  // says the file is busy (kFileBusyText after the file's name).
  static std::optional<LockedFile> open(const std::filesystem::path& path, int flags, std::string* error = nullptr,
                                        std::chrono::milliseconds wait = kLockWait);
  LockedFile(LockedFile&& other) noexcept : lock_fd_(other.lock_fd_), fd_(other.fd_) {
    other.lock_fd_ = other.fd_ = -1;
  }
  LockedFile& operator=(LockedFile&&) = delete;
  LockedFile(const LockedFile&) = delete;
  ~LockedFile();
  int fd() const { return fd_ >= 0 ? fd_ : lock_fd_; }

 private:
  LockedFile(int lock_fd, int fd) : lock_fd_(lock_fd), fd_(fd) {}
  int lock_fd_;  // opened for reading only; holds the lock
  int fd_;       // opened with the caller's flags when they ask for writing; -1 otherwise
};

inline constexpr std::string_view kFileBusyText = " 一直被另一个进程占用，等待后仍未释放，请稍后再试";

// Appends bytes to a file opened for appending, first adding a line feed when the file is not
// empty and does not end with one (so a torn last line cannot swallow what is appended). All or
// nothing: on any failure (a full disk, say) the file is cut back to its old length. Returns the
// error text on failure.
std::optional<std::string> append_whole(int fd, std::string_view bytes);

// append_whole under the file's LockedFile lock (the file is created when missing).
std::optional<std::string> append_with_line_guard(const std::filesystem::path& path, std::string_view bytes);

// The system's text for an errno value.
std::string system_error_text(int err);

}  // namespace vantorel
