#include "close_prompt.h"

#include "platform/app_context.h"
#include "account/login_window.h"
#include "app_prefs.h"
#include "main_window.h"

namespace vantorel {

bool on_close_request(App& app, const std::string& label) {
  // The settings and login windows simply close: neither runs the prompt nor ends the program.
  if (label == kSettingsWindow || label == kLoginWindow) return false;
  auto action = read_close_action();
  if (action == "exit") {
    app.shell().quit(0);
    return true;
  }
  if (action == "tray") {
    app.shell().hide_window(label);
    return true;
  }
  app.shell().ask_two_buttons("Vantorel", kClosePromptText, "缩小到托盘", "直接退出", [&app, label](bool to_tray) {
    if (to_tray) {
      save_close_action("tray");
      app.shell().hide_window(label);
    } else {
      save_close_action("exit");
      app.shell().quit(0);
    }
  });
  return true;
}

}  // namespace vantorel
