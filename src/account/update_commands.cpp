/*
 * The check and install handlers share one UpdateDigest held by the application, so the hash
 * stored by a check is the one a later install is compared with; the download handler needs only
 * its url.
 */
#include "update_commands.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "platform/app_context.h"
#include "updater.h"

namespace vantorel {
namespace {

Json check_update_command(const Args&, App& app) { return check_update(app.state<UpdateDigest>()); }

Json download_update_command(const Args& args, App&) { return download_update(args.string("url")); }

Json run_update_installer_command(const Args& args, App& app) {
  const std::string path = args.string("path");
  const bool silent = args.opt_boolean("silent").value_or(false);
  return run_update_installer(path, silent, app.state<UpdateDigest>());
}

}  // namespace

void register_update_commands(App& app) {
  // Managed before the handlers that look it up by type are added; an instance already present is
  // kept.
  if (!app.try_state<UpdateDigest>()) app.manage(std::make_shared<UpdateDigest>());
  Dispatcher& d = app.dispatcher();
  d.add("check_update", check_update_command);
  d.add("download_update", download_update_command);
  d.add("run_update_installer", run_update_installer_command);
}

}  // namespace vantorel
