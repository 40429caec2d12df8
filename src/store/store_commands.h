// The workbench store's commands: projects, adding a collected record, listing records and the
// upload bookkeeping.
#pragma once

namespace vantorel {
class App;
void register_store_commands(App& app);
}  // namespace vantorel
