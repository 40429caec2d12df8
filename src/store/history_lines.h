// Reading history.jsonl's bytes: the whole file into an index (in parallel for large files), and
// chosen lines back for reading their records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history_index.h"

namespace vantorel::store {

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
