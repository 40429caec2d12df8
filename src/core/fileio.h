// File reading and crash-safe writing shared by every subsystem.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The whole file, or nullopt when it cannot be read (error text in *error when given).
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error = nullptr);

// Writes the bytes to a temporary file in the same folder, flushes it to disk and renames it over
// the target, so a crash leaves either the old or the new file whole. Returns the system's error
// text on failure (the old file is then untouched). mode: permission bits of the new file.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             unsigned mode = 0644);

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

 private:
  std::optional<std::string> fail(std::string text);
  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
  std::optional<std::string> error_;
};

// Removes the temporary files that an AtomicFileWriter of path left behind when its process died
// before committing (those of live processes stay).
void remove_stale_temp_files(const std::filesystem::path& path);

// Appends bytes to a file, first adding a line feed when the file is not empty and does not end
// with one (so a torn last line cannot swallow what is appended). Returns the error text on failure.
std::optional<std::string> append_with_line_guard(const std::filesystem::path& path, std::string_view bytes);

// The system's text for an errno value.
std::string system_error_text(int err);

}  // namespace vantorel
