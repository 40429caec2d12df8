// v2_stats, v2_export_csv.
#pragma once

namespace vantorel {
class Dispatcher;
}

namespace vantorel::store {
// Makes both commands known to the dispatcher, which the caller supplies.
void register_report_commands(Dispatcher& dispatcher);
}
