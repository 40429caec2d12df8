// history.jsonl: listing, counting, appending and rewriting records.
//
// Every operation answers from the file as it is at the time of the call. To stay fast on large
// histories it keeps an index of the file (HistoryIndex) and checks on every call that the file
// is still the one indexed: same device, inode, size, modification and change times, and no
// change reported by a watch on its folder (which also sees edits that keep size and time
// stamps). Without a watch, an index is trusted only when the file's time stamps were already
// older than the file system's time resolution when it was read. Anything else reads the file
// again. The process's own appends and rewrites update the index in place; the close of its own
// append is no change while the file is still exactly as that append left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_watch.h"
#include "history_index.h"
#include "record.h"

namespace vantorel::store {

struct UploadCounts {
  std::size_t uploaded = 0;    // records with uploaded true
  std::size_t total = 0;       // every record
  std::size_t uploadable = 0;  // ok and not yet uploaded
};

struct MarkResult {
  std::size_t marked = 0;
  std::optional<std::string> error;  // the system's error text
};

// A rewrite of history.jsonl that found the file changed by others every time it tried.
inline constexpr std::string_view kKeptChangingText = "history.jsonl 改写时一再被其他程序改动，这次没能改写，请稍后再试";

// The limits of the record readers.
inline constexpr std::size_t kDefaultRecordsLimit = 100;
inline constexpr std::size_t kDefaultPendingLimit = 200;
inline constexpr std::size_t kPendingWindow = 5000;
inline constexpr std::size_t kCountWindow = 20000;

class HistoryStore {
 public:
  // The process's store of history.jsonl in the current data folder.
  static HistoryStore& instance();

  // Records of the project (every project for ""), newest first (ties in file order), at most limit.
  std::vector<Record> load_records(std::string_view project_id, std::size_t limit);
  // Renders the lines of the same records as load_records, in the same order, for callers that go
  // through very many: render gets a line's bytes (followed by simdjson::SIMDJSON_PADDING readable
  // bytes), appends what the line becomes to out, and answers false when the line no longer reads
  // as a record. It runs on several threads at once, over a batch of lines at a time; each batch's
  // output goes to sink in listing order. The records are those of one snapshot: the file as it
  // was opened, up to its last line when it was read, whatever other processes append or rewrite
  // meanwhile. False only when someone changed that file's bytes in place: the rendering then
  // ended on the way, and the caller may start again.
  using LineRender = std::function<bool(const char* line, std::size_t size, std::string& out)>;
  bool render_lines(std::string_view project_id, std::size_t limit, const LineRender& render,
                    const std::function<void(std::string_view)>& sink);
  // Hands the index entries of the records that load_records would list to visit, in the same
  // order, with the pool that holds their texts; no record is read from the file.
  void visit_lines(std::string_view project_id, std::size_t limit,
                   const std::function<void(const HistoryLine&, const TextPool&)>& visit);
  // Among the project's newest kPendingWindow records, those ok and not uploaded, at most limit.
  std::vector<Record> pending_uploads(std::string_view project_id, std::size_t limit);
  // Over the project's newest kCountWindow records.
  UploadCounts count_uploaded(std::string_view project_id);
  // Successful records of the unit among the project's newest kCountWindow records.
  std::size_t count_matching_records(std::string_view project_id, std::string_view question,
                                     std::string_view platform);

  // Appends the record as one line (after a line feed when the file ends without one).
  std::optional<std::string> append(const Record& record);
  // Marks the records with these ids uploaded, rewriting the file (blank lines dropped, records
  // in compact form, unreadable lines kept as they are).
  MarkResult mark_uploaded(const std::vector<std::string>& ids);
  // When the unit has two or more failed records, rewrites the file keeping only the last of
  // them. Failures are ignored.
  void prune_failed(std::string_view project_id, std::string_view question, std::string_view platform);

 private:
  struct Stamp {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  enum class Rewrite { kDone, kUnchanged, kRetry, kFailed };
  enum class Action { kKeep, kDrop, kMarkUploaded };

  class Fd;
  static std::optional<Stamp> stamp_of(int fd);
  // Opens history.jsonl and brings the index in step with it; false with errno_out when it
  // cannot be opened.
  bool refresh(Fd& fd, int& errno_out);
  void reload(int fd, Stamp stamp);
  // Whether what the watch saw (the file's stamp now) may be a change by someone else.
  bool changed_by_others(FileWatch::Seen seen, const Stamp& now) const;
  // Whether the open file is still the one indexed (nobody changed it meanwhile).
  bool still_current(int fd);
  // Whether the open file still holds what was indexed, though it may have grown: appends by others
  // leave the lines before them as they were. A last line without a line feed counts only when the
  // file still ends with it or it has been ended since.
  bool snapshot_holds(int fd) const;
  // Takes the file as this process has just written it (fd: the new file) as the indexed one.
  void adopt_own_change(int fd);
  // The record lines selected by each (index into lines), newest first, up to limit.
  template <class Keep>
  std::vector<std::uint32_t> select(std::string_view project_id, std::size_t window, Keep&& keep,
                                    std::size_t limit) const;
  std::optional<std::vector<Record>> read_records(int fd, const std::vector<std::uint32_t>& lines);
  // Reads the records that choose() picks from the current index, again when the file changed
  // while they were read.
  std::vector<Record> records_of(const std::function<std::vector<std::uint32_t>()>& choose);

  // A rewrite plan fills one action per line of the current index; false: nothing to rewrite.
  using Plan = std::function<bool(const HistoryIndex&, std::vector<Action>&)>;
  // Refreshes, plans and rewrites, again when the file changed during the rewrite. The system's
  // error text when the file cannot be read or written.
  std::optional<std::string> rewrite_file(const Plan& plan);
  Rewrite rewrite_once(int fd, const std::vector<Action>& actions, std::string* error);
  // Finds out, for the record lines not known yet, whether they are in compact form; false when
  // the file is no longer what the index says.
  bool learn_canonical(int fd);

  std::mutex mutex_;
  std::filesystem::path path_;
  FileWatch watch_;
  HistoryIndex index_;
  Stamp stamp_;
  std::optional<Stamp> own_write_;  // the file as this process's last write left it
  bool loaded_ = false;
  bool stale_ = true;
  bool settled_ = false;
};

// The store's shared readers, on the process's HistoryStore.
std::vector<Record> load_records(std::string_view project_id, std::size_t limit);
UploadCounts count_uploaded(std::string_view project_id);
std::size_t count_matching_records(std::string_view project_id, std::string_view question, std::string_view platform);

}  // namespace vantorel::store
