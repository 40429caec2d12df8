/*
 * Accepts loopback connections while staying interruptible: accept() polls the listening socket
 * together with an eventfd that stop() writes to. A successful listen_loopback() must come first,
 * since it creates both descriptors; before it, accept() returns nullopt at once and stop() does
 * nothing.
 */
#include "tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vantorel::platform {

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::optional<std::string> TcpListener::listen_loopback(std::uint16_t port, int backlog) {
  if (fd_ >= 0) return std::string(std::strerror(EISCONN));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // getsockname() overwrites addr with the bound address, so a request for port 0 ends with the
  // real port in sin_port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // close() may change errno, so the cause is saved first.
    int err = errno;
    ::close(fd);
    return std::string(std::strerror(err));
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    int err = errno;
    ::close(fd);
    return std::string(std::strerror(err));
  }
  fd_ = fd;
  port_ = ntohs(addr.sin_port);
  return std::nullopt;
}

std::optional<TcpStream> TcpListener::accept() {
  if (fd_ < 0) return std::nullopt;
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Checked before the socket, so a stop wins over a waiting connection. The eventfd is not read
    // here, so it stays readable and later calls return nullopt too.
    if (fds[1].revents) return std::nullopt;
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) return TcpStream(conn);
    // Out of descriptors or a connection that went away before it was taken: try again later
    // rather than spinning.
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void TcpListener::stop() {
  if (wake_fd_ < 0) return;
  std::uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;
}

}  // namespace vantorel::platform
