#include "auto_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace vantorel::store {
namespace {

struct Stamped {
  fs::path folder;
  std::int64_t stamp;
};

// The real folders (symbolic links are not followed) of the backup root that carry a stamp, in
// the order the system lists them.
std::vector<Stamped> earlier_backups(const fs::path& root) {
  std::vector<Stamped> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (auto stamp = backup_stamp(it->path().filename().string())) out.push_back({it->path(), *stamp});
  }
  return out;
}

// Copies the store file as it stands between two writes. Every writer of the line files appends
// whole lines under the file's lock and every rewrite puts a new file in place, so the length seen
// under the lock ends where a write ended, and the bytes before it never change in the file that
// was opened. The copy itself is made after the lock is given back: the user's appends never wait
// for it. projects.json is only ever replaced whole, so the file opened is complete as it is.
void copy_store_file(const fs::path& from, const fs::path& to, bool line_file) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not hang the backup
    if (fd < 0) return;
    struct stat opened {}, locked_stat {};
    bool same = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    std::uint64_t length = same ? static_cast<std::uint64_t>(opened.st_size) : 0;
    if (same && line_file) {
      auto locked = LockedFile::open(from, O_RDONLY);
      same = locked && ::fstat(locked->fd(), &locked_stat) == 0 && locked_stat.st_dev == opened.st_dev &&
             locked_stat.st_ino == opened.st_ino;
      if (same) length = static_cast<std::uint64_t>(locked_stat.st_size);
    }
    if (same) {
      // Written as a plain copy is, left to the system to flush in its own time: flushing hundreds
      // of megabytes at once would hold up every other program's flush behind it.
      int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, opened.st_mode & 07777);
      if (out >= 0) {
        if (copy_file_part(fd, 0, length, out)) ::unlink(to.c_str());  // no partial copy stays
        ::close(out);
      }
      ::close(fd);
      return;
    }
    ::close(fd);  // replaced between the open and the lock: take the new file
    if (!S_ISREG(opened.st_mode)) return;
  }
}

}  // namespace

std::optional<std::int64_t> backup_stamp(std::string_view name) {
  if (!utf8_valid(name)) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < name.size();) {
    if (name.substr(i, 3) == "bk-") {
      i += 3;
    } else {
      digits += name[i++];
    }
  }
  std::string_view text = digits;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::string signed_text = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  auto [end, err] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (err != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

std::optional<fs::path> run_auto_backup() {
  // Start-up runs it on a worker while the page may ask for it too: one of them makes the day's backup.
  static std::mutex running;
  std::lock_guard lock(running);
  fs::path data = data_dir();
  fs::path root = data / "backup";
  std::error_code ec;
  fs::create_directories(root, ec);
  std::int64_t now = now_ms();

  std::vector<Stamped> earlier = earlier_backups(root);
  std::stable_sort(earlier.begin(), earlier.end(), [](const Stamped& a, const Stamped& b) { return a.stamp > b.stamp; });
  for (const Stamped& b : earlier) {
    if (b.stamp > now) continue;  // from a clock set back: it does not stop today's backup
    if (b.stamp >= now - kBackupInterval) return std::nullopt;
    break;
  }

  fs::path folder = root / ("bk-" + std::to_string(now));
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
  copy_store_file(data / "projects.json", folder / "projects.json", false);
  copy_store_file(data / "history.jsonl", folder / "history.jsonl", true);
  copy_store_file(data / "facts.jsonl", folder / "facts.jsonl", true);
  for (std::size_t i = kBackupsKept; i < earlier.size(); ++i) {
    if (earlier[i].folder == folder) continue;
    std::error_code rm_ec;
    fs::remove_all(earlier[i].folder, rm_ec);
  }
  return folder;
}

}  // namespace vantorel::store
