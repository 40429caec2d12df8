/*
 * Exposes the import reader as a command: failure text is thrown as a CommandError, while success
 * moves the text into the JSON result.
 */
#include "import_commands.h"

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "import_file.h"

namespace vantorel::store {
namespace {

Json read_file(const Args& args, App&) {
  ImportText result = read_import_file(args.string("path"));
  if (!result.ok) throw CommandError{result.text};
  return Json(std::move(result.text));
}

}  // namespace

void register_import_commands(Dispatcher& d) { d.add("v2_read_file", read_file); }

}  // namespace vantorel::store
