#include "history_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unordered_set>

#include "history_lines.h"
#include "main/fileio.h"
#include "record_reader.h"
#include "store_paths.h"

namespace vantorel::store {

namespace {

constexpr int kAttempts = 4;
// Time stamps younger than this when the file was read may be shared by a later change.
constexpr std::int64_t kStampResolutionNs = 2'000'000'000;

std::int64_t ns_of(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

std::int64_t realtime_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

}  // namespace

class HistoryStore::Fd {
 public:
  Fd() = default;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

std::optional<HistoryStore::Stamp> HistoryStore::stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
               static_cast<std::uint64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

HistoryStore& HistoryStore::instance() {
  static HistoryStore store;
  return store;
}

// ---- keeping the index in step with the file ----

bool HistoryStore::refresh(Fd& fd, int& errno_out) {
  std::filesystem::path path = history_path();
  if (path != path_) {
    path_ = path;
    loaded_ = false;
  }
  bool watching = watch_.watch(path_);
  if (watching ? watch_.changed() : !settled_) stale_ = true;

  fd.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  std::optional<Stamp> stamp;
  if (fd.get() < 0 || !(stamp = stamp_of(fd.get()))) {
    errno_out = errno;
    loaded_ = false;
    index_.clear();
    return false;
  }
  if (!loaded_ || stale_ || !(*stamp == stamp_)) reload(fd.get(), *stamp);
  return true;
}

void HistoryStore::reload(int fd, Stamp stamp) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::int64_t started = realtime_ns();
    index_ = load_history_index(fd, stamp.size);
    std::optional<Stamp> after = stamp_of(fd);
    if (after && *after == stamp) {
      stamp_ = stamp;
      loaded_ = true;
      stale_ = false;
      settled_ = started - std::max(stamp.mtime_ns, stamp.ctime_ns) > kStampResolutionNs;
      return;
    }
    if (!after) break;
    stamp = *after;  // changed while being read: read it again
  }
  // Still changing: answer from what was read, and read again next time.
  stamp_ = stamp;
  loaded_ = true;
  stale_ = true;
  settled_ = false;
}

bool HistoryStore::still_current(int fd) {
  if (watch_.active() && watch_.changed()) stale_ = true;
  std::optional<Stamp> now = stamp_of(fd);
  return !stale_ && now && *now == stamp_;
}

void HistoryStore::adopt_own_change(int fd) {
  // Our own write just changed the file; what the watch reports now is that write.
  if (watch_.active()) watch_.changed();
  std::optional<Stamp> now = stamp_of(fd);
  if (!now) {
    stale_ = true;
    return;
  }
  stamp_ = *now;
  loaded_ = true;
  settled_ = false;
}

// ---- reading records ----

template <class Keep>
std::vector<std::uint32_t> HistoryStore::select(std::string_view project_id, std::size_t window, Keep&& keep,
                                                std::size_t limit) const {
  std::vector<std::uint32_t> out;
  if (limit == 0) return out;
  std::optional<std::uint32_t> project;
  if (!project_id.empty()) {
    project = index_.texts.find(project_id);
    if (!project) return out;
  }
  std::size_t seen = 0;
  for (std::uint32_t i : index_.newest_first) {
    const HistoryLine& line = index_.lines[i];
    if (project && line.project != *project) continue;
    if (++seen > window) break;
    if (!keep(line)) continue;
    out.push_back(i);
    if (out.size() >= limit) break;
  }
  return out;
}

std::optional<std::vector<Record>> HistoryStore::read_records(int fd, const std::vector<std::uint32_t>& which) {
  std::vector<std::size_t> order(which.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return index_.lines[which[a]].offset < index_.lines[which[b]].offset; });
  std::vector<LineReader::Span> spans;
  spans.reserve(order.size());
  for (std::size_t k : order) spans.push_back({index_.lines[which[k]].offset, index_.lines[which[k]].length});
  LineReader reader(fd, std::move(spans));
  std::vector<Record> out(which.size());
  for (std::size_t n = 0; n < order.size(); ++n) {
    const char* bytes = reader.get(n);
    simdjson::dom::element value;
    if (!bytes || !parse_padded(local_parser(), bytes, index_.lines[which[order[n]]].length, value) ||
        !read_record(value, out[order[n]]))
      return std::nullopt;  // the file is no longer what the index says
  }
  return out;
}

std::vector<Record> HistoryStore::records_of(const std::function<std::vector<std::uint32_t>()>& choose) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Fd fd;
    int err = 0;
    if (!refresh(fd, err)) return {};
    auto records = read_records(fd.get(), choose());
    if (records && still_current(fd.get())) return std::move(*records);
    stale_ = true;
  }
  return {};
}

std::vector<Record> HistoryStore::load_records(std::string_view project_id, std::size_t limit) {
  std::lock_guard lock(mutex_);
  return records_of([&] { return select(project_id, SIZE_MAX, [](const HistoryLine&) { return true; }, limit); });
}

std::vector<Record> HistoryStore::pending_uploads(std::string_view project_id, std::size_t limit) {
  std::lock_guard lock(mutex_);
  return records_of([&] {
    return select(project_id, kPendingWindow, [](const HistoryLine& l) { return l.ok && !l.uploaded; }, limit);
  });
}

UploadCounts HistoryStore::count_uploaded(std::string_view project_id) {
  std::lock_guard lock(mutex_);
  Fd fd;
  int err = 0;
  UploadCounts counts;
  if (!refresh(fd, err)) return counts;
  select(project_id, kCountWindow, [&](const HistoryLine& l) {
    ++counts.total;
    if (l.uploaded) ++counts.uploaded;
    else if (l.ok) ++counts.uploadable;
    return false;
  }, SIZE_MAX);
  return counts;
}

std::size_t HistoryStore::count_matching_records(std::string_view project_id, std::string_view question,
                                                 std::string_view platform) {
  std::lock_guard lock(mutex_);
  Fd fd;
  int err = 0;
  if (!refresh(fd, err)) return 0;
  auto q = index_.texts.find(question);
  auto p = index_.texts.find(platform);
  if (!q || !p) return 0;
  std::size_t n = 0;
  select(project_id, kCountWindow, [&](const HistoryLine& l) {
    if (l.ok && l.question == *q && l.platform == *p) ++n;
    return false;
  }, SIZE_MAX);
  return n;
}

// ---- appending ----

std::optional<std::string> HistoryStore::append(const Record& record) {
  std::lock_guard lock(mutex_);
  Fd fd;
  int err = 0;
  bool existed = refresh(fd, err);
  std::string line = record_to_json(record);
  line += '\n';
  if (auto error = append_with_line_guard(path_, line)) return error;

  Fd after;
  after.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  std::optional<Stamp> now = after.get() >= 0 ? stamp_of(after.get()) : std::nullopt;
  if (watch_.active()) watch_.changed();  // our own append
  if (!existed || !now || !loaded_ || stale_ || now->dev != stamp_.dev || now->ino != stamp_.ino ||
      now->size < stamp_.size + line.size()) {
    stale_ = true;  // somebody else was at work too: read it all again next time
    return std::nullopt;
  }
  // Index what now follows the last complete line: our line, after a torn line when there was one.
  std::uint64_t tail = index_.open_tail();
  std::size_t first_new = index_.lines.size();
  if (index_.ends_open()) --first_new;
  index_.drop_open_tail();
  std::vector<LineReader::Span> spans{{tail, now->size - tail}};
  LineReader reader(after.get(), spans);
  const char* bytes = reader.get(0);
  if (!bytes) {
    stale_ = true;
    return std::nullopt;
  }
  index_.add_lines(bytes, static_cast<std::size_t>(now->size - tail), tail, true);
  for (std::size_t i = first_new; i < index_.lines.size(); ++i) {
    HistoryLine& l = index_.lines[i];
    if (l.kind != LineKind::kRecord) continue;
    index_.insert_newest(static_cast<std::uint32_t>(i));
    if (l.offset + l.length + 1 == now->size && l.length + 1 == line.size() &&
        std::string_view(bytes + (l.offset - tail), l.length) == std::string_view(line).substr(0, l.length))
      l.canonical = Canonical::kYes;
  }
  stamp_ = *now;
  settled_ = false;
  return std::nullopt;
}

// ---- rewriting ----

HistoryStore::Rewrite HistoryStore::rewrite_once(int fd, const std::vector<Action>& actions, std::string* error) {
  const std::uint64_t size = index_.size;
  // The record lines whose bytes must be read: to mark them, or to learn whether they are
  // already in compact form.
  std::vector<std::uint32_t> needed;
  for (std::uint32_t i = 0; i < index_.lines.size(); ++i) {
    const HistoryLine& l = index_.lines[i];
    if (l.kind == LineKind::kRecord && actions[i] != Action::kDrop &&
        (actions[i] == Action::kMarkUploaded || l.canonical != Canonical::kYes))
      needed.push_back(i);
  }
  std::vector<LineReader::Span> spans;
  spans.reserve(needed.size());
  for (std::uint32_t i : needed) spans.push_back({index_.lines[i].offset, index_.lines[i].length});
  LineReader reader(fd, std::move(spans));

  AtomicFileWriter writer(path_);
  HistoryIndex next;
  next.texts = index_.texts;
  next.lines.reserve(index_.lines.size());
  std::vector<std::int64_t> moved_to(index_.lines.size(), -1);
  std::uint64_t out = 0;                       // bytes of the new file so far
  std::uint64_t copy_from = 0, copy_len = 0;   // bytes of the old file still to copy
  bool changed = false;
  std::optional<std::string> failure;
  auto flush = [&] {
    if (copy_len && !failure) failure = writer.copy_from(fd, copy_from, copy_len);
    copy_len = 0;
  };
  auto copy = [&](std::uint64_t offset, std::uint64_t length) {
    if (copy_len && copy_from + copy_len == offset) {
      copy_len += length;
    } else {
      flush();
      copy_from = offset;
      copy_len = length;
    }
  };
  std::size_t next_needed = 0;
  std::string text;
  for (std::uint32_t i = 0; i < index_.lines.size() && !failure; ++i) {
    const HistoryLine& l = index_.lines[i];
    bool terminated = l.offset + l.length < size;
    if (l.kind == LineKind::kBlank || (l.kind == LineKind::kRecord && actions[i] == Action::kDrop)) {
      changed = true;
      continue;
    }
    HistoryLine kept = l;
    kept.offset = out;
    bool needs_bytes = next_needed < needed.size() && needed[next_needed] == i;
    if (!needs_bytes) {
      copy(l.offset, l.length + (terminated ? 1 : 0));
      if (!terminated) {
        flush();
        if (!failure) failure = writer.write("\n");
        changed = true;
      }
    } else {
      const char* bytes = reader.get(next_needed++);
      simdjson::dom::element value;
      Record record;
      if (!bytes || !parse_padded(local_parser(), bytes, l.length, value) || !read_record(value, record))
        return Rewrite::kRetry;  // the file is no longer what the index says
      if (actions[i] == Action::kMarkUploaded) record.uploaded = true;
      text.clear();
      append_record_json(text, record);
      bool same = actions[i] == Action::kKeep && std::string_view(bytes, l.length) == text;
      index_.lines[i].canonical = same ? Canonical::kYes : Canonical::kNo;
      if (same && terminated) {
        copy(l.offset, l.length + 1);
      } else {
        flush();
        text += '\n';
        if (!failure) failure = writer.write(text);
        changed = true;
        kept.length = text.size() - 1;
      }
      kept.uploaded = record.uploaded;
    }
    kept.canonical = kept.kind == LineKind::kRecord ? Canonical::kYes : Canonical::kUnknown;
    out += kept.length + 1;
    moved_to[i] = static_cast<std::int64_t>(next.lines.size());
    next.lines.push_back(std::move(kept));
  }
  flush();
  if (failure) {
    *error = *failure;
    return Rewrite::kFailed;
  }
  if (!still_current(fd)) return Rewrite::kRetry;
  if (!changed) return Rewrite::kUnchanged;  // the file already is what the rewrite would write
  if (auto err = writer.commit()) {
    *error = *err;
    return Rewrite::kFailed;
  }
  next.size = out;
  for (std::uint32_t i : index_.newest_first)
    if (moved_to[i] >= 0) next.newest_first.push_back(static_cast<std::uint32_t>(moved_to[i]));
  index_ = std::move(next);
  adopt_own_change(writer.fd());
  return Rewrite::kDone;
}

std::optional<std::string> HistoryStore::rewrite_file(const Plan& plan) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Fd fd;
    int err = 0;
    if (!refresh(fd, err)) return system_error_text(err);
    std::vector<Action> actions(index_.lines.size(), Action::kKeep);
    if (!plan(index_, actions)) return std::nullopt;
    std::string error;
    switch (rewrite_once(fd.get(), actions, &error)) {
      case Rewrite::kDone:
      case Rewrite::kUnchanged: return std::nullopt;
      case Rewrite::kFailed: return error;
      case Rewrite::kRetry: stale_ = true; break;
    }
  }
  return system_error_text(EAGAIN);
}

MarkResult HistoryStore::mark_uploaded(const std::vector<std::string>& ids) {
  MarkResult result;
  if (ids.empty()) return result;
  std::lock_guard lock(mutex_);
  std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  result.error = rewrite_file([&](const HistoryIndex& index, std::vector<Action>& actions) {
    result.marked = 0;
    for (std::size_t i = 0; i < index.lines.size(); ++i) {
      const HistoryLine& l = index.lines[i];
      if (l.kind == LineKind::kRecord && !l.uploaded && wanted.count(l.id)) {
        actions[i] = Action::kMarkUploaded;
        ++result.marked;
      }
    }
    return true;
  });
  if (result.error) result.marked = 0;
  return result;
}

void HistoryStore::prune_failed(std::string_view project_id, std::string_view question, std::string_view platform) {
  std::lock_guard lock(mutex_);
  rewrite_file([&](const HistoryIndex& index, std::vector<Action>& actions) {
    auto pr = index.texts.find(project_id);
    auto q = index.texts.find(question);
    auto p = index.texts.find(platform);
    if (!pr || !q || !p) return false;
    std::vector<std::size_t> failed;
    for (std::size_t i = 0; i < index.lines.size(); ++i) {
      const HistoryLine& l = index.lines[i];
      if (l.kind == LineKind::kRecord && !l.ok && l.project == *pr && l.question == *q && l.platform == *p)
        failed.push_back(i);
    }
    if (failed.size() < 2) return false;
    failed.pop_back();  // the last one stays
    for (std::size_t i : failed) actions[i] = Action::kDrop;
    return true;
  });
}

}  // namespace vantorel::store
