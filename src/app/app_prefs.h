// The close preference in app.prefs.json next to the executable: "tray", "exit" or no choice.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// "tray" or "exit"; nullopt for a missing, unreadable or unusable file.
std::optional<std::string> read_close_action();
// The choice that the text of app.prefs.json holds, read as read_close_action reads the file.
std::optional<std::string> close_action_from_text(std::string_view text);
// Writes {"closeAction": action} in the program's fixed form; a failure is ignored.
void save_close_action(const std::string& action);
// Removes app.prefs.json, so that the next close request asks again; a failure is ignored.
void clear_close_action();
// The exact bytes written for an action.
std::string close_action_file_text(const std::string& action);

}  // namespace vantorel
