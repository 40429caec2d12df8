// System toasts through libnotify. Its show call waits for the notification server's answer (up to
// D-Bus's 25 s when the server owns its name but never answers), so toasts are shown by one worker
// thread of their own: GtkShell::toast only queues and returns at once, on whatever thread it runs,
// and holds no lock while a toast is shown.
#include <libnotify/notify.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "gtk_shell_impl.h"
#include "notification_text.h"

namespace vantorel::platform {
namespace {

// Toasts waiting beyond this (a server that does not answer) are dropped: a toast is best effort.
constexpr std::size_t kMaxWaitingToasts = 16;

class ToastWorker {
 public:
  static ToastWorker& instance() {
    static ToastWorker* worker = new ToastWorker;  // lives as long as the process, as its thread does
    return *worker;
  }

  bool queue(std::string title, std::string body) {
    std::lock_guard lock(m_);
    if (waiting_.size() >= kMaxWaitingToasts) return false;
    waiting_.emplace_back(std::move(title), std::move(body));
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    cv_.notify_one();
    return true;
  }

 private:
  void run() {
    // libnotify's replies and signals are dispatched here, never on the main thread.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    while (true) {
      std::pair<std::string, std::string> toast;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !waiting_.empty(); });
        toast = std::move(waiting_.front());
        waiting_.pop_front();
      }
      // What the bus said meanwhile (a server that left or came) first, then the toast.
      while (g_main_context_iteration(context, FALSE)) {
      }
      show(toast.first, toast.second);
    }
  }

  static bool server_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
      if (std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
    return markup;
  }

  static void show(const std::string& title, const std::string& body) {
    const std::string summary = notification_summary(title);
    const std::string text = notification_body(body, server_reads_markup());
    NotifyNotification* note = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    notify_notification_show(note, &error);  // a toast that cannot be shown is ignored
    if (error) g_error_free(error);
    g_object_unref(note);
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, std::string>> waiting_;
  bool started_ = false;
};

}  // namespace

bool GtkShell::toast(const std::string& title, const std::string& body) {
  trace("toast: " + title + " | " + body);
  if (!notify_is_initted()) return false;
  return ToastWorker::instance().queue(title, body);
}

}  // namespace vantorel::platform
