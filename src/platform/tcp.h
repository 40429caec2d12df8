// A TCP connection with deadlines: every connect, read and write waits at most until the deadline
// it is given, so a peer that stays silent cannot hold the caller. Sockets are close-on-exec and
// writes never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::platform {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(int fd) : fd_(fd) {}  // adopts a connected socket
  ~TcpStream() { close(); }
  TcpStream(TcpStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Resolves host and port and connects to each address in turn until one accepts, with the
  // no-delay option set. Returns the system's text of the last failure.
  std::optional<std::string> connect(const std::string& host, std::uint16_t port, Deadline deadline);

  enum class ReadStatus { data, closed, timed_out, failed };
  struct ReadResult {
    ReadStatus status = ReadStatus::failed;
    std::size_t size = 0;  // bytes read, for data
    std::string error;     // the system's text, for failed
  };
  // Reads what has arrived, up to `capacity` bytes, waiting for data until the deadline. Once the
  // deadline has passed it reads nothing and answers timed_out, even while data keeps arriving.
  ReadResult read_some(char* buffer, std::size_t capacity, Deadline deadline);

  // Writes every byte before the deadline. Returns the system's text on failure
  // ("Connection timed out" when the deadline passes).
  std::optional<std::string> write_all(std::string_view bytes, Deadline deadline);

  // Tells the peer that nothing more will be written (its reads then see the end).
  void shutdown_write();

  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

// Milliseconds from now until the deadline, at least 0, for poll().
int remaining_ms(Deadline deadline);

}  // namespace vantorel::platform
