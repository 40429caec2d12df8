/*
 * Describes the two windows as plain data and brings existing ones forward through the shell; no
 * window is created here. open_main_pane builds on show_main_window, which builds on
 * bring_window_forward, and the first two do nothing while the main window is absent.
 */
#include "main_window.h"

#include "platform/app_context.h"

namespace vantorel {

platform::WindowSpec main_window_spec(bool visible) {
  platform::WindowSpec s;
  s.label = kMainWindow;
  s.title = "Vantorel";
  s.page = "index.html";
  s.width = 1330;
  s.height = 820;
  s.min_width = 1180;
  s.min_height = 720;
  s.decorated = false;  // the page draws its own title bar
  // The caller decides, so the main window can be described as hidden; the settings window is
  // always described as visible.
  s.visible = visible;
  s.centred = true;
  s.extra_browser_args = true;
  return s;
}

platform::WindowSpec settings_window_spec() {
  platform::WindowSpec s;
  s.label = kSettingsWindow;
  s.title = "提醒设置 · Vantorel";
  s.page = "settings.html";
  s.width = 720;
  s.height = 820;
  s.min_width = 600;
  s.min_height = 620;
  s.decorated = true;
  s.visible = true;
  s.centred = true;
  s.extra_browser_args = false;
  return s;
}

void bring_window_forward(App& app, const std::string& label) {
  auto& shell = app.shell();
  shell.show_window(label);
  shell.unminimize_window(label);
  shell.focus_window(label);
}

void show_main_window(App& app) {
  if (app.shell().has_window(kMainWindow)) bring_window_forward(app, kMainWindow);
}

void open_main_pane(App& app, const std::string& pane) {
  // Checked here too, since show_main_window does not report whether it found the window the
  // script needs.
  if (!app.shell().has_window(kMainWindow)) return;
  show_main_window(app);
  app.shell().eval_script(kMainWindow, "(function(){var el=document.querySelector('.nav-item[data-pane=\"" + pane +
                                           "\"]');if(el)el.click();})();");
}

}  // namespace vantorel
