// The program's entry: assembles the application in its fixed order and runs the event loop.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app_context.h"
#include "app/close_prompt.h"
#include "app/crash_marker.h"
#include "core/identity.h"
#include "app/main_window.h"
#include "app/setup.h"
#include "app/subsystems.h"
#include "cdp/edge_launch.h"
#include "platform/gtk_shell.h"
#include "platform/single_instance.h"
#include "webview/app_config.h"
#include "webview/builtin_ops.h"
#include "webview/page_scheme.h"

namespace {

int fail_to_start(const std::string& why) {
  std::fprintf(stderr, "运行 Vantorel 客户端失败: %s\n", why.c_str());
  return 1;
}

int run_program(int argc, char** argv) {
  using namespace vantorel;
  std::vector<std::string> args(argv, argv + argc);
  // A peer that goes away while it is being answered (a login beacon, a DevTools socket) must
  // not end the program: writes to it fail with an error instead.
  std::signal(SIGPIPE, SIG_IGN);

  // The single-instance check comes first: a second start hands over before it reads or writes
  // any file of the program, however large they are. It needs no display either: a second start
  // hands over even from a terminal without one. Later starts wait in the socket's queue until
  // the shell is there to serve them.
  auto& single_instance = *new platform::SingleInstance(kAppId);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  auto outcome = single_instance.acquire(args, cwd);
  if (outcome == platform::SingleInstance::Outcome::kHandedOver) return 0;
  if (outcome == platform::SingleInstance::Outcome::kFailed) return fail_to_start(single_instance.error());

  // The application lives until the process ends: detached threads (title probe, reminder,
  // listeners) hold on to it, and the program leaves through _exit.
  auto& app = *new App();
  load_shared_states(app);
  register_all_commands(app);

  // The program acts on "--minimized" alone: the toolkit's own options (--display, ...) are not
  // handed on, so they are ignored like every other argument.
  static char fallback_name[] = "vantorel";
  char* toolkit_args[] = {argc > 0 && argv[0] ? argv[0] : fallback_name, nullptr};
  int toolkit_argc = 1;
  char** toolkit_argv = toolkit_args;
  auto& shell = *new platform::GtkShell(toolkit_argc, toolkit_argv);
  app.attach_shell(shell);
  const AppConfig& config = app_config();
  shell.set_page_settings(page_settings_json());
  shell.allow_automation_if_requested(config.product_name, config.version);

  platform::ShellHandlers handlers;
  handlers.scheme = page_scheme_reply;
  // The shell's own operations pass the window capability; the program's commands go to the dispatcher.
  handlers.ipc = [&app](const platform::IpcCall& call, std::shared_ptr<platform::Responder> reply) {
    return serve_builtin_call(app, call, reply) || app.dispatcher().dispatch(call, std::move(reply));
  };
  handlers.on_close_request = [&app](const std::string& label) { return on_close_request(app, label); };
  single_instance.listen([&app](std::vector<std::string>, std::string) {
    app.shell().post([&app] { show_main_window(app); });
  });

  std::optional<std::string> setup_error;
  int code = shell.run(handlers, [&] {
    setup_error = setup_app(app, args, [&](std::optional<std::string> error) {
      if (!error) return;
      setup_error = std::move(error);
      shell.quit(1);
    });
    return setup_error;
  });
  // WebKit saves what the pages stored as its processes end: the program waits for that, a bounded
  // time, also after a failed start.
  shell.close_web_side(std::chrono::seconds(5));
  if (setup_error) return fail_to_start(*setup_error);
  // Every normal way out (the tray's quit entry, quit_app, the close prompt's exit) ends the loop
  // with 0: the run ended cleanly, so the next start must not report it as a crash.
  if (code == 0) remove_boot_marker();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  int code;
  try {
    code = run_program(argc, argv);
  } catch (const std::exception& e) {
    code = fail_to_start(e.what());
  }
  // Nothing of the program's own runs at exit: threads are not joined and files are already
  // written, so leave without running destructors under threads that may still be working. Only a
  // browser that a collection started, and that would be left behind, ends with the program.
  vantorel::cdp::end_started_browsers();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
