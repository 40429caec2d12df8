/*
 * Runs connect, read and write as non-blocking calls that fall back to poll() only when the socket
 * is not ready, with the wait taken from the caller's absolute deadline. One deadline therefore
 * covers the retries within a call instead of starting again with each. TcpStream owns its
 * descriptor: moving hands it over, and -1 marks a closed stream, which reads and writes answer
 * with an error.
 */
#include "tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantorel::platform {
namespace {

// Waits until the socket is ready for `events` or the deadline passes. 1 ready, 0 timed out, -1 failed.
int wait_ready(int fd, short events, Deadline deadline) {
  // A signal only interrupts the wait; the next round computes the time left afresh, so
  // interruptions do not extend it.
  while (true) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

int remaining_ms(Deadline deadline) {
  // The cast drops fractions: 0.9 ms left becomes 0, and poll() then only checks without waiting.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  // Without this check a self-move would close the descriptor and lose it.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void TcpStream::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TcpStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<std::string> TcpStream::connect(const std::string& host, std::uint16_t port, Deadline deadline) {
  close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) return std::string(::gai_strerror(rc));
  std::string last_error = std::strerror(ECONNREFUSED);
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        // The addresses share one deadline: after one has used it up, the next gets a poll() with
        // 0 ms.
        int ready = wait_ready(fd, POLLOUT, deadline);
        if (ready == 0) err = ETIMEDOUT;
        else if (ready < 0) err = errno;
        else {
          // Writable means that the attempt has ended, not that it succeeded; SO_ERROR holds its
          // result, 0 when connected.
          socklen_t len = sizeof err;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
      }
    }
    if (err != 0) {
      last_error = std::strerror(err);
      ::close(fd);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    ::freeaddrinfo(list);
    return std::nullopt;
  }
  ::freeaddrinfo(list);
  return last_error;
}

TcpStream::ReadResult TcpStream::read_some(char* buffer, std::size_t capacity, Deadline deadline) {
  ReadResult out;
  if (fd_ < 0) {
    out.error = std::strerror(EBADF);
    return out;
  }
  // A peer that keeps sending must not hold the caller past its deadline either.
  if (SteadyClock::now() >= deadline) {
    out.status = ReadStatus::timed_out;
    return out;
  }
  while (true) {
    // Tries the read before polling, so data that is already there needs no wait.
    ssize_t n = ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
    if (n > 0) {
      out.status = ReadStatus::data;
      out.size = static_cast<std::size_t>(n);
      return out;
    }
    // For a non-zero capacity, 0 means the peer has finished sending.
    if (n == 0) {
      out.status = ReadStatus::closed;
      return out;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      out.error = std::strerror(errno);
      return out;
    }
    int ready = wait_ready(fd_, POLLIN, deadline);
    if (ready == 0) {
      out.status = ReadStatus::timed_out;
      return out;
    }
    if (ready < 0) {
      out.error = std::strerror(errno);
      return out;
    }
  }
}

std::optional<std::string> TcpStream::write_all(std::string_view bytes, Deadline deadline) {
  if (fd_ < 0) return std::string(std::strerror(EBADF));
  // send() may take only part: of 10 bytes with 4 taken, done becomes 4 and the next call starts
  // there. An error does not tell how many bytes went out.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::string(std::strerror(errno));
    int ready = wait_ready(fd_, POLLOUT, deadline);
    if (ready == 0) return std::string(std::strerror(ETIMEDOUT));
    if (ready < 0) return std::string(std::strerror(errno));
  }
  return std::nullopt;
}

}  // namespace vantorel::platform
