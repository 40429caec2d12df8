/*
 * Gives each test a real GTK shell with an application on top and runs the main loop for it. A
 * call from a page passes through the ipc handler, which notes its name and window label, and goes
 * on to the dispatcher, where the commands added in SetUp answer at once, from a worker thread, or
 * not at all. Reports and close requests are collected in members that the tests read after the
 * loop. Each run has a time limit that fails the test, and TearDown joins the workers before the
 * application and the shell go away.
 */
#include "shell_fixture.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "webview/page_scheme.h"

namespace vantorel::testing {

namespace {

// Only a path that starts with the prefix is served from disk: "/gui-test/a.html" reads
// tests/gui/pages/a.html. It is sent as HTML with status 200 whatever its extension.
platform::SchemeReply test_scheme(const std::string& path) {
  const std::string prefix = "/gui-test/";
  if (path.rfind(prefix, 0) != 0) return page_scheme_reply(path);
  const auto file = std::filesystem::path(VANTOREL_SOURCE_DIR) / "tests/gui/pages" / path.substr(prefix.size());
  return platform::SchemeReply{200, {{"Content-Type", "text/html; charset=utf-8"}}, read_text(file)};
}

}  // namespace

// A byte that never starts a character, a character cut short, an encoded surrogate, an overlong
// form and an emoji cut at the end, around valid text.
const std::string kInvalidUtf8Text = "a\xff" "b \xe4\xb8 \xed\xa0\x80 \xc0\xaf 中\xf0\x9f\x98";
const std::string kInvalidUtf8AsRead = "a\uFFFDb \uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD 中\uFFFD";

// The shell comes first because the application is built on a reference to it. The argument
// strings are static, so pointers to them stay valid after SetUp returns.
void ShellFixture::SetUp() {
  static char name[] = "gui_shell_tests";
  static char* args[] = {name, nullptr};
  int argc = 1;
  char** argv = args;
  shell_ = std::make_unique<platform::GtkShell>(argc, argv);
  app_ = std::make_unique<App>(*shell_);
  Dispatcher& d = app_->dispatcher();
  d.add("echo", [](const Args& a, App&) { return a.opt_value("value").value_or(Json()); });
  d.add("fail", [](const Args& a, App&) -> Json { throw CommandError{a.string("text")}; });
  // The worker holds its own share of the responder, which keeps it alive after the handler has
  // returned. ok() takes JSON text, hence the quotes inside the string.
  d.add_async("later", [this](const Args&, App&, std::shared_ptr<platform::Responder> reply) {
    workers_.emplace_back([reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      reply->ok("\"late\"");
    });
  });
  // All arguments are read before the thread starts, because `a` is only a reference. `value` is
  // not looked at when an `error` is given.
  d.add_async("after", [this](const Args& a, App&, std::shared_ptr<platform::Responder> reply) {
    auto ms = std::chrono::milliseconds(static_cast<long long>(a.number("ms")));
    std::optional<std::string> error = a.opt_string("error");
    std::string value = error ? std::string() : a.value("value").dump();
    workers_.emplace_back([reply, ms, value, error] {
      std::this_thread::sleep_for(ms);
      if (error) reply->error(*error);
      else reply->ok(value);
    });
  });
  d.add_async("drop", [this](const Args&, App&, std::shared_ptr<platform::Responder> reply) {
    // `mutable` lets the thread reset its own copy. After 20 ms the handler has normally returned
    // and released its share, so the last one goes here, off the main thread.
    workers_.emplace_back([reply]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reply.reset();
    });
  });
  d.add_async("invalid_utf8", [this](const Args& a, App&, std::shared_ptr<platform::Responder> reply) {
    const bool error = a.opt_boolean("error").value_or(false);
    std::optional<std::uint64_t> ms = a.opt_count("ms");
    // An error is passed as plain text but a value as JSON, so only the value gets quotes around
    // it.
    auto answer = [error](platform::Responder& r) {
      if (error) r.error(kInvalidUtf8Text);
      else r.ok("\"" + kInvalidUtf8Text + "\"");
    };
    if (!ms) return answer(*reply);
    workers_.emplace_back([reply, answer, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(*ms)));
      answer(*reply);
    });
  });
  d.add_async("hold", [this](const Args& a, App&, std::shared_ptr<platform::Responder> reply) {
    // Calls with the same tag queue up in order; those a test leaves unanswered are dropped in
    // TearDown.
    held_[a.string("tag")].push_back(std::move(reply));
  });
  d.add("report", [this](const Args& a, App&) {
    PageReport r{a.string("name"), a.opt_value("data").value_or(Json())};
    // Stored before the callback runs, so on_report_ already finds this report through
    // reports_named.
    reports_.push_back(r);
    if (on_report_) on_report_(r);
    return Json();
  });
}

void ShellFixture::TearDown() {
  // Nothing outlives the test: the answering threads and the application's own threads end, then
  // what they left for the main loop runs while the application and the shell still exist.
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  // Held calls are released while the application and the shell still exist, since dropping a
  // responder may still need them.
  held_.clear();
  app_->stop_threads();
  // FALSE means no waiting: sources that are ready run, and timers still in the future do not
  // delay the end.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

int ShellFixture::run(std::function<void()> start, int timeout_ms) {
  platform::ShellHandlers handlers;
  handlers.scheme = test_scheme;
  handlers.ipc = [this](const platform::IpcCall& call, std::shared_ptr<platform::Responder> reply) {
    // Noted before dispatching, so calls that fail are in the lists too.
    dispatched_.push_back(call.name);
    labels_.push_back(call.window_label);
    return app_->dispatcher().dispatch(call, std::move(reply));
  };
  handlers.on_close_request = [this](const std::string& label) {
    close_requests_.push_back(label);
    return keep_open_(label);
  };
  return shell_->run(handlers, [&]() -> std::optional<std::string> {
    // Set before start() runs, so a test that never quits still ends, with a failure and code 99.
    after(timeout_ms, [this] {
      ADD_FAILURE() << "the test did not finish in time";
      shell_->quit(99);
    });
    start();
    return std::nullopt;
  });
}

void ShellFixture::after(int ms, std::function<void()> fn) {
  // The function is moved to the heap and GLib deletes it through the destroy callback once the
  // source is removed, so the caller keeps nothing alive.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms),
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes the timer fire once.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::optional<std::string> ShellFixture::open_window(const std::string& label, const std::string& title,
                                                     const std::string& page) {
  platform::WindowSpec spec;
  spec.label = label;
  spec.title = title;
  spec.page = page;
  return shell_->create_window(spec);
}

std::vector<PageReport> ShellFixture::reports_named(const std::string& name) const {
  std::vector<PageReport> out;
  for (const auto& r : reports_)
    if (r.name == name) out.push_back(r);
  return out;
}

// Windows without a title are skipped, and if several share the title the last one listed is
// returned. The caller does not own the window.
GtkWindow* find_toplevel(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && title == t) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

namespace {
// Searches depth first and stops at the first web view, however deeply the shell nests it.
GtkWidget* find_view_in(GtkWidget* w) {
  if (WEBKIT_IS_WEB_VIEW(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = children; l && !found; l = l->next) found = find_view_in(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}
}  // namespace

// Accepts nullptr, so the result of find_toplevel can be passed straight in.
GtkWidget* find_web_view(GtkWindow* window) { return window ? find_view_in(GTK_WIDGET(window)) : nullptr; }

}  // namespace vantorel::testing
