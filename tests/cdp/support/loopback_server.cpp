#include "loopback_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "cdp/websocket.h"
#include "core/fileio.h"

namespace vantorel::testing {

Deadline in_ms(int ms) { return platform::SteadyClock::now() + std::chrono::milliseconds(ms); }

namespace {

int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

std::uint16_t free_port() {
  std::uint16_t port = 0;
  ::close(listen_loopback(port));
  return port;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  // The socket already listens when the constructor returns, so a client may connect at once and
  // wait in the backlog until the acceptor takes it.
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  // Joined before the workers: once the acceptor is gone nothing adds to workers_, so the loop
  // below sees every thread. It notices stop_ within one 50 ms poll.
  acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard lock(mutex_);
  for (auto& t : workers_) t.join();
}

void LoopbackServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The timeout brings the loop back to stop_ even when no client ever connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] {
      TcpStream connection(fd);
      handler_(connection);
    });
  }
}

bool read_until(TcpStream& connection, std::string& buffer, const std::string& marker, Deadline deadline) {
  char chunk[65536];
  // The buffer is searched before the socket is read, so a marker that is already there returns
  // true at once.
  while (buffer.find(marker) == std::string::npos) {
    auto r = connection.read_some(chunk, sizeof chunk, deadline);
    if (r.status != TcpStream::ReadStatus::data) return false;
    buffer.append(chunk, r.size);
  }
  return true;
}

// server_ is the last member, so its threads start after the mutex and the list exist and are
// joined before those are destroyed.
StaticFileServer::StaticFileServer(std::filesystem::path root)
    : root_(std::move(root)), server_([this](TcpStream& c) { serve(c); }) {}

std::string StaticFileServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> StaticFileServer::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void StaticFileServer::serve(TcpStream& connection) {
  std::string request;
  if (!read_until(connection, request, "\r\n\r\n", in_ms(5000))) return;
  // For "GET /a.html?x=1 HTTP/1.1" the spaces are at 3 and 15, which gives "/a.html?x=1"; the next
  // cut leaves "/a.html".
  std::size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
  std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
  path = path.substr(0, path.find('?'));
  {
    std::lock_guard lock(mutex_);
    requested_.push_back(path);
  }
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".png", "image/png"}, {".js", "text/javascript"}};
  std::optional<std::string> body;
  // The leading slash is dropped because joining an absolute path would replace root_.
  if (path.find("..") == std::string::npos) body = read_file(root_ / path.substr(1));
  std::string ext = std::filesystem::path(path).extension().string();
  std::string head = body ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
  if (!body) body = "not found";
  head += "Content-Type: " + (types.count(ext) ? types.at(ext) : std::string("text/plain")) + "\r\n";
  head += "Content-Length: " + std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n";
  connection.write_all(head + *body, in_ms(5000));
}

std::string ws_accept_handshake(TcpStream& connection, std::string& buffer, Deadline deadline) {
  if (!read_until(connection, buffer, "\r\n\r\n", deadline)) return "";
  std::size_t end = buffer.find("\r\n\r\n");
  std::string head = buffer.substr(0, end);
  buffer.erase(0, end + 4);
  std::string key;
  std::size_t k = head.find("Sec-WebSocket-Key: ");
  if (k != std::string::npos) key = head.substr(k + 19, head.find("\r\n", k) - k - 19);
  connection.write_all("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " + cdp::ws_accept_for_key(key) + "\r\n\r\n",
                       deadline);
  return head;
}

std::string ws_server_frame(std::uint8_t opcode, const std::string& payload, bool fin) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  std::uint64_t n = payload.size();
  // 5 is written as one byte, 300 as 126 01 2C, and 70000 as 127 followed by eight bytes ending in
  // 01 11 70.
  if (n < 126) {
    f.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    f.push_back(126);
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
  } else {
    f.push_back(127);
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
  }
  return f + payload;
}

// Bytes leave the buffer only once the whole frame is there, so a call that runs out of time loses
// nothing.
bool ws_read_frame(TcpStream& connection, std::string& buffer, WsFrame& frame, Deadline deadline) {
  char chunk[65536];
  auto need = [&](std::size_t n) {
    while (buffer.size() < n) {
      auto r = connection.read_some(chunk, sizeof chunk, deadline);
      if (r.status != TcpStream::ReadStatus::data) return false;
      buffer.append(chunk, r.size);
    }
    return true;
  };
  if (!need(2)) return false;
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer[i]); };
  frame.fin = b(0) & 0x80;
  frame.opcode = b(0) & 0x0F;
  frame.masked = b(1) & 0x80;
  std::uint64_t len = b(1) & 0x7F;
  frame.length_bytes = len == 126 ? 2 : len == 127 ? 8 : 0;
  // A masked 300-byte frame has a header of 2 + 2 + 4 = 8 bytes, with the mask key in its last
  // four.
  std::size_t header = 2 + frame.length_bytes + (frame.masked ? 4 : 0);
  if (!need(header)) return false;
  if (frame.length_bytes) {
    len = 0;
    for (std::size_t i = 0; i < frame.length_bytes; ++i) len = (len << 8) | b(2 + i);
  }
  if (!need(header + len)) return false;
  frame.payload = buffer.substr(header, len);
  if (frame.masked)
    for (std::size_t i = 0; i < len; ++i) frame.payload[i] = static_cast<char>(frame.payload[i] ^ buffer[header - 4 + i % 4]);
  buffer.erase(0, header + len);
  return true;
}

}  // namespace vantorel::testing
