// The notice commands of the pages: push_notices, pause_today, save_notify_prefs,
// get_notify_prefs, notice_types, test_notify.
#pragma once

#include <cstdint>

#include "notice.h"

namespace vantorel {

class App;

void register_notify_commands(App& app);

// The notice of test_notify, whose id carries the Unix time in whole seconds.
Notice test_notice(std::int64_t unix_seconds);

}  // namespace vantorel
