/*
 * Unlinks the files one by one and carries on after a failure, so one stubborn file does not keep
 * the rest.
 */
#include "clear_data.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/fileio.h"
#include "core/paths.h"

namespace vantorel::store {

std::optional<std::string> clear_store_data(bool keep_auth) {
  std::filesystem::path product = product_dir();
  std::filesystem::path data = product / "lxr";
  std::vector<std::filesystem::path> files = {data / "projects.json", data / "history.jsonl", data / "facts.jsonl"};
  if (!keep_auth) files.push_back(product / "auth.json");
  std::optional<std::string> first_error;
  // Clearing twice succeeds, since ENOENT counts as done. Later errors do not replace the first.
  for (const auto& file : files)
    if (::unlink(file.c_str()) != 0 && errno != ENOENT && !first_error) first_error = system_error_text(errno);
  return first_error;
}

}  // namespace vantorel::store
