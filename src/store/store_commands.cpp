/*
 * Registers the store's commands by passing the app's dispatcher to each command group in turn. A
 * new group needs its header included above and its call added here to become reachable.
 */
#include "store_commands.h"

#include "platform/app_context.h"
#include "backup_commands.h"
#include "fact_commands.h"
#include "import_commands.h"
#include "project_commands.h"
#include "record_commands.h"
#include "report_commands.h"

namespace vantorel {

void register_store_commands(App& app) {
  store::register_project_commands(app.dispatcher());
  store::register_record_commands(app.dispatcher());
  store::register_fact_commands(app.dispatcher());
  store::register_report_commands(app.dispatcher());
  store::register_backup_commands(app.dispatcher());
  store::register_import_commands(app.dispatcher());
}

}  // namespace vantorel
