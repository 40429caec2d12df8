// A listening TCP socket on the loopback address. The socket is close-on-exec (started browsers
// and installers never inherit it) and uses SO_REUSEADDR, so a restarted program can bind its port
// again at once. accept() waits until a connection arrives or stop() is called from another thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tcp.h"

namespace vantorel::platform {

class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds 127.0.0.1:port (port 0: a free port the system picks) and listens with the backlog.
  // Returns the system's error text on failure.
  std::optional<std::string> listen_loopback(std::uint16_t port, int backlog);
  // The bound port; 0 before a successful listen_loopback().
  std::uint16_t port() const { return port_; }

  // The next connection (close-on-exec). A failed accept is skipped after a short pause; nullopt
  // only once stop() was called.
  std::optional<TcpStream> accept();
  // Makes accept() return nullopt, now and from then on. Safe from any thread.
  void stop();

 private:
  int fd_ = -1;
  int wake_fd_ = -1;  // eventfd written by stop()
  std::uint16_t port_ = 0;
};

}  // namespace vantorel::platform
