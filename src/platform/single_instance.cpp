#include "single_instance.h"

#include "tcp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vantorel::platform {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kPeerTimeoutMs = 2000;      // a connected peer must finish its message within this
constexpr int kHandOverTimeoutMs = 5000;  // how long a later start keeps trying to reach the first
constexpr std::size_t kMaxPeers = 64;     // peers served at once; beyond, the oldest is dropped

std::string errno_text() { return std::strerror(errno); }

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

Deadline after_ms(int ms) { return SteadyClock::now() + std::chrono::milliseconds(ms); }

// Reads until the peer shuts down its side, before the deadline and within the size cap.
// (TcpStream's deadline reads and writes serve any stream socket, this Unix one included.)
bool read_to_end(TcpStream& peer, std::string& out, Deadline deadline) {
  char buf[4096];
  while (true) {
    auto r = peer.read_some(buf, sizeof buf, deadline);
    if (r.status == TcpStream::ReadStatus::closed) return true;
    if (r.status != TcpStream::ReadStatus::data) return false;
    out.append(buf, r.size);
    if (out.size() > kMaxMessage) return false;
  }
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// The folder must be a real folder of this user that nobody else can enter: another user could
// otherwise answer the hand-over, keep the program from starting or read its arguments.
std::optional<std::string> private_folder_error(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return "cannot use the folder " + folder.string() + ": " + errno_text();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0777) != 0700)
    return "the folder " + folder.string() + " is not a folder of this user with mode 0700";
  return std::nullopt;
}

}  // namespace

std::filesystem::path SingleInstance::runtime_folder() {
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d) return d;
  std::filesystem::path p = std::filesystem::temp_directory_path() / ("vantorel-" + std::to_string(::getuid()));
  ::mkdir(p.c_str(), 0700);
  return p;
}

SingleInstance::SingleInstance(std::string app_id, std::filesystem::path folder)
    : app_id_(std::move(app_id)), folder_(std::move(folder)), socket_path_(folder_ / (app_id_ + ".sock")) {}

SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    char c = 0;
    (void)!::write(wake_fd_[1], &c, 1);
    listener_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  for (int fd : wake_fd_)
    if (fd >= 0) ::close(fd);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

SingleInstance::Outcome SingleInstance::acquire(const std::vector<std::string>& args, const std::string& cwd) {
  if (auto err = private_folder_error(folder_)) {
    error_ = *err;
    return Outcome::kFailed;
  }
  switch (try_lock()) {
    case Lock::taken: return start_listening() ? Outcome::kFirst : Outcome::kFailed;
    case Lock::held: return hand_over(args, cwd);
    case Lock::failed: break;
  }
  return Outcome::kFailed;
}

SingleInstance::Lock SingleInstance::try_lock() {
  auto lock_path = folder_ / (app_id_ + ".lock");
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    error_ = "cannot open " + lock_path.string() + ": " + errno_text();
    return Lock::failed;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Lock::taken;
  const int err = errno;
  ::close(lock_fd_);
  lock_fd_ = -1;
  if (err == EWOULDBLOCK) return Lock::held;
  error_ = "cannot lock " + lock_path.string() + ": " + std::strerror(err);
  return Lock::failed;
}

bool SingleInstance::start_listening() {
  // We hold the lock: any socket file left behind belongs to a process that is gone.
  ::unlink(socket_path_.c_str());
  sockaddr_un addr;
  if (!make_address(socket_path_, addr)) {
    error_ = "socket path too long: " + socket_path_.string();
    return false;
  }
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  mode_t old_mask = ::umask(077);
  bool bound = listen_fd_ >= 0 && ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(listen_fd_, SOMAXCONN) == 0;
  ::umask(old_mask);
  if (!bound || ::pipe2(wake_fd_, O_CLOEXEC) != 0) {
    error_ = "cannot listen on " + socket_path_.string() + ": " + errno_text();
    return false;
  }
  error_.clear();
  return true;
}

void SingleInstance::listen(OnSecond on_second) {
  if (listen_fd_ < 0 || listener_.joinable()) return;
  on_second_ = std::move(on_second);
  listener_ = std::thread([this] { serve(); });
}

// One later start being read: its message arrives before its deadline or it is dropped.
struct SingleInstance::Peer {
  TcpStream stream;
  std::string message;
  Deadline deadline;
};

void SingleInstance::serve() {
  std::vector<Peer> peers;
  while (true) {
    const Deadline now = SteadyClock::now();
    std::erase_if(peers, [&](const Peer& p) { return p.deadline <= now; });
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    Deadline next = Deadline::max();
    for (const Peer& p : peers) {
      fds.push_back({p.stream.native_handle(), POLLIN, 0});
      next = std::min(next, p.deadline);
    }
    int r = ::poll(fds.data(), fds.size(), peers.empty() ? -1 : std::max(1, remaining_ms(next)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;

    // Peers with something to say, from the back so that removing one keeps the others' places.
    for (std::size_t i = peers.size(); i-- > 0;) {
      if (!fds[i + 2].revents) continue;
      char buf[4096];
      auto got = peers[i].stream.read_some(buf, sizeof buf, peers[i].deadline);  // ready: returns at once
      if (got.status == TcpStream::ReadStatus::timed_out) continue;
      if (got.status == TcpStream::ReadStatus::data) {
        peers[i].message.append(buf, got.size);
        if (peers[i].message.size() <= kMaxMessage) continue;
      } else if (got.status == TcpStream::ReadStatus::closed) {
        deliver(peers[i]);
      }
      peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
    }

    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      TcpStream peer(fd);
      if (!peer_is_same_user(fd)) continue;
      if (peers.size() >= kMaxPeers) peers.erase(peers.begin());
      peers.push_back(Peer{std::move(peer), {}, after_ms(kPeerTimeoutMs)});
    }
  }
}

// Message: the working folder, then each argument, each ended by a NUL byte. A whole message is
// answered "ok" and handed on.
void SingleInstance::deliver(Peer& peer) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < peer.message.size(); ++i)
    if (peer.message[i] == '\0') {
      parts.emplace_back(peer.message, start, i - start);
      start = i + 1;
    }
  if (parts.empty()) return;
  peer.stream.write_all("ok", after_ms(kPeerTimeoutMs));
  std::string cwd = std::move(parts.front());
  parts.erase(parts.begin());
  if (on_second_) on_second_(std::move(parts), std::move(cwd));
}

SingleInstance::Outcome SingleInstance::hand_over(const std::vector<std::string>& args, const std::string& cwd) {
  sockaddr_un addr;
  if (!make_address(socket_path_, addr)) {
    error_ = "socket path too long: " + socket_path_.string();
    return Outcome::kFailed;
  }
  std::string msg = cwd + '\0';
  for (const auto& a : args) msg += a + '\0';
  const Deadline deadline = after_ms(kHandOverTimeoutMs);
  // The first instance may still be starting and not yet listening: try again for a while. It
  // may also be gone, even while it held this start's message: then the lock is free, and this
  // start takes it and becomes the instance.
  while (true) {
    // Non-blocking: a blocking connect() waits as long as the instance's queue stays full.
    TcpStream conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int fd = conn.native_handle();
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (!peer_is_same_user(fd)) {
        error_ = "the socket " + socket_path_.string() + " belongs to another user";
        return Outcome::kFailed;
      }
      // The answer may take until the instance starts serving: waiting on this connection,
      // rather than giving it up for a new one, hands the arguments over once.
      std::string answer;
      if (!conn.write_all(msg, deadline) && ::shutdown(fd, SHUT_WR) == 0 && read_to_end(conn, answer, deadline) &&
          answer == "ok")
        return Outcome::kHandedOver;
      error_ = "the running instance did not answer";
    } else if (errno == EAGAIN) {
      error_ = "the running instance takes no more starts (its queue is full)";
    } else {
      error_ = "the running instance cannot be reached: " + errno_text();
    }
    conn.close();
    switch (try_lock()) {
      case Lock::taken: return start_listening() ? Outcome::kFirst : Outcome::kFailed;
      case Lock::failed: return Outcome::kFailed;
      case Lock::held: break;
    }
    if (SteadyClock::now() >= deadline) return Outcome::kFailed;
    ::usleep(static_cast<useconds_t>(std::min(100, remaining_ms(deadline)) * 1000));
  }
}

}  // namespace vantorel::platform
