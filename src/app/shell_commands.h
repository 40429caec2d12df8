// The window and shell commands: moving and shaping the main window, the settings window, the
// console, autostart, the program's folder, its identity and quitting.
#pragma once

namespace vantorel {
class App;
void register_shell_commands(App& app);
}  // namespace vantorel
