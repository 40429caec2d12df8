// The login-sync listener: a small HTTP listener on 127.0.0.1 that takes the login beacon of the
// login window's probe script (login_request.h) and saves its token in auth.json.
//
// Every connection gets the same reply (login_sync_reply()), whatever it sent. A login is saved
// only when the beacon carries this process's sync key and a non-empty token. Connections are
// handled one after another; each is read until the end of its headers, the end of its stream,
// a size cap or a read timeout, so a silent client cannot hold up the next login. Nothing secret
// is ever logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tcp_listener.h"

namespace vantorel {

class App;

// The 115 header bytes and the 43-byte transparent 1x1 GIF sent for every connection.
std::string_view login_sync_reply();

// 16 bytes from the system's random source as 32 lower-case hex digits.
std::string make_sync_key();

struct LoginSyncOptions {
  std::chrono::milliseconds read_timeout{3000};  // for one connection's whole request
  std::size_t max_request = 64 * 1024;           // bytes kept of one request
  std::chrono::milliseconds drain_time{1000};    // reading what is left after the reply
};

class LoginSyncListener {
 public:
  explicit LoginSyncListener(std::string sync_key, LoginSyncOptions options = {});

  // Binds 127.0.0.1:port (0: a free port) with a backlog of 128; the system's error on failure.
  std::optional<std::string> bind(std::uint16_t port);
  std::uint16_t port() const { return listener_.port(); }

  // Handles connections one after another until stop().
  void serve();
  void stop() { listener_.stop(); }

  // One connection: read the request, send the reply, save a login it carries.
  void handle(platform::TcpStream& conn);

 private:
  std::string sync_key_;
  LoginSyncOptions options_;
  platform::TcpListener listener_;
};

// What the login window's watcher needs of the listener, registered with the application.
struct LoginSync {
  std::string sync_key;
  std::uint16_t port = 0;  // 0: not listening, so no beacon is ever sent
};

// Makes the sync key and registers LoginSync, not listening yet (port 0).
std::shared_ptr<LoginSync> register_login_sync(App& app);
// Binds the listener on the configured port (VANTOREL_LOGIN_SYNC_PORT, default 51789) and serves it
// on a thread of its own for the life of the process; the port, or 0 when the bind failed (the
// login window then never sends its beacon). Any thread may call it.
std::uint16_t serve_login_sync(const std::string& sync_key);
// register_login_sync, then serve_login_sync with its port recorded.
void start_login_sync(App& app);

}  // namespace vantorel
