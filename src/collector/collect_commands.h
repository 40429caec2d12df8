// The collection commands for the pages: collect_check, collect_selfcheck, collect_probe,
// collect_ask and collect_open_login. Those that drive the browser run on the job worker, one at
// a time, and answer when their work has ended.
#pragma once

namespace vantorel {
class App;
namespace collector {

void register_collect_commands(App& app);

}  // namespace collector
}  // namespace vantorel
