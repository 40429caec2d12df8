// The fake notification server as a process for the page tests: it owns the notification name on
// the session bus, prints "ready" (or "taken" when another server owns the name), then one line
// per notification: summary, a tab, body. It runs until it is terminated.
#include <cstdio>

#include "gui/fake_notification_server.h"

int main() {
  vantorel::testing::FakeNotificationServer server({"body"}, false);
  std::printf("%s\n", server.owns_name() ? "ready" : "taken");
  std::fflush(stdout);
  for (std::size_t n = 0;; ++n) {
    std::optional<vantorel::testing::FakeNotificationServer::Notification> seen;
    while (!(seen = server.wait_notification(n, 3600))) {
    }
    std::printf("%s\t%s\n", seen->summary.c_str(), seen->body.c_str());
    std::fflush(stdout);
  }
}
