/*
 * Provides a registration step that adds no commands.
 */
#include "shell_commands.h"

#include "app.h"

namespace vantorel {
void register_shell_commands(App& app) {}
}  // namespace vantorel
