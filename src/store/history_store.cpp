#include "history_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <list>
#include <unordered_set>

#include "history_lines.h"
#include "core/fileio.h"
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
  FileWatch::Seen seen = watching ? watch_.look() : FileWatch::Seen::kChange;

  fd.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  std::optional<Stamp> stamp;
  if (fd.get() < 0 || !(stamp = stamp_of(fd.get()))) {
    errno_out = errno;
    loaded_ = false;
    index_.clear();
    return false;
  }
  if (watching ? changed_by_others(seen, *stamp) : !settled_) stale_ = true;
  if (!loaded_ || stale_ || !(*stamp == stamp_)) reload(fd.get(), *stamp);
  return true;
}

void HistoryStore::reload(int fd, Stamp stamp) {
  remove_stale_temp_files(path_);  // a rewrite cut short by a crash leaves its whole copy behind
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::int64_t started = realtime_ns();
    index_ = load_history_index(fd, stamp.size);
    std::optional<Stamp> after = stamp_of(fd);
    if (after && *after == stamp) {
      stamp_ = stamp;
      own_write_.reset();
      loaded_ = true;
      stale_ = index_.read_error != 0;  // a failed read is tried again next time
      settled_ = started - std::max(stamp.mtime_ns, stamp.ctime_ns) > kStampResolutionNs;
      return;
    }
    if (!after) break;
    stamp = *after;  // changed while being read: read it again
  }
  // Still changing: answer from what was read, and read again next time.
  stamp_ = stamp;
  own_write_.reset();
  loaded_ = true;
  stale_ = true;
  settled_ = false;
}

bool HistoryStore::changed_by_others(FileWatch::Seen seen, const Stamp& now) const {
  // Our own append ends with the close of our handle, which the watch reports after the append
  // is done. A close changes no byte: while the file is still exactly as our write left it, the
  // index stays good. A write by anyone else shows as a change of its own.
  if (seen == FileWatch::Seen::kNothing) return false;
  return !(seen == FileWatch::Seen::kOnlyCloses && own_write_ && now == *own_write_ && now == stamp_);
}

bool HistoryStore::still_current(int fd) {
  FileWatch::Seen seen = watch_.active() ? watch_.look() : FileWatch::Seen::kNothing;
  std::optional<Stamp> now = stamp_of(fd);
  if (!now || changed_by_others(seen, *now)) stale_ = true;
  return !stale_ && *now == stamp_;
}

void HistoryStore::adopt_own_change(int fd) {
  // Our own write just changed the file; what the watch reports now is that write.
  if (watch_.active()) watch_.changed();
  std::optional<Stamp> now = fd >= 0 ? stamp_of(fd) : std::nullopt;
  if (!now) {
    stale_ = true;
    return;
  }
  stamp_ = *now;
  own_write_ = *now;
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
    if (!bytes || !read_record_line(bytes, index_.lines[which[order[n]]].length, out[order[n]]))
      return std::nullopt;  // the file is no longer what the index says
  }
  return out;
}

bool HistoryStore::snapshot_holds(int fd) const {
  std::optional<Stamp> now = stamp_of(fd);
  if (!now || now->size < index_.size) return false;  // cut back in place
  if (!index_.ends_open() || now->size == index_.size || index_.lines.back().kind != LineKind::kRecord) return true;
  // The last record had no line feed yet: it may have been an append on its way, and counts only
  // as a line that has been ended since.
  char next = 0;
  return ::pread(fd, &next, 1, static_cast<off_t>(index_.size)) == 1 && next == '\n';
}

std::vector<Record> HistoryStore::records_of(const std::function<std::vector<std::uint32_t>()>& choose) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Fd fd;
    int err = 0;
    if (!refresh(fd, err)) return {};
    auto records = read_records(fd.get(), choose());
    // Another process's appends and rewrites leave the file we opened as it was up to what was
    // indexed: what was read is that file's records.
    if (records && (still_current(fd.get()) || snapshot_holds(fd.get()))) return std::move(*records);
    stale_ = true;
  }
  return {};
}

std::vector<Record> HistoryStore::load_records(std::string_view project_id, std::size_t limit) {
  std::lock_guard lock(mutex_);
  return records_of([&] { return select(project_id, SIZE_MAX, [](const HistoryLine&) { return true; }, limit); });
}

bool HistoryStore::render_lines(std::string_view project_id, std::size_t limit, const LineRender& render,
                                const std::function<void(std::string_view)>& sink) {
  constexpr std::size_t kBatch = 32768;                // lines rendered before their output goes on
  constexpr std::uint64_t kRenderBytesPerThread = 4u << 20;
  std::lock_guard lock(mutex_);
  Fd fd;
  int err = 0;
  if (!refresh(fd, err)) return true;  // no file: no records
  // The lines come from the file as opened, up to what was indexed, whatever other processes
  // append or rewrite meanwhile: appends only add lines after it, rewrites put a new file in place.
  std::vector<std::uint32_t> all = select(project_id, SIZE_MAX, [](const HistoryLine&) { return true; }, limit);
  struct Piece {
    const std::string* text = nullptr;  // the output of the part that rendered the line
    std::size_t at = 0, length = 0;
  };
  std::vector<Piece> pieces;
  std::string batch_out;
  for (std::size_t begin = 0; begin < all.size(); begin += kBatch) {
    const std::size_t count = std::min(kBatch, all.size() - begin);
    const std::uint32_t* batch = all.data() + begin;
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < count; ++k) bytes += index_.lines[batch[k]].length;
    pieces.assign(count, Piece{});
    std::mutex parts_mutex;
    std::list<std::string> parts_out;              // one text per part, kept in place for pieces
    std::atomic<bool> intact{true};                // every line still reads as a record
    run_in_parts(count, bytes, kRenderBytesPerThread, [&](std::size_t from, std::size_t to) {
      // The part's lines in file order, so that they are read in few large reads.
      std::vector<std::size_t> order(to - from);
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = from + k;
      std::sort(order.begin(), order.end(),
                [&](std::size_t a, std::size_t b) { return index_.lines[batch[a]].offset < index_.lines[batch[b]].offset; });
      std::vector<LineReader::Span> spans;
      spans.reserve(order.size());
      for (std::size_t k : order) spans.push_back({index_.lines[batch[k]].offset, index_.lines[batch[k]].length});
      LineReader reader(fd.get(), std::move(spans));
      std::string out;
      std::vector<std::pair<std::size_t, std::size_t>> placed(to - from);  // by k - from: where in out
      for (std::size_t n = 0; n < order.size() && intact; ++n) {
        std::size_t k = order[n];
        const char* line = reader.get(n);
        std::size_t at = out.size();
        if (!line || !render(line, index_.lines[batch[k]].length, out)) {
          intact = false;
          break;
        }
        placed[k - from] = {at, out.size() - at};
      }
      std::lock_guard parts_lock(parts_mutex);
      const std::string& kept = parts_out.emplace_back(std::move(out));
      for (std::size_t k = from; k < to; ++k) pieces[k] = Piece{&kept, placed[k - from].first, placed[k - from].second};
    });
    // A line that no longer reads as indexed: someone changed the file's bytes in place.
    if (!intact) {
      stale_ = true;
      return false;
    }
    batch_out.clear();
    for (const Piece& p : pieces) batch_out.append(*p.text, p.at, p.length);
    sink(batch_out);
  }
  if (!snapshot_holds(fd.get())) {
    stale_ = true;
    return false;
  }
  return true;
}

void HistoryStore::visit_lines(std::string_view project_id, std::size_t limit,
                               const std::function<void(const HistoryLine&, const TextPool&)>& visit) {
  std::lock_guard lock(mutex_);
  Fd fd;
  int err = 0;
  if (!refresh(fd, err)) return;
  select(project_id, SIZE_MAX, [&](const HistoryLine& l) {
    visit(l, index_.texts);
    return true;
  }, limit);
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
  std::string line = record_to_json(record);
  line += '\n';
  // Other processes on the same data folder append and rewrite too: the whole append, and the
  // look at the file before and after it, happen under the file's lock.
  std::string error;
  auto file = LockedFile::open(history_path(), O_RDWR | O_CREAT | O_APPEND, &error);
  if (!file) return error;
  Fd fd;
  int err = 0;
  bool existed = refresh(fd, err);
  if (auto failure = append_whole(file->fd(), line)) {
    stale_ = true;
    return failure;
  }
  std::optional<Stamp> now = stamp_of(file->fd());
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
  LineReader reader(file->fd(), spans);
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
  own_write_ = *now;
  settled_ = false;
  return std::nullopt;
}

// ---- rewriting ----

bool HistoryStore::learn_canonical(int fd) {
  std::vector<std::uint32_t> unknown;
  std::uint64_t bytes = 0;
  for (std::uint32_t i = 0; i < index_.lines.size(); ++i) {
    const HistoryLine& l = index_.lines[i];
    if (l.kind == LineKind::kRecord && l.canonical == Canonical::kUnknown) {
      unknown.push_back(i);
      bytes += l.length;
    }
  }
  std::atomic<bool> intact{true};
  run_in_parts(unknown.size(), bytes, [&](std::size_t begin, std::size_t end) {
    std::vector<LineReader::Span> spans;
    spans.reserve(end - begin);
    for (std::size_t n = begin; n < end; ++n) spans.push_back({index_.lines[unknown[n]].offset, index_.lines[unknown[n]].length});
    LineReader reader(fd, std::move(spans));
    std::string text;
    Record record;
    for (std::size_t n = begin; n < end && intact; ++n) {
      HistoryLine& l = index_.lines[unknown[n]];
      const char* line = reader.get(n - begin);
      if (!line || !read_record_line(line, l.length, record)) {
        intact = false;  // the file is no longer what the index says
        return;
      }
      text.clear();
      append_record_json(text, record);
      l.canonical = std::string_view(line, l.length) == text ? Canonical::kYes : Canonical::kNo;
    }
  });
  return intact;
}

HistoryStore::Rewrite HistoryStore::rewrite_once(int fd, const std::vector<Action>& actions, std::string* error) {
  if (!learn_canonical(fd)) return Rewrite::kRetry;
  // Would the rewrite write anything but the bytes already there?
  bool changes = index_.ends_open();
  for (std::size_t i = 0; i < index_.lines.size() && !changes; ++i) {
    const HistoryLine& l = index_.lines[i];
    changes = l.kind == LineKind::kBlank ||
              (l.kind == LineKind::kRecord && (actions[i] != Action::kKeep || l.canonical == Canonical::kNo));
  }
  if (!changes) return still_current(fd) ? Rewrite::kUnchanged : Rewrite::kRetry;

  // The record lines written from their records: marked ones and those not in compact form.
  std::vector<std::uint32_t> rewritten;
  for (std::uint32_t i = 0; i < index_.lines.size(); ++i) {
    const HistoryLine& l = index_.lines[i];
    if (l.kind == LineKind::kRecord &&
        (actions[i] == Action::kMarkUploaded || (actions[i] == Action::kKeep && l.canonical == Canonical::kNo)))
      rewritten.push_back(i);
  }
  std::vector<LineReader::Span> spans;
  spans.reserve(rewritten.size());
  for (std::uint32_t i : rewritten) spans.push_back({index_.lines[i].offset, index_.lines[i].length});
  LineReader reader(fd, std::move(spans));

  AtomicFileWriter writer(path_, kModeOfExisting);
  struct Placed {
    std::uint64_t offset, length;
    bool uploaded;
  };
  std::vector<std::optional<Placed>> placed(index_.lines.size());  // nothing: the line is dropped
  std::uint64_t out = 0;                      // bytes of the new file so far
  std::uint64_t copy_from = 0, copy_len = 0;  // bytes of the old file still to copy
  std::optional<std::string> failure;
  auto flush = [&] {
    if (copy_len && !failure) failure = writer.copy_from(fd, copy_from, copy_len);
    copy_len = 0;
  };
  std::size_t next_rewritten = 0;
  std::string text;
  Record record;
  for (std::uint32_t i = 0; i < index_.lines.size() && !failure; ++i) {
    const HistoryLine& l = index_.lines[i];
    if (l.kind == LineKind::kBlank || (l.kind == LineKind::kRecord && actions[i] == Action::kDrop)) continue;
    bool terminated = l.offset + l.length < index_.size;
    if (next_rewritten < rewritten.size() && rewritten[next_rewritten] == i) {
      const char* bytes = reader.get(next_rewritten++);
      if (!bytes || !read_record_line(bytes, l.length, record))
        return Rewrite::kRetry;
      if (actions[i] == Action::kMarkUploaded) record.uploaded = true;
      text.clear();
      append_record_json(text, record);
      placed[i] = Placed{out, text.size(), record.uploaded};
      text += '\n';
      flush();
      if (!failure) failure = writer.write(text);
      out += text.size();
      continue;
    }
    // Unreadable lines and records already in compact form are copied as they are.
    placed[i] = Placed{out, l.length, l.uploaded};
    if (copy_len == 0 || copy_from + copy_len != l.offset) {
      flush();
      copy_from = l.offset;
    }
    copy_len += l.length + (terminated ? 1 : 0);
    if (!terminated) {
      flush();
      if (!failure) failure = writer.write("\n");
    }
    out += l.length + 1;
  }
  flush();
  if (failure) {
    *error = *failure;
    return Rewrite::kFailed;
  }
  if (!still_current(fd)) return Rewrite::kRetry;
  if (auto err = writer.commit()) {
    *error = *err;
    stale_ = true;
    return Rewrite::kFailed;
  }

  // The index now describes the new file.
  std::vector<std::uint32_t> moved_to(index_.lines.size(), UINT32_MAX);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < index_.lines.size(); ++i) {
    if (!placed[i]) continue;
    HistoryLine& l = index_.lines[i];
    l.offset = placed[i]->offset;
    l.length = placed[i]->length;
    l.uploaded = placed[i]->uploaded;
    if (l.kind == LineKind::kRecord) l.canonical = Canonical::kYes;
    moved_to[i] = static_cast<std::uint32_t>(kept);
    if (kept != i) index_.lines[kept] = std::move(l);
    ++kept;
  }
  index_.lines.resize(kept);
  index_.size = out;
  std::size_t n = 0;
  for (std::uint32_t i : index_.newest_first)
    if (moved_to[i] != UINT32_MAX) index_.newest_first[n++] = moved_to[i];
  index_.newest_first.resize(n);
  Fd now;
  now.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  adopt_own_change(now.get());
  // Our lock is on the file we replaced: from the rename on, another process may lock the new file
  // and append to it (or replace it) before we look. The index holds only what we wrote.
  std::optional<Stamp> placed_stamp = now.get() >= 0 ? stamp_of(now.get()) : std::nullopt;
  if (!placed_stamp || placed_stamp->ino != writer.committed_inode() || placed_stamp->size != out) stale_ = true;
  return Rewrite::kDone;
}

std::optional<std::string> HistoryStore::rewrite_file(const Plan& plan) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Held until the new file is in place: no other writer appends to the old one meanwhile, and
    // the check that the file is still the one read happens under it, right before the rename.
    std::string lock_error;
    auto locked = LockedFile::open(history_path(), O_RDONLY, &lock_error);
    if (!locked) return lock_error;
    Fd fd;
    int err = 0;
    if (!refresh(fd, err)) return system_error_text(err);
    // Only what was read would be written back: the rest of the file would be lost.
    if (index_.read_error) return system_error_text(index_.read_error);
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
  return std::string(kKeptChangingText);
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

std::vector<Record> load_records(std::string_view project_id, std::size_t limit) {
  return HistoryStore::instance().load_records(project_id, limit);
}

UploadCounts count_uploaded(std::string_view project_id) { return HistoryStore::instance().count_uploaded(project_id); }

std::size_t count_matching_records(std::string_view project_id, std::string_view question, std::string_view platform) {
  return HistoryStore::instance().count_matching_records(project_id, question, platform);
}

}  // namespace vantorel::store
