// The collector's commands for the pages.
#pragma once

namespace vantorel {
class App;

// v2_set_selectors, v2_clear_selectors, v2_classify_failure.
void register_collector_commands(App& app);
}  // namespace vantorel
