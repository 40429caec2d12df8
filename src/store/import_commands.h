// v2_read_file.
#pragma once

namespace vantorel {
class Dispatcher;
}

namespace vantorel::store {
// Adds the command to the dispatcher, which the caller keeps.
void register_import_commands(Dispatcher& dispatcher);
}
