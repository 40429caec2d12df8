/*
 * Connects the embedded page's commands to the EmbedSlot. The handler of a call reads and checks
 * its arguments, captures them by value in a task and passes that task to the starter; the task
 * then calls the slot and its outcome goes back through the responder. All commands except
 * ai_follow_main share one slot, which is also registered as app state. Commands without a result
 * answer null.
 */
#include "embed_commands.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "core/command.h"
#include "embed_slot.h"
#include "platform/app_context.h"
#include "result_channel.h"

namespace vantorel::embed {

namespace {

using Reply = std::shared_ptr<Responder>;
using Task = std::function<Json()>;

// The thread is detached and nobody joins it, so a task has to own whatever it uses.
void start_on_own_thread(std::function<void()> task) { std::thread(std::move(task)).detach(); }

// Runs the task through the starter and answers the call with its value or its error text.
void answer_later(const TaskStarter& start, Reply reply, Task task) {
  // std::function needs a copyable closure, which is why the reply is held by shared_ptr.
  start([reply = std::move(reply), task = std::move(task)] { answer_with(*reply, task); });
}

Placement placement(const Args& args) {
  return Placement{args.number("x"), args.number("y"), args.number("w"), args.number("h")};
}

// A page variable's name goes into a script: plain identifiers only.
std::string identifier(const Args& args, const char* key, std::string value) {
  // This check runs while the arguments are read, before any task starts; the slot applies the
  // same rule again for callers that reach it directly.
  if (!is_script_identifier(value)) args.fail(key, "not a JavaScript identifier");
  return value;
}

}  // namespace

void register_embed_commands(App& app, std::shared_ptr<EmbedSlot> slot, TaskStarter start) {
  // The lambda asks the app for its shell at each use and holds the app by reference, so the app
  // must outlive every use of the slot.
  if (!slot) slot = std::make_shared<EmbedSlot>([&app]() -> platform::Shell& { return app.shell(); });
  if (!start) start = start_on_own_thread;
  app.manage(slot);
  Dispatcher& d = app.dispatcher();
  // Adds a command whose handler reads the call's arguments into a task for the worker.
  auto add = [&d, start](const char* name, std::function<Task(const Args&)> make_task) {
    // make_task runs inside the handler, so args is read before the task is started. A task must
    // not keep a reference to args, since it may run after the handler has returned.
    d.add_async(name, [start, make_task](const Args& args, App&, Reply reply) {
      answer_later(start, std::move(reply), make_task(args));
    });
  };

  add("ai_embed_open", [slot](const Args& a) -> Task {
    std::string key = a.string("key"), url = a.string("url");
    Placement at = placement(a);
    // Capturing by value copies the strings and the placement, and the copied shared_ptr keeps the
    // slot alive until the task ends.
    return [=] { slot->open(key, url, at); return Json(nullptr); };
  });
  add("ai_embed_close", [slot](const Args&) -> Task { return [=] { slot->close(); return Json(nullptr); }; });
  add("ai_embed_eval", [slot](const Args& a) -> Task {
    std::string script = a.string("script");
    return [=] { slot->eval(script); return Json(nullptr); };
  });
  add("ai_embed_eval_ret", [slot](const Args& a) -> Task {
    std::string script = a.string("script");
    // A missing retVar falls back to the default name; a given one and the default pass through
    // the same check. ai_embed_read has no such default for varName.
    std::string var = identifier(a, "retVar", a.opt_string("retVar").value_or(kDefaultResultVariable));
    return [=] { slot->eval_ret(script, var); return Json(nullptr); };
  });
  add("ai_embed_resize", [slot](const Args& a) -> Task {
    Placement at = placement(a);
    return [=] { slot->resize(at); return Json(nullptr); };
  });
  add("ai_embed_read", [slot](const Args& a) -> Task {
    std::string var = identifier(a, "varName", a.string("varName"));
    return [=] { return Json(slot->read(var)); };
  });
  add("ai_embed_clear_title", [slot](const Args&) -> Task { return [=] { slot->clear_title(); return Json(nullptr); }; });
  add("ai_embed_visible", [slot](const Args& a) -> Task {
    bool show = a.boolean("show");
    return [=] { slot->set_visible(show); return Json(nullptr); };
  });
  add("ai_embed_focus", [slot](const Args&) -> Task { return [=] { slot->focus(); return Json(nullptr); }; });
  // The child view moves with its parent window by itself.
  add("ai_follow_main", [](const Args&) -> Task { return [] { return Json(nullptr); }; });
}

}  // namespace vantorel::embed
