// The setup step: the program's start-up actions in their fixed order, run once on the main
// thread when the event loop starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

class App;

// The address logged at start: the console address, or the "url" of app.config.json in the folder
// (trailing slashes replaced by one) when it is a string of at least 4 bytes starting with "http".
std::string entry_address(const std::optional<std::filesystem::path>& exe_folder);
// The address that the text of app.config.json gives, read as entry_address reads the file.
std::string entry_address_from_text(std::string_view text);
// True when any argument, the program path included, is exactly "--minimized".
bool started_minimized(const std::vector<std::string>& argv);

inline constexpr const char* kTitleProbeScript =
    "try{ document.title = 'PAGE|' + location.protocol + '|' + (document.body ? "
    "document.body.innerText.replace(/\\s+/g,' ').slice(0,60) : 'NOBODY'); }catch(e){ "
    "document.title='ERR2|'+e.message; }";
// Waits, then hands the title probe script to the main window's page; failures are ignored.
// Ends early when `stop` is asked for.
void title_probe_thread(App& app, std::chrono::milliseconds delay, std::stop_token stop = {});

// Told on the main thread when setup has run all its steps: nothing, or the error of the step that
// failed (tray icon, or a thread that could not be started).
using SetupDone = std::function<void(std::optional<std::string> error)>;

// Creates the main window first, so that its page starts loading at once; the rest of setup's
// steps follow in their order (device record, login-sync listener, daily backup, log lines, title
// probe, tray icon, reminder thread) while the page loads, and `done` is told when they are over.
// Returns the error when the main window cannot be created (the other steps are then not run).
std::optional<std::string> setup_app(App& app, const std::vector<std::string>& argv, SetupDone done = {});

}  // namespace vantorel
