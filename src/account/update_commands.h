// The update commands of the pages: check_update, download_update, run_update_installer.
#pragma once

namespace vantorel {

class App;

// Registers the commands, and the update digest they share, with the application.
void register_update_commands(App& app);

}  // namespace vantorel
