/*
 * Serves login beacons on a loopback port and stores the token of an accepted one. Start-up makes
 * a random key, registers it with the application, then binds and hands the listener to a detached
 * thread. That thread takes one connection at a time: it reads the request, replies and closes,
 * and only then checks the key and saves.
 */
#include "login_sync.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <thread>

#include "auth_file.h"
#include "core/build_settings.h"
#include "core/log.h"
#include "login_request.h"
#include "platform/app_context.h"

namespace vantorel {
namespace {

using platform::SteadyClock;
using platform::TcpStream;

constexpr int kBacklog = 128;

const char kReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 43\r\n"
    "Connection: close\r\n\r\n"
    "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x21\xF9\x04\x01\x00\x00\x00\x00"
    "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B";

bool headers_ended(const std::string& received) {
  return received.find("\r\n\r\n") != std::string::npos || received.find("\n\n") != std::string::npos;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how much of
// a key was right. It needs equal lengths, hence the size test first.
bool same_key(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The length is given explicitly because the GIF contains zero bytes; the 1 taken off is the
// literal's closing NUL.
std::string_view login_sync_reply() { return std::string_view(kReply, sizeof kReply - 1); }

std::string make_sync_key() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for the login sync key");
  static const char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : raw) {
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 15]);
  }
  return key;
}

LoginSyncListener::LoginSyncListener(std::string sync_key, LoginSyncOptions options)
    : sync_key_(std::move(sync_key)), options_(options) {}

std::optional<std::string> LoginSyncListener::bind(std::uint16_t port) {
  return listener_.listen_loopback(port, kBacklog);
}

void LoginSyncListener::serve() {
  while (auto conn = listener_.accept()) handle(*conn);
}

void LoginSyncListener::handle(TcpStream& conn) {
  // One deadline covers all reads of the request, so a client sending a byte at a time cannot
  // extend it.
  const auto deadline = SteadyClock::now() + options_.read_timeout;
  std::string received;
  bool complete = false;
  char buf[8192];
  while (received.size() < options_.max_request) {
    auto r = conn.read_some(buf, std::min(sizeof buf, options_.max_request - received.size()), deadline);
    if (r.status != TcpStream::ReadStatus::data) {
      // Only an orderly end of the stream makes the request whole; a read that ends otherwise
      // leaves complete false, as does reaching the size cap.
      complete = r.status == TcpStream::ReadStatus::closed;
      break;
    }
    received.append(buf, r.size);
    if (headers_ended(received)) {
      complete = true;
      break;
    }
  }

  // The reply goes out whatever was sent; then the rest of the request is read and dropped for a
  // moment, so that closing with unread bytes does not reset the connection before the peer has
  // the reply.
  const auto write_deadline = SteadyClock::now() + options_.read_timeout;
  if (!conn.write_all(login_sync_reply(), write_deadline)) {
    conn.shutdown_write();
    const auto drain_deadline = SteadyClock::now() + options_.drain_time;
    while (conn.read_some(buf, sizeof buf, drain_deadline).status == TcpStream::ReadStatus::data) {
    }
  }
  conn.close();

  LoginBeacon beacon = parse_login_request(received, complete);
  // The beacon holds its own copies, so the raw request with its token can be wiped here.
  OPENSSL_cleanse(received.data(), received.size());
  if (!beacon.found || beacon.token.empty() || !same_key(beacon.key, sync_key_)) return;
  write_auth_file(beacon.token, beacon.email, std::nullopt);  // a failed save is not reported
  log_line("[登录] 已同步网页端登录态");
}

std::shared_ptr<LoginSync> register_login_sync(App& app) {
  auto state = std::make_shared<LoginSync>();
  state->sync_key = make_sync_key();
  app.manage(state);
  return state;
}

std::uint16_t serve_login_sync(const std::string& sync_key) {
  // The detached thread keeps using this pointer, so it may be deleted only on the path where no
  // thread was started.
  auto* listener = new LoginSyncListener(sync_key);  // lives as long as the process
  if (listener->bind(static_cast<std::uint16_t>(settings::login_sync_port()))) {
    delete listener;
    return 0;
  }
  // Asked of the listener rather than the settings, since binding port 0 picks a free one.
  std::uint16_t port = listener->port();
  std::thread([listener] { listener->serve(); }).detach();
  return port;
}

// Registering comes first, so the state exists even when the bind fails; its port is then 0.
void start_login_sync(App& app) {
  auto state = register_login_sync(app);
  state->port = serve_login_sync(state->sync_key);
}

}  // namespace vantorel
