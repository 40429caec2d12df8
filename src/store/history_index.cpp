/*
 * Turns the bytes of a line-based file into entries that hold offsets, flags and pooled text ids.
 * add_lines() cuts and classifies the lines and moves size forward but leaves newest_first alone,
 * so sort_newest_first() or insert_newest() has to follow. When the last line had no line feed,
 * drop_open_tail() goes first and the bytes from the new size are added again.
 */
#include "history_index.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"
#include "record_reader.h"

namespace vantorel::store {

std::uint32_t TextPool::intern(std::string_view text) {
  auto it = ids_.find(text);
  if (it != ids_.end()) return it->second;
  auto id = static_cast<std::uint32_t>(texts_.size());
  texts_.emplace_back(text);
  // The key views the stored copy, not the argument, and a deque does not move its elements when
  // it grows at the end.
  ids_.emplace(texts_.back(), id);
  return id;
}

std::optional<std::uint32_t> TextPool::find(std::string_view text) const {
  auto it = ids_.find(text);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

void TextPool::clear() {
  ids_.clear();
  texts_.clear();
}

void HistoryIndex::clear() {
  lines.clear();
  newest_first.clear();
  texts.clear();
  size = 0;
  read_error = 0;
}

std::uint64_t HistoryIndex::open_tail() const {
  if (lines.empty()) return size;
  const HistoryLine& last = lines.back();
  // With "ab\ncd" the last line starts at 3 and 3 + 2 equals size 5, so the tail is 3; with a
  // closing line feed size is 6 and so is the tail.
  return last.offset + last.length == size ? last.offset : size;
}

namespace {

bool is_blank(std::string_view line) {
  for (char c : line) {
    auto u = static_cast<unsigned char>(c);
    // The first non-ASCII byte hands the whole line to the Unicode check; pure ASCII lines are
    // settled here.
    if (u >= 0x80) return trim_unicode_ws(line).empty();
    if (u != ' ' && (u < 0x09 || u > 0x0D)) return false;
  }
  return true;
}

// Reads one line into entry; the index's TextPool receives the shared texts.
void classify(HistoryIndex& index, const char* data, std::size_t n, HistoryLine& entry) {
  std::string_view line(data, n);
  if (is_blank(line)) {
    entry.kind = LineKind::kBlank;
    return;
  }
  entry.kind = LineKind::kUnreadable;
  simdjson::dom::element value;
  if (!parse_record_line(data, n, value)) return;
  std::string_view id, project, question, platform;
  bool ok = true, uploaded = false, hit = false, region_mismatch = false;
  std::int64_t captured_at = 0;
  bool readable = read_fields(value, kRecordFields, [&](std::size_t i, simdjson::dom::element e) {
    switch (i) {
      case kRecId: id = text_of(e); break;
      case kRecProjectId: project = text_of(e); break;
      case kRecQuestion: question = text_of(e); break;
      case kRecPlatform: platform = text_of(e); break;
      case kRecCapturedAt: captured_at = int_of(e); break;
      case kRecUploaded: uploaded = bool_of(e); break;
      case kRecOk: ok = bool_of(e); break;
      case kRecHit: hit = bool_of(e); break;
      case kRecRegionMismatch: region_mismatch = bool_of(e); break;
      default: break;
    }
    return true;
  });
  // Leaving before the interning keeps the texts of unreadable lines out of the pool.
  if (!readable) return;
  entry.kind = LineKind::kRecord;
  entry.id = id;
  entry.project = index.texts.intern(project);
  entry.question = index.texts.intern(question);
  entry.platform = index.texts.intern(platform);
  entry.ok = ok;
  entry.uploaded = uploaded;
  entry.hit = hit;
  entry.region_mismatch = region_mismatch;
  entry.captured_at = captured_at;
}

}  // namespace

std::size_t HistoryIndex::add_lines(const char* data, std::size_t n, std::uint64_t base, bool at_end) {
  std::size_t pos = 0;
  while (pos < n) {
    const void* lf = std::memchr(data + pos, '\n', n - pos);
    std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : n;
    // Without at_end, a line lacking its line feed may still grow, so it stays unconsumed for the
    // caller to pass again.
    if (!lf && !at_end) break;
    HistoryLine entry;
    entry.offset = base + pos;
    entry.length = end - pos;
    classify(*this, data + pos, end - pos, entry);
    lines.push_back(std::move(entry));
    pos = lf ? end + 1 : end;
  }
  size = std::max<std::uint64_t>(size, base + pos);
  return pos;
}

void HistoryIndex::drop_open_tail() {
  std::uint64_t tail = open_tail();
  while (!lines.empty() && lines.back().offset >= tail) {
    auto gone = static_cast<std::uint32_t>(lines.size() - 1);
    // newest_first holds line numbers, so the number must leave it before the line goes.
    if (lines.back().kind == LineKind::kRecord)
      newest_first.erase(std::remove(newest_first.begin(), newest_first.end(), gone), newest_first.end());
    lines.pop_back();
  }
  size = tail;
}

void HistoryIndex::sort_newest_first() {
  newest_first.clear();
  for (std::uint32_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == LineKind::kRecord) newest_first.push_back(i);
  // The numbers went in ascending, so a stable sort keeps equal times in file order.
  std::stable_sort(newest_first.begin(), newest_first.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return lines[a].captured_at > lines[b].captured_at; });
}

// Needs newest_first already sorted and line to be the last in the file: with times 9, 7, 7, 3 a
// new 7 lands just before the 3.
void HistoryIndex::insert_newest(std::uint32_t line) {
  std::int64_t t = lines[line].captured_at;
  // After every record at least as new: a later line with an equal time comes after it.
  auto at = std::partition_point(newest_first.begin(), newest_first.end(),
                                 [&](std::uint32_t i) { return lines[i].captured_at >= t; });
  newest_first.insert(at, line);
}

}  // namespace vantorel::store
