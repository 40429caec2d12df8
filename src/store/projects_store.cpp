/*
 * Loads projects.json by way of a UTF-8 check and a JSON parse, and falls back to a fresh default
 * project when reading or either step fails. Saving replaces the whole file.
 */
#include "projects_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "ids.h"
#include "core/clock.h"
#include "core/fileio.h"
#include "core/log.h"
#include "core/text.h"
#include "store_paths.h"

namespace vantorel::store {
namespace {

ProjectsFile default_projects_file() {
  Project p;
  p.id = new_id();
  p.name = "我的第一个项目";
  p.created_at = now_ms();
  p.last_action_at = now_ms();
  ProjectsFile file;
  file.current_id = p.id;
  file.projects.push_back(std::move(p));
  return file;
}

// Renames the unreadable file to "projects.json.unreadable-<ms>[-n]" without replacing anything.
bool move_aside(const std::filesystem::path& path) {
  std::string base = path.string() + ".unreadable-" + std::to_string(now_ms());
  for (int n = 0; n < 100; ++n) {
    std::string target = n == 0 ? base : base + "-" + std::to_string(n);
    // RENAME_NOREPLACE makes the check and the rename one step. Only a taken name leads to the
    // next try, base, then base-1 up to base-99; other errors give up at once.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      log_line("[Vantorel] projects.json 无法读取，已另存为 " + target);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

ProjectsFile load_projects() {
  std::filesystem::path path = projects_path();
  std::string error;
  if (auto text = read_file(path, &error)) {
    if (utf8_valid(*text))
      if (auto file = projects_file_from_json(*text)) return *file;
  }
  struct stat st {};
  // lstat does not follow links, so a broken link counts as existing, as does a file that may not
  // be read.
  bool exists = ::lstat(path.c_str(), &st) == 0;
  ProjectsFile fresh = default_projects_file();
  // The order matters: saving while the old file is still in place would replace data that could
  // not be read.
  if (!exists || move_aside(path)) save_projects(fresh);
  return fresh;
}

std::optional<std::string> save_projects(const ProjectsFile& file) {
  return write_file_atomic(projects_path(), projects_file_to_pretty(file), kModeOfExisting);
}

}  // namespace vantorel::store
