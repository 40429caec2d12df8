// The shell's own built-in operations that pages call through the command bridge as
// "plugin:<area>|<operation>" (window moving and shaping, events, the application's identity).
// Each call is checked against the window capability first: an operation the capability does not
// grant to the calling window is refused; a granted one that this shell does not offer gets the
// unknown-command text.
#pragma once

#include <memory>

#include "core/ipc.h"

namespace vantorel {

class App;

// Serves the call when its name is a built-in operation call and returns true; returns false for
// every other name (the program's own commands), leaving the call to the dispatcher.
bool serve_builtin_call(App& app, const IpcCall& call, std::shared_ptr<Responder> reply);

}  // namespace vantorel
