// Small servers on 127.0.0.1 for the DevTools client's tests: a listener that hands every
// connection to a handler on its own thread, a static file server for fixture pages, and the
// server side of the WebSocket protocol for scripted peers.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"

namespace vantorel::testing {

using platform::Deadline;
using platform::TcpStream;

Deadline in_ms(int ms);

// A port on 127.0.0.1 that nothing listens on right now.
std::uint16_t free_port();

class LoopbackServer {
 public:
  using Handler = std::function<void(TcpStream& connection)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();  // stops accepting and waits for the handlers to return
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  bool stopping() const { return stop_; }

 private:
  void accept_loop();

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

// Reads into `buffer` until it contains `marker`; false on close, failure or the deadline.
bool read_until(TcpStream& connection, std::string& buffer, const std::string& marker, Deadline deadline);

// Serves the files of a folder over HTTP/1.1 (GET only, one request per connection) and records
// the request paths.
class StaticFileServer {
 public:
  explicit StaticFileServer(std::filesystem::path root);
  std::uint16_t port() const { return server_.port(); }
  std::string url(const std::string& path) const;
  std::vector<std::string> requested() const;

 private:
  void serve(TcpStream& connection);
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::vector<std::string> requested_;
  LoopbackServer server_;
};

// The server side of the WebSocket protocol.
struct WsFrame {
  bool fin = true;
  std::uint8_t opcode = 1;
  bool masked = false;
  std::uint8_t length_bytes = 0;  // 0, 2 or 8: how the length was written after the first two bytes
  std::string payload;            // unmasked
};
// Reads the opening handshake and answers 101 with the right accept value. Returns the request's
// head, or "" when it never came.
std::string ws_accept_handshake(TcpStream& connection, std::string& buffer, Deadline deadline);
// An unmasked server frame.
std::string ws_server_frame(std::uint8_t opcode, const std::string& payload, bool fin = true);
// Reads one frame from the client; false on close, failure or the deadline.
bool ws_read_frame(TcpStream& connection, std::string& buffer, WsFrame& frame, Deadline deadline);

}  // namespace vantorel::testing
