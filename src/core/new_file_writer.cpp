#include "new_file_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fileio.h"

namespace vantorel {

NewFileWriter::NewFileWriter(std::filesystem::path folder, std::string_view temp_base, unsigned mode)
    : folder_(std::move(folder)) {
  // An unnamed file can be given a name later only through /proc.
  if (::access("/proc/self/fd", X_OK) == 0) fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd_ >= 0) return;
  temp_ = temp_name_for(folder_ / ("." + std::string(temp_base)));
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd_ < 0) {
    error_ = system_error_text(errno);
    temp_.clear();
  }
}

NewFileWriter::~NewFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
}

std::optional<std::string> NewFileWriter::fail(std::string text) {
  if (!error_) error_ = std::move(text);
  return error_;
}

std::optional<std::string> NewFileWriter::write(std::string_view bytes) {
  if (error_) return error_;
  if (auto err = write_all(fd_, bytes)) return fail(*err);
  return std::nullopt;
}

int NewFileWriter::place(const std::filesystem::path& target) {
  if (temp_.empty()) {
    std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
  }
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  // No renaming without replacing here: a second link is made only where no file is.
  if (::link(temp_.c_str(), target.c_str()) == 0) {
    ::unlink(temp_.c_str());
    return 0;
  }
  if (errno == EEXIST) return -1;
  // Nor links: look first. Only such a file system leaves a moment in which another writer of the
  // same name could come between.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(temp_.c_str(), target.c_str());
}

std::optional<std::string> NewFileWriter::commit(const std::function<std::string(unsigned)>& name_for,
                                                 std::filesystem::path* path) {
  if (error_) return error_;
  if (::fsync(fd_) != 0) return fail(system_error_text(errno));
  for (unsigned n = 0; n < kMaxNames; ++n) {
    std::filesystem::path target = folder_ / name_for(n);
    if (place(target) != 0) {
      if (errno == EEXIST) continue;
      return fail(system_error_text(errno));
    }
    committed_ = true;
    *path = std::move(target);
    ::close(fd_);
    fd_ = -1;
    // Make the new name itself durable.
    int dfd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return std::nullopt;
  }
  return fail(std::string(kNoFreeNameText));
}

}  // namespace vantorel
