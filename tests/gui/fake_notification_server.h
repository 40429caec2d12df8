// A notification server on the session bus, in the test process on a thread and a bus connection
// of its own: it announces the capabilities it is given and records every Notify call, or (silent)
// owns the name and never answers anything.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::testing {

class FakeNotificationServer {
 public:
  struct Notification {
    std::string summary, body;
  };

  FakeNotificationServer(std::vector<std::string> capabilities, bool silent);
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  bool owns_name() const { return owned_; }
  // The n-th Notify call (from 0), waiting at most `seconds`.
  std::optional<Notification> wait_notification(std::size_t n, double seconds);
  std::size_t calls_seen();  // method calls received, answered or not

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self);

  std::vector<std::string> capabilities_;
  bool silent_;
  bool owned_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Notification> seen_;
  std::vector<GDBusMethodInvocation*> unanswered_;
  std::size_t calls_ = 0;
};

}  // namespace vantorel::testing
