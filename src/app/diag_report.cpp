/*
 * Builds the diagnostics text and serves it as a command. diag_report_text gathers the lines of
 * all sections in one vector, in their final order; helpers append the folder listing, the account
 * state and the crash records, and the lines are joined at the end. An unreadable folder, settings
 * file or crash log shortens the report instead of ending it. Each call reads its sources afresh,
 * and nothing is kept here between calls.
 */
#include "diag_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "account/auth_file.h"
#include "collector/platform_profile.h"
#include "core/clock.h"
#include "core/command.h"
#include "core/device_id.h"
#include "core/fileio.h"
#include "core/identity.h"
#include "core/paths.h"
#include "core/text.h"
#include "crash_marker.h"
#include "file_tail.h"
#include "machine_info.h"
#include "platform/app_context.h"
#include "settings_file.h"
#include "store/history_store.h"
#include "store/projects_store.h"

namespace vantorel {
namespace {

constexpr std::size_t kCrashLogLines = 10;
// Enough of crash.log's end for its last lines (one is well under a hundred bytes).
constexpr std::size_t kCrashLogTailBytes = 256 * 1024;

using Lines = std::vector<std::string>;

// One line per entry of the folder in the order the system lists it: name and size in bytes (of
// the entry itself, links not followed; 0 when it cannot be read).
void add_folder_entries(Lines& lines, const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // Without a readable folder the report still has the heading and the path, with no entries below
  // them.
  if (!dir) return;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looked up relative to the open directory, so no full path is built; an entry deleted since
    // readdir is still listed, with size 0.
    long long size = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_size : 0;
    // File names may hold any bytes, but the text ends up in a JSON reply, which needs valid
    // UTF-8.
    lines.push_back("  " + utf8_lossy(name) + " (" + std::to_string(size) + " 字节)");
  }
  ::closedir(dir);
}

void add_account_lines(Lines& lines) {
  // The opened token: its length is the real token's, not that of its sealed form.
  std::string token = auth_load_token();
  lines.push_back(std::string("登录态: ") + (token.empty() ? "未登录" : "已登录"));
  lines.push_back("token 长度: " + std::to_string(token.size()));
  std::string project = store::load_projects().current_id;
  lines.push_back("当前项目: " + (project.empty() ? std::string("(未选择)") : project));
  auto counts = store::count_uploaded(project);
  // The counts are unsigned: with 5 uploaded of 3, a plain subtraction would wrap to a huge
  // number, so 0 is reported.
  std::size_t pending = counts.total > counts.uploaded ? counts.total - counts.uploaded : 0;
  lines.push_back("上传进度: 已传 " + std::to_string(counts.uploaded) + " / 共 " + std::to_string(counts.total) +
                  "（待传 " + std::to_string(pending) + "）");
}

// The section of the latest unclean exits, newest first; nothing when crash.log holds none.
void add_crash_section(Lines& lines) {
  auto text = read_file_tail(crash_log_path(), kCrashLogTailBytes);
  // A cut tail starts after a line feed, so the cut itself cannot split a character and fail the
  // UTF-8 check.
  if (!text || !utf8_valid(*text) || trim_unicode_ws(*text).empty()) return;
  lines.push_back("## 异常退出记录");
  auto all = text_lines(*text);
  std::size_t shown = std::min(all.size(), kCrashLogLines);
  // Walks back from the end: of 12 lines, all[11] down to all[2] are shown. The views point into
  // text, so each is copied into a string here.
  for (std::size_t i = 0; i < shown; ++i) lines.emplace_back(all[all.size() - 1 - i]);
  lines.push_back("");
}

Json v2_diag_export(const Args&, App&) {
  std::string text = diag_report_text();
  SortedJson reply;
  // Counts bytes, not characters, and must be taken before text is moved from below.
  reply["len"] = text.size();
  reply["ok"] = true;
  reply["text"] = std::move(text);
  return Json(reply);
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    // The views borrow from text, which must outlive them. "a\r\nb\r" gives "a" and "b\r": the
    // last line has no line feed, so its carriage return stays.
    std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = next;
  }
  return out;
}

std::string diag_report_text() {
  Utc8 now = now_utc8();
  Lines lines = {
      "# Vantorel · 诊断信息",
      "生成时间: " + now.date + " " + now.hm + " (" + std::to_string(now.second_of_day) + ")",
      "",
      "## 版本",
      std::string("客户端: ") + kVersion,
      "标识: vantorel-desktop",
      "",
      "## 本机",
      "设备 ID: " + device_id(),
      "计算机名: " + computer_name(),
      "系统: " + system_description(),
      "架构: " + machine_architecture(),
      "",
      "## 数据目录",
  };
  std::filesystem::path data_folder = product_dir() / "lxr";
  lines.push_back("路径: " + utf8_lossy(data_folder.string()));
  add_folder_entries(lines, data_folder);
  lines.push_back("");
  lines.push_back("## 账号");
  add_account_lines(lines);
  lines.push_back("");
  lines.push_back("## 设置");
  // The file's text goes in as a single entry that may itself span several lines.
  if (auto settings = read_settings_text()) lines.push_back(*settings);
  lines.push_back("");
  add_crash_section(lines);
  lines.push_back("## 采集平台");
  for (const auto& p : collector::platforms()) lines.push_back("  " + p.id + " (" + p.name + ") " + p.url);

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

void register_diag_commands(App& app) { app.dispatcher().add("v2_diag_export", v2_diag_export); }

}  // namespace vantorel
