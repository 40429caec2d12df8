// An in-memory index of history.jsonl: one entry per line with what the listings, counts and
// rewrites need (never the answer texts), so repeated commands do not parse the whole file again.
// The entries describe the file's bytes exactly; HistoryStore keeps them in step with the file.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantorel::store {

// Texts met many times (project ids, questions, platforms), each kept once.
class TextPool {
 public:
  TextPool() = default;
  TextPool(TextPool&&) = default;
  TextPool& operator=(TextPool&&) = default;
  TextPool(const TextPool&) = delete;  // the lookup keys point into the texts
  TextPool& operator=(const TextPool&) = delete;
  std::uint32_t intern(std::string_view text);
  std::optional<std::uint32_t> find(std::string_view text) const;
  const std::string& text(std::uint32_t id) const { return texts_[id]; }
  std::size_t size() const { return texts_.size(); }
  void clear();

 private:
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, std::uint32_t> ids_;
};

enum class LineKind : std::uint8_t {
  kRecord,      // reads as a Record
  kUnreadable,  // kept as it is by rewrites, skipped by listings
  kBlank,       // white space only: dropped by rewrites, skipped by listings
};

// Whether a record line's bytes are exactly the record's compact form.
enum class Canonical : std::uint8_t { kUnknown, kYes, kNo };

struct HistoryLine {
  std::uint64_t offset = 0;  // first byte of the line
  std::uint64_t length = 0;  // bytes before the line feed (a carriage return included)
  LineKind kind = LineKind::kUnreadable;
  Canonical canonical = Canonical::kUnknown;
  bool ok = true;
  bool uploaded = false;
  bool hit = false;
  bool region_mismatch = false;
  std::int64_t captured_at = 0;
  std::uint32_t project = 0, question = 0, platform = 0;  // in the index's TextPool
  std::string id;
};

struct HistoryIndex {
  std::vector<HistoryLine> lines;           // every line, in file order
  std::vector<std::uint32_t> newest_first;  // record lines: captured_at descending, ties in file order
  TextPool texts;
  std::uint64_t size = 0;                   // bytes covered
  int read_error = 0;                       // errno of a read that failed: the lines stop there

  void clear();
  // Where a line appended next begins: after the last line feed (an unterminated last line is
  // read again together with what follows it).
  std::uint64_t open_tail() const;
  bool ends_open() const { return open_tail() < size; }
  // Adds the lines of data, which starts at byte base of the file and is followed by
  // simdjson::SIMDJSON_PADDING readable bytes. Without at_end, bytes after the last line feed are
  // left; returns the number of bytes consumed.
  std::size_t add_lines(const char* data, std::size_t n, std::uint64_t base, bool at_end);
  // Drops the lines from open_tail() on, so the bytes from there can be added again.
  void drop_open_tail();
  // Rebuilds newest_first from lines.
  void sort_newest_first();
  // Places the last line (a record just added) into newest_first.
  void insert_newest(std::uint32_t line);
};

}  // namespace vantorel::store
