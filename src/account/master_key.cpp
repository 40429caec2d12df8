/*
 * Loads the user's 32-byte key file, creating it on first use. The folder is checked before
 * anything is opened; a missing file is then created and opened again, and the checks on the file
 * are made on the open descriptor that the key is read from. A failing step returns an error text
 * and leaves an existing key file as it was.
 */
#include "master_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/fileio.h"

namespace fs = std::filesystem;

namespace vantorel {
namespace {

std::string octal_mode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// The key's folder: made 0700 when missing; it must belong to the user and be writable by nobody
// else, or another user could put a key of their choosing in place.
std::optional<std::string> check_key_folder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    // The error code is not looked at because mkdir fails next if the parent is missing, and that
    // error is reported. EEXIST is accepted, as another start may have made the folder meanwhile;
    // the checks below still apply to it.
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot create the master key folder " + dir.string() + ": " + system_error_text(errno);
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place is refused as not a
  // folder.
  if (::lstat(dir.c_str(), &st) != 0)
    return "cannot read the master key folder " + dir.string() + ": " + system_error_text(errno);
  if (!S_ISDIR(st.st_mode)) return "the master key folder " + dir.string() + " is not a folder";
  if (st.st_uid != ::geteuid()) return "the master key folder " + dir.string() + " belongs to another user";
  // 022 is the write bit of group and others: 0755 passes, while 0775 leaves 020 and is refused.
  if (st.st_mode & 022)
    return "the master key folder " + dir.string() + " is writable by other users (mode " + octal_mode(st.st_mode) +
           ")";
  return std::nullopt;
}

// Writes fresh random bytes to a private temporary file and links it to the key's name, so that
// two starts racing each other both end up with the one key that won.
std::optional<std::string> create_key_file(const fs::path& path) {
  MasterKey fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return "no random bytes for the master key";
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates calls within one; O_EXCL makes a
  // name already taken an error instead of reusing that file.
  const std::string temp = path.string() + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot create the master key file " + path.string() + ": " + system_error_text(errno);
  std::optional<std::string> error;
  // fchmod sets exactly 0600 whatever the umask removed. fsync comes before the link, so the key's
  // name appears only after its bytes were flushed.
  if (::fchmod(fd, 0600) != 0 || ::write(fd, fresh.data(), fresh.size()) != static_cast<ssize_t>(fresh.size()) ||
      ::fsync(fd) != 0)
    error = "cannot write the master key file " + path.string() + ": " + system_error_text(errno);
  ::close(fd);
  OPENSSL_cleanse(fresh.data(), fresh.size());
  // Unlike a rename, link does not replace an existing file. EEXIST means another start won the
  // race, which counts as success because the caller then reads the winner's key.
  if (!error && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    error = "cannot create the master key file " + path.string() + ": " + system_error_text(errno);
  ::unlink(temp.c_str());
  if (!error) {
    // Flushing the folder makes the new name itself durable; a failure here is not treated as an
    // error.
    int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return error;
}

// Checks and reads through one descriptor, so the file examined is the file read even if the path
// is changed in between. On failure the key may be partly filled; load_master_key wipes it.
std::optional<std::string> read_key_file(int fd, const fs::path& path, MasterKey& key) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "cannot read the master key file " + path.string() + ": " + system_error_text(errno);
  if (!S_ISREG(st.st_mode)) return "the master key file " + path.string() + " is not a regular file";
  if (st.st_uid != ::geteuid()) return "the master key file " + path.string() + " belongs to another user";
  // 077 covers all access of group and others: 0600 and 0400 pass, 0640 does not.
  if (st.st_mode & 077)
    return "the master key file " + path.string() + " is open to other users (mode " + octal_mode(st.st_mode) +
           "); it must be 0600";
  if (st.st_size != static_cast<off_t>(key.size()))
    return "the master key file " + path.string() + " does not hold a 32-byte key";
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before 32 bytes, for example because it shrank after the size
    // check.
    if (n <= 0) return "cannot read the master key file " + path.string();
    got += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> load_master_key(const fs::path& path, MasterKey& key) {
  if (auto err = check_key_folder(path.parent_path())) return err;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Only a missing file leads to creation. Making a new key after another kind of failure would
  // leave values sealed under the old one unreadable.
  if (fd < 0 && errno == ENOENT) {
    if (auto err = create_key_file(path)) return err;
    // The file is read back instead of keeping the bytes just generated, since another process's
    // key may have won.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) {
    // With O_NOFOLLOW, open reports ELOOP when the last path component is a symbolic link.
    if (errno == ELOOP) return "the master key file " + path.string() + " is not a regular file";
    return "cannot open the master key file " + path.string() + ": " + system_error_text(errno);
  }
  auto err = read_key_file(fd, path, key);
  ::close(fd);
  if (err) OPENSSL_cleanse(key.data(), key.size());
  return err;
}

}  // namespace vantorel
