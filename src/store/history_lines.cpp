#include "history_lines.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/free_memory.h"
#include "core/strict_json.h"

namespace vantorel::store {

namespace {

constexpr std::size_t kChunk = 256u << 10;               // bytes per read while indexing
constexpr std::uint64_t kMinPartBytes = 1u << 20;        // indexing: below this a file is one part
constexpr std::size_t kPartsPerCore = 4;
constexpr std::uint64_t kBytesPerThread = 4u << 20;      // run_in_parts: bytes worth a thread of their own
constexpr std::uint64_t kBatchBytes = 1u << 20;          // LineReader: bytes per read at most
constexpr std::uint64_t kBatchGap = 256u << 10;          // LineReader: gap read through rather than skipped

// Reads up to n bytes at offset; fewer only at the end of the file or on an error (its errno in
// *error when asked for).
std::size_t read_at(int fd, char* out, std::size_t n, std::uint64_t offset, int* error = nullptr) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && error) *error = errno;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Indexes the lines of [begin, end), where begin starts a line and end ends one (or the file),
// reading through buf (reused from part to part, so that what is read is still in the cache when
// it is parsed).
HistoryIndex index_range(int fd, std::uint64_t begin, std::uint64_t end, std::string& buf) {
  HistoryIndex part;
  part.size = begin;
  std::size_t carry = 0;  // bytes of an unfinished line at the front of buf
  std::uint64_t pos = begin;
  std::size_t chunk = kChunk;
  while (true) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, end - pos));
    if (buf.size() < carry + want + simdjson::SIMDJSON_PADDING) buf.resize(carry + want + simdjson::SIMDJSON_PADDING);
    std::size_t got = read_at(fd, buf.data() + carry, want, pos, &part.read_error);
    std::uint64_t base = pos - carry;
    pos += got;
    bool last = pos >= end || got < want;
    std::size_t filled = carry + got;
    std::memset(buf.data() + filled, 0, simdjson::SIMDJSON_PADDING);
    std::size_t used = part.add_lines(buf.data(), filled, base, last);
    if (last) break;
    carry = filled - used;
    if (used == 0) chunk *= 2;  // one line longer than a chunk
    else std::memmove(buf.data(), buf.data() + used, carry);
  }
  part.sort_newest_first();
  return part;
}

// The start of the first line at or after offset.
std::uint64_t next_line_start(int fd, std::uint64_t offset, std::uint64_t size) {
  char buf[4096];
  while (offset < size) {
    std::size_t got = read_at(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, size - offset)), offset);
    if (got == 0) return size;
    if (const void* lf = std::memchr(buf, '\n', got)) return offset + (static_cast<const char*>(lf) - buf) + 1;
    offset += got;
  }
  return size;
}

}  // namespace

namespace {

// Runs work over 0..count on up to threads threads (the calling one among them), in slices taken in
// turn: several per thread, so that a thread that gets ahead takes another slice instead of
// waiting for the slowest one.
void run_parts(std::size_t count, std::size_t threads, const std::function<void(std::size_t, std::size_t)>& work) {
  threads = std::max<std::size_t>(1, std::min<std::size_t>({threads, count, std::max(1u, std::thread::hardware_concurrency())}));
  if (threads <= 1) {
    work(0, count);
    return;
  }
  const std::size_t slices = std::min(count, threads * kPartsPerCore);
  std::atomic<std::size_t> next{0};
  auto take = [&] {
    for (std::size_t i; (i = next++) < slices;) work(count * i / slices, count * (i + 1) / slices);
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(take);
  take();
  for (auto& h : helpers) h.join();
}

}  // namespace

void run_in_parts(std::size_t count, std::uint64_t bytes, const std::function<void(std::size_t, std::size_t)>& work) {
  run_in_parts(count, bytes, kBytesPerThread, work);
}

void run_in_parts(std::size_t count, std::uint64_t bytes, std::uint64_t bytes_per_part,
                  const std::function<void(std::size_t, std::size_t)>& work) {
  const ReturnFreedMemory release;  // the threads' buffers
  run_parts(count, static_cast<std::size_t>(std::min<std::uint64_t>(bytes / bytes_per_part + 1, SIZE_MAX)), work);
}

namespace {

// A record line's place in the newest-first order, with its time at hand for merging.
struct Newest {
  std::int64_t time;
  std::uint32_t line;
};

// Merges runs each already newest first (run k from bounds[k] to bounds[k + 1], the runs in file
// order) into one, neighbouring runs in pairs, the pairs of a round in parallel; of two equal
// times the one of the earlier run (in the file) comes first, as std::merge keeps it.
std::vector<Newest> merge_runs(std::vector<Newest> order, std::vector<std::size_t> bounds) {
  auto newer = [](const Newest& a, const Newest& b) { return a.time > b.time; };
  std::vector<Newest> merged(order.size());
  while (bounds.size() > 2) {
    const std::size_t runs = bounds.size() - 1, pairs = (runs + 1) / 2;
    run_parts(pairs, pairs, [&](std::size_t first, std::size_t last) {
      for (std::size_t p = first; p < last; ++p) {
        auto a = order.begin() + static_cast<std::ptrdiff_t>(bounds[2 * p]);
        auto b = order.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(2 * p + 1, runs)]);
        auto c = order.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(2 * p + 2, runs)]);
        auto out = merged.begin() + static_cast<std::ptrdiff_t>(bounds[2 * p]);
        if (a == b || b == c || !newer(*b, *(b - 1))) std::copy(a, c, out);  // already in order
        else if (newer(*(c - 1), *a)) std::copy(a, b, std::copy(b, c, out));  // the later run is all newer
        else std::merge(a, b, b, c, out, newer);
      }
    });
    std::vector<std::size_t> next;
    for (std::size_t r = 0; r < runs; r += 2) next.push_back(bounds[r]);
    next.push_back(bounds[runs]);
    order.swap(merged);
    bounds = std::move(next);
  }
  return order;
}

// Joins the parts of a file (in file order) into one index: the texts pooled, the lines and each
// part's newest-first order put in place in parallel, then the orders merged. Nothing after a part
// whose read failed is taken.
HistoryIndex join_parts(std::vector<HistoryIndex>& parts) {
  if (parts.size() == 1) return std::move(parts[0]);
  HistoryIndex index;
  std::size_t used = 0;
  while (used < parts.size() && !index.read_error) index.read_error = parts[used++].read_error;
  index.size = parts[used - 1].size;
  std::vector<std::vector<std::uint32_t>> remaps(used);
  std::vector<std::size_t> line_base{0}, record_base{0};
  for (std::size_t k = 0; k < used; ++k) {
    for (std::uint32_t t = 0; t < parts[k].texts.size(); ++t) remaps[k].push_back(index.texts.intern(parts[k].texts.text(t)));
    line_base.push_back(line_base.back() + parts[k].lines.size());
    record_base.push_back(record_base.back() + parts[k].newest_first.size());
  }
  index.lines.resize(line_base.back());
  std::vector<Newest> order(record_base.back());
  run_parts(used, used, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const auto base = static_cast<std::uint32_t>(line_base[k]);
      Newest* place = order.data() + record_base[k];
      for (std::uint32_t i : parts[k].newest_first) *place++ = {parts[k].lines[i].captured_at, base + i};
      HistoryLine* out = index.lines.data() + base;
      for (HistoryLine& line : parts[k].lines) {
        if (line.kind == LineKind::kRecord) {
          line.project = remaps[k][line.project];
          line.question = remaps[k][line.question];
          line.platform = remaps[k][line.platform];
        }
        *out++ = std::move(line);
      }
      parts[k] = HistoryIndex{};  // its memory goes back while the other parts are still at work
    }
  });
  order = merge_runs(std::move(order), std::move(record_base));
  index.newest_first.resize(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) index.newest_first[i] = order[i].line;
  return index;
}

}  // namespace

HistoryIndex load_history_index(int fd, std::uint64_t size) {
  const ReturnFreedMemory release;  // the reading threads' buffers
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // Parts of the file that each start a line: several per core, taken in turn by every core, so
  // that a core that gets ahead takes another part instead of waiting for the slowest one.
  std::uint64_t wanted = std::clamp<std::uint64_t>(size / kMinPartBytes, 1, cores * kPartsPerCore);
  std::vector<std::uint64_t> bounds{0};
  for (std::uint64_t i = 1; i < wanted; ++i) {
    std::uint64_t b = next_line_start(fd, std::max(bounds.back(), size * i / wanted), size);
    if (b > bounds.back() && b < size) bounds.push_back(b);
  }
  bounds.push_back(size);
  std::vector<HistoryIndex> parts(bounds.size() - 1);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    std::string buf;
    for (std::size_t i; (i = next++) < parts.size();) parts[i] = index_range(fd, bounds[i], bounds[i + 1], buf);
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < std::min(cores, parts.size()); ++i) helpers.emplace_back(work);
  work();
  for (auto& h : helpers) h.join();

  return join_parts(parts);
}

LineReader::LineReader(int fd, std::vector<Span> spans) : fd_(fd), spans_(std::move(spans)) {}

bool LineReader::fill(std::size_t first) {
  std::uint64_t begin = spans_[first].offset;
  std::uint64_t end = begin + spans_[first].length;
  for (std::size_t i = first + 1; i < spans_.size(); ++i) {
    std::uint64_t next_end = spans_[i].offset + spans_[i].length;
    if (spans_[i].offset > end + kBatchGap || next_end - begin > kBatchBytes) break;
    end = std::max(end, next_end);
  }
  std::size_t n = static_cast<std::size_t>(end - begin);
  buffer_.resize(n + simdjson::SIMDJSON_PADDING);
  std::size_t got = read_at(fd_, buffer_.data(), n, begin);
  std::memset(buffer_.data() + got, 0, buffer_.size() - got);
  buffer_offset_ = begin;
  buffer_length_ = got;
  return got > 0;
}

const char* LineReader::get(std::size_t i) {
  const Span& s = spans_[i];
  auto inside = [&] { return s.offset >= buffer_offset_ && s.offset + s.length <= buffer_offset_ + buffer_length_; };
  if (!inside() && (!fill(i) || !inside())) return nullptr;
  return buffer_.data() + (s.offset - buffer_offset_);
}

}  // namespace vantorel::store
