// v2_auto_backup, v2_backup, v2_clear_data.
#pragma once

namespace vantorel {
// Declared only, which suffices because just a reference is taken below.
class Dispatcher;
}

namespace vantorel::store {
void register_backup_commands(Dispatcher& dispatcher);
}
