/*
 * Puts the automatic backup, the backup into a folder named by the caller and the clearing of the
 * store behind dispatcher commands. A failure text becomes a CommandError, while an automatic
 * backup that made nothing answers null.
 */
#include "backup_commands.h"

#include <nlohmann/json.hpp>

#include "auto_backup.h"
#include "clear_data.h"
#include "core/dispatcher.h"
#include "core/text.h"
#include "manual_backup.h"

namespace vantorel::store {
namespace {

Json auto_backup(const Args&, App&) {
  auto folder = run_auto_backup();
  if (!folder) return Json(nullptr);
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry.
  return Json(utf8_lossy(folder->string()));
}

Json backup(const Args& args, App&) {
  ManualBackup result = back_up_product_folder(args.string("toDir"));
  if (!result.error.empty()) throw CommandError{result.error};
  return Json(utf8_lossy(result.folder.string()));
}

Json clear_data(const Args& args, App&) {
  if (auto err = clear_store_data(args.boolean("keepAuth"))) throw CommandError{*err};
  return Json(nullptr);
}

}  // namespace

void register_backup_commands(Dispatcher& d) {
  d.add("v2_auto_backup", auto_backup);
  d.add("v2_backup", backup);
  d.add("v2_clear_data", clear_data);
}

}  // namespace vantorel::store
