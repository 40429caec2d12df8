// Writing a new file that must not take the place of any other: a file the user keeps, such as an
// export, whose name is made from the clock and may already be taken.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Builds the file unnamed in the target folder (on the same file system) and names it only once it
// is whole and flushed, with a name no other file has: a name already taken is never replaced, the
// next candidate is tried instead. A process killed while writing leaves nothing behind. Where the
// file system cannot hold an unnamed file, the writer uses a hidden temporary file
// ".<temp_base>.tmp-<pid>-..." in the folder, which remove_dead_temp_files clears once its
// process is gone. Every call returns the system's error text on failure; after a failure the
// writer stays failed. Dropped without a commit, the file is gone.
class NewFileWriter {
 public:
  NewFileWriter(std::filesystem::path folder, std::string_view temp_base, unsigned mode = 0644);
  ~NewFileWriter();
  NewFileWriter(const NewFileWriter&) = delete;
  NewFileWriter& operator=(const NewFileWriter&) = delete;

  std::optional<std::string> write(std::string_view bytes);
  // Flushes the file and names it name_for(0), or name_for(1), ... when that is taken, at most
  // kMaxNames tries; *path: where it now is.
  std::optional<std::string> commit(const std::function<std::string(unsigned)>& name_for, std::filesystem::path* path);

  static constexpr unsigned kMaxNames = 1000;

 private:
  // Puts the file at target unless a file is there (errno EEXIST then); 0 or -1 as a system call.
  int place(const std::filesystem::path& target);
  std::optional<std::string> fail(std::string text);
  std::filesystem::path folder_;
  std::string temp_;  // the hidden temporary file; empty while the file is unnamed
  int fd_ = -1;
  bool committed_ = false;
  std::optional<std::string> error_;
};

// The error when every name that commit may try is taken.
inline constexpr std::string_view kNoFreeNameText = "文件夹里同名的文件太多，无法再起一个新名字";

}  // namespace vantorel
