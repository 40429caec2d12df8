// The window capability: which of the shell's own built-in operations the pages of a window may
// call. Pages call them through the command bridge as "plugin:<area>|<operation>"; the program's
// own commands (every other name) are not governed by it.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace vantorel {

struct BuiltinOperation {
  std::string area;       // "window", "event", "app", ...
  std::string operation;  // "start_dragging", "listen", ...
};

// "plugin:window|minimize" -> {"window", "minimize"}; nullopt for a name that is no built-in
// operation call.
std::optional<BuiltinOperation> parse_builtin_call(const std::string& name);

// The labels the capability applies to ("main", "settings").
bool capability_covers(const std::string& window_label);

// True when a page in that window may call the operation.
bool capability_allows(const std::string& window_label, const BuiltinOperation& op);

// The text a refused call fails with.
std::string capability_refusal(const std::string& window_label, const BuiltinOperation& op);

// Every granted operation as "area:operation", for tests.
std::span<const char* const> granted_operations();

}  // namespace vantorel
