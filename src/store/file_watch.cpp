/*
 * Follows one file through an inotify watch on its folder, so a file replaced by a rename is still
 * seen. watch() sets the folder and name; look() drains the non-blocking queue and folds the
 * events into one answer. Without a live watch, or after a queue overflow, that answer is kChange.
 */
#include "file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantorel::store {

namespace {
constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWatch::stop() {
  if (fd_ >= 0 && wd_ >= 0) ::inotify_rm_watch(fd_, wd_);
  wd_ = -1;
}

bool FileWatch::watch(const std::filesystem::path& file) {
  // Returning early leaves queued events for look(); starting afresh would drain them unseen.
  if (active() && file == file_) return true;
  stop();
  file_ = file;
  name_ = file.filename().string();
  if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  changed();  // events of an earlier watch are of no interest now
  wd_ = ::inotify_add_watch(fd_, file.parent_path().c_str(), kEvents);
  return wd_ >= 0;
}

FileWatch::Seen FileWatch::look() {
  if (fd_ < 0) return Seen::kChange;
  Seen seen = wd_ < 0 ? Seen::kChange : Seen::kNothing;
  alignas(struct inotify_event) char buf[16384];
  while (true) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + ev->len;
      // Tested before the wd comparison, because an overflow event carries wd -1 and would be
      // skipped there.
      if (ev->mask & IN_Q_OVERFLOW) {
        seen = Seen::kChange;
        continue;
      }
      // Removing a watch queues IN_IGNORED under the old number, which must not end the new watch.
      if (ev->wd != wd_) continue;
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        // The folder itself went away: watch again on the next call.
        seen = Seen::kChange;
        wd_ = -1;
        continue;
      }
      if (ev->len == 0 || name_ != ev->name) continue;
      if ((ev->mask & ~IN_ISDIR) == IN_CLOSE_WRITE) {
        // A close never lowers an earlier kChange: a write followed by a close stays kChange.
        if (seen == Seen::kNothing) seen = Seen::kOnlyCloses;
      } else {
        seen = Seen::kChange;
      }
    }
  }
  return seen;
}

}  // namespace vantorel::store
