// Reading history.jsonl's bytes: the whole file into an index (in parallel for large files), and
// chosen lines back for reading their records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "history_index.h"

namespace vantorel::store {

// Splits items 0..count into consecutive parts and runs work(begin, end) on each, in threads of
// their own when there are enough bytes (the total given) to be worth it: a thread for every
// 4 MiB, up to one per core.
void run_in_parts(std::size_t count, std::uint64_t bytes, const std::function<void(std::size_t, std::size_t)>& work);
// The same with a thread for every bytes_per_part.
void run_in_parts(std::size_t count, std::uint64_t bytes, std::uint64_t bytes_per_part,
                  const std::function<void(std::size_t, std::size_t)>& work);

// Indexes the first size bytes of the open file.
HistoryIndex load_history_index(int fd, std::uint64_t size);

// Reads chosen lines of an open file in few large reads. The lines must be asked for in
// ascending offset order.
class LineReader {
 public:
  struct Span {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // spans: every line that will be asked for, in ascending offset order.
  LineReader(int fd, std::vector<Span> spans);
  // The bytes of spans[i] (followed by readable padding for the JSON parser), or nothing when the
  // file ended or could not be read.
  const char* get(std::size_t i);

 private:
  bool fill(std::size_t first);
  int fd_;
  std::vector<Span> spans_;
  std::string buffer_;
  std::uint64_t buffer_offset_ = 0;
  std::uint64_t buffer_length_ = 0;
};

}  // namespace vantorel::store
