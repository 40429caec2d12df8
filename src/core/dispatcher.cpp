#include "dispatcher.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>

#include "json_read.h"


namespace vantorel {

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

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
  // A body that is not JSON text is treated like a bytes payload: no key can be read from it.
  Json parsed;
  bool have_object = false;
  if (!call.bytes_payload) {
    if (auto value = parse_json_arguments(call.args_json.empty() ? std::string_view("{}") : call.args_json)) {
      parsed = std::move(*value);
      have_object = true;
    }
  }
  Args args(call.name, have_object ? &parsed : nullptr);
  const Entry& entry = it->second;
  try {
    if (entry.async) {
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
  return responder->wait();
}

Dispatcher::Result Dispatcher::call(const std::string& name, const Json& args) {
  return call(name, args.dump());
}

}  // namespace vantorel
