#include "auto_backup.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/paths.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace vantorel::store {
namespace {

struct Stamped {
  fs::path folder;
  std::int64_t stamp;
};

// The real folders (symbolic links are not followed) of the backup root that carry a stamp, in
// the order the system lists them.
std::vector<Stamped> earlier_backups(const fs::path& root) {
  std::vector<Stamped> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (auto stamp = backup_stamp(it->path().filename().string())) out.push_back({it->path(), *stamp});
  }
  return out;
}

}  // namespace

std::optional<std::int64_t> backup_stamp(std::string_view name) {
  if (!utf8_valid(name)) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < name.size();) {
    if (name.substr(i, 3) == "bk-") {
      i += 3;
    } else {
      digits += name[i++];
    }
  }
  std::string_view text = digits;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::string signed_text = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  auto [end, err] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (err != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

std::optional<fs::path> run_auto_backup() {
  fs::path data = data_dir();
  fs::path root = data / "backup";
  std::error_code ec;
  fs::create_directories(root, ec);
  std::int64_t now = now_ms();

  std::vector<Stamped> earlier = earlier_backups(root);
  std::stable_sort(earlier.begin(), earlier.end(), [](const Stamped& a, const Stamped& b) { return a.stamp > b.stamp; });
  for (const Stamped& b : earlier) {
    if (b.stamp > now) continue;  // from a clock set back: it does not stop today's backup
    if (b.stamp >= now - kBackupInterval) return std::nullopt;
    break;
  }

  fs::path folder = root / ("bk-" + std::to_string(now));
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
  for (const char* name : {"projects.json", "history.jsonl", "facts.jsonl"}) {
    std::error_code copy_ec;
    if (fs::exists(data / name, copy_ec))
      fs::copy_file(data / name, folder / name, fs::copy_options::overwrite_existing, copy_ec);
  }
  for (std::size_t i = kBackupsKept; i < earlier.size(); ++i) {
    if (earlier[i].folder == folder) continue;
    std::error_code rm_ec;
    fs::remove_all(earlier[i].folder, rm_ec);
  }
  return folder;
}

}  // namespace vantorel::store
