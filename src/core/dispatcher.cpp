/*
 * Looks up a command by name, parses its argument text and runs its handler, turning a returned
 * value or an exception into an answer on the Responder. A synchronous handler is answered here,
 * while an asynchronous one receives the Responder and may answer from another thread.
 * Dispatcher::call sends a call down the same path and blocks until the answer arrives. The
 * handler table has no lock, so registration must not overlap with lookups on another thread.
 */
#include "dispatcher.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>

#include "json_read.h"
#include "json_surrogates.h"


namespace vantorel {

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

void answer_with(Responder& reply, const std::function<Json()>& work) {
  try {
    // Invalid UTF-8 in the result is written as U+FFFD; a strict dump would throw and turn a
    // finished result into an error.
    reply.ok(work().dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (const CommandError& e) {
    reply.error(e.text);
  } catch (const std::exception& e) {
    reply.error(e.what());
  } catch (...) {
    reply.error("internal error");
  }
}

namespace {
// The argument text as the page's JSON.stringify wrote it; a lone surrogate in a string reads as
// U+FFFD. A discarded value when the text is not JSON even so.
Json parse_call_arguments(const std::string& text) {
  if (text.empty()) return Json::object();
  auto parsed = parse_json_arguments(text);
  if (!parsed && text.find("\\u") != std::string::npos) parsed = parse_json_arguments(replace_lone_surrogate_escapes(text));
  return parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
}
}  // namespace

void Dispatcher::add(const std::string& name, SyncHandler handler) {
  handlers_[name] = Entry{std::move(handler), nullptr};
}

void Dispatcher::add_async(const std::string& name, AsyncHandler handler) {
  handlers_[name] = Entry{nullptr, std::move(handler)};
}

bool Dispatcher::knows(const std::string& name) const { return handlers_.count(name) != 0; }

bool Dispatcher::dispatch(const IpcCall& call, std::shared_ptr<Responder> reply) {
  auto it = handlers_.find(call.name);
  if (it == handlers_.end()) return false;
  // Only a real bytes payload gets the bytes-payload reason; a body that is not JSON text gets its own.
  Json parsed;
  bool have_object = false;
  std::string no_object_reason;
  if (!call.bytes_payload) {
    parsed = parse_call_arguments(call.args_json);
    have_object = !parsed.is_discarded();
    if (!have_object) no_object_reason = "command " + call.name + " received arguments that are not JSON";
  }
  Args args(call.name, have_object ? &parsed : nullptr, std::move(no_object_reason));
  const Entry& entry = it->second;
  try {
    if (entry.async) {
      // args points into parsed, which ends with this call, so the handler must copy whatever it
      // needs later. If it throws before answering, the catches below answer for it; once it has
      // answered it must not throw.
      entry.async(args, app_, reply);
      return true;
    }
    Json value = entry.sync(args, app_);
    reply->ok(value.dump());
  } catch (const CommandError& e) {
    reply->error(e.text);
  } catch (const std::exception& e) {
    reply->error(e.what());
  } catch (...) {
    reply->error("internal error");
  }
  return true;
}

namespace {
// Collects one answer for Dispatcher::call, which may arrive on another thread.
class WaitingResponder : public Responder {
 public:
  void ok(std::string reply_json) override { settle(true, std::move(reply_json)); }
  void error(std::string text) override { settle(false, std::move(text)); }
  Dispatcher::Result wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return done_; });
    return result_;
  }

 private:
  void settle(bool ok, std::string text) {
    std::lock_guard lock(m_);
    // The first answer wins; a second one is dropped, so result_ stays fixed once wait can read
    // it.
    if (done_) return;
    done_ = true;
    result_.ok = ok;
    (ok ? result_.reply_json : result_.error) = std::move(text);
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  Dispatcher::Result result_;
};
}  // namespace

Json Dispatcher::Result::value() const { return Json::parse(reply_json); }

Dispatcher::Result Dispatcher::call(const std::string& name, const std::string& args_json) {
  auto responder = std::make_shared<WaitingResponder>();
  IpcCall call{name, args_json, false, "main"};
  if (!dispatch(call, responder)) responder->error(command_not_found(name));
  // There is no time limit here: a handler that never answers blocks the caller for good.
  return responder->wait();
}

Dispatcher::Result Dispatcher::call(const std::string& name, const Json& args) {
  return call(name, args.dump());
}

}  // namespace vantorel
