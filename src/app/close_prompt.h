// A window's system close request: the main window is hidden to the tray or the program quits, as
// the user chose once in a two-button prompt remembered in app.prefs.json.
#pragma once

#include <string>

namespace vantorel {

class App;

inline constexpr const char* kClosePromptText =
    "关闭后，程序会继续待在右下角托盘里，每天提醒你处理「今天的 3 件事」。\n\n"
    "你想怎么关闭？（记住你的选择，以后不再询问）";

// Returns true when the window must stay open (everything but the settings window).
bool on_close_request(App& app, const std::string& label);

}  // namespace vantorel
