// Tells whether a file may have been changed by anyone (this process included) since the last
// look: an inotify watch on the file's folder, which sees writes, truncations, renames and
// deletions that leave the size and the time stamps as they were.
#pragma once

#include <filesystem>
#include <string>

namespace vantorel::store {

class FileWatch {
 public:
  FileWatch() = default;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches file from now on (a new file or a lost watch starts afresh). Returns false when the
  // system gives no watch; changed() then always answers true.
  bool watch(const std::filesystem::path& file);
  enum class Seen {
    kNothing,     // no event on the file
    kOnlyCloses,  // the file was only closed by processes that had it open for writing
    kChange,      // it may have changed
  };
  // What happened to the file since the previous look (or since watch() started). A close alone
  // changes no byte: it tells only that some writer is done, which may be this process itself.
  Seen look();
  // True when a change may have happened since the previous look.
  bool changed() { return look() != Seen::kNothing; }
  bool active() const { return wd_ >= 0; }

 private:
  void stop();
  int fd_ = -1;
  int wd_ = -1;
  std::filesystem::path file_;
  std::string name_;
};

}  // namespace vantorel::store
