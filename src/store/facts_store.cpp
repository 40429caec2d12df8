/*
 * Keeps facts as JSON lines in one file, appended as a single block and read back in chunks of up
 * to 64 KiB. The loader cuts the chunks into lines, parses and filters each one, then sorts and
 * trims the result. A line that does not parse is skipped and costs only itself.
 */
#include "facts_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/fileio.h"
#include "core/text.h"
#include "store_paths.h"

namespace vantorel::store {

std::optional<std::string> append_facts(const std::vector<Fact>& facts) {
  std::filesystem::path path = facts_path();
  if (facts.empty()) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return system_error_text(errno);
    ::close(fd);
    return std::nullopt;
  }
  std::string lines;
  for (const Fact& f : facts) {
    lines += fact_to_json(f);
    lines += '\n';
  }
  return append_with_line_guard(path, lines);
}

std::vector<Fact> load_facts(std::string_view project_id, std::size_t limit) {
  std::vector<Fact> facts;
  int fd = ::open(facts_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return facts;
  auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8_valid(line) || trim_unicode_ws(line).empty()) return;
    auto fact = fact_from_json(line);
    if (fact && (project_id.empty() || fact->project_id == project_id)) facts.push_back(std::move(*fact));
  };
  std::string pending;
  char buf[1 << 16];
  bool complete = false;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      take_line(std::string_view(pending).substr(start, nl - start));
    // Keeps the unfinished line for the next read: after "ab\ncd" only cd stays.
    pending.erase(0, start);
  }
  ::close(fd);
  // Only at the end of the file is the leftover a whole line; after a read error it may be cut
  // short, so it is not parsed.
  if (complete) take_line(pending);
  // The limit applies after sorting, since the newest facts may stand anywhere in the file.
  std::stable_sort(facts.begin(), facts.end(), [](const Fact& a, const Fact& b) { return a.created_at > b.created_at; });
  if (facts.size() > limit) facts.resize(limit);
  return facts;
}

}  // namespace vantorel::store
