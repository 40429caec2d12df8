/*
 * Copies the product folder into a new time-stamped folder, once the source is known to exist and
 * the target to lie outside it. Both refusals come before anything is created on disk. A copy that
 * fails later leaves a partial folder, and the result then carries both its path and the error.
 */
#include "manual_backup.h"

#include "core/clock.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace vantorel::store {
namespace {

// Whether path is folder or lies inside it, after resolving links and dot segments.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  fs::path f = fs::weakly_canonical(folder, ec);
  // Compares component by component, so /a/b contains /a/b/c and /a/b itself, but not /a/bc as a
  // plain string prefix would have it.
  auto [fi, pi] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return fi == f.end();
}

}  // namespace

std::optional<std::string> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return ec.message();
  fs::directory_iterator it(source, ec);
  if (ec) return ec.message();
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ec.message();
    fs::path destination = target / it->path().filename();
    fs::file_status own = it->symlink_status(ec);
    if (ec) return ec.message();
    if (fs::is_directory(own)) {
      if (auto err = copy_dir_recursive(it->path(), destination)) return err;
      continue;
    }
    std::error_code type_ec;
    // Unlike symlink_status, status follows links, so a link to a regular file passes here and its
    // contents are copied.
    if (!fs::is_regular_file(it->status(type_ec))) continue;  // folder links, broken links, devices
    fs::copy_file(it->path(), destination, fs::copy_options::overwrite_existing, ec);
    if (ec) return ec.message();
  }
  // A failed increment makes the iterator equal to end, so the loop stops without reaching the
  // check at its top; the error is picked up here.
  if (ec) return ec.message();
  return std::nullopt;
}

ManualBackup back_up_product_folder(const fs::path& to_dir) {
  ManualBackup out;
  fs::path source = product_dir();
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    out.error = kNothingToBackUp;
    return out;
  }
  if (lies_inside(to_dir, source)) {
    out.error = kBackupInsideProduct;
    return out;
  }
  out.folder = to_dir / ("LXR备份_" + std::to_string(now_ms()));
  fs::create_directories(out.folder, ec);
  if (ec) {
    out.error = ec.message();
    return out;
  }
  if (auto err = copy_dir_recursive(source, out.folder)) out.error = *err;
  return out;
}

}  // namespace vantorel::store
