// One running instance per log-in session. The first start owns a lock file and a Unix socket in
// $XDG_RUNTIME_DIR; a later start hands its arguments and working folder over the socket and is
// told to exit. A later start that finds the instance gone (it died, maybe while being handed
// over to) takes the lock itself and becomes the instance. The folder must belong to the user with mode 0700, and both ends talk only to a
// peer of the same user. Nothing here needs a display: the check runs before the toolkit starts.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::platform {

class SingleInstance {
 public:
  using OnSecond = std::function<void(std::vector<std::string> args, std::string cwd)>;

  enum class Outcome {
    kFirst,      // this process is the instance; call listen() to take later starts
    kHandedOver, // another instance took the arguments; exit with code 0
    kFailed,     // neither: error() says why
  };

  // Folder of the lock and socket: $XDG_RUNTIME_DIR, else a per-user folder in the temporary folder.
  static std::filesystem::path runtime_folder();

  SingleInstance(std::string app_id, std::filesystem::path folder = runtime_folder());
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock and the socket, or hands the arguments to the running instance within 5 s,
  // connecting included. Later starts that arrive before listen() wait in the socket's queue.
  Outcome acquire(const std::vector<std::string>& args, const std::string& cwd);
  // After kFirst: on_second runs on the listener thread for every later start. Silent or slow
  // peers are served side by side, each within its own time limit, so none holds the others.
  void listen(OnSecond on_second);
  const std::string& error() const { return error_; }

 private:
  struct Peer;
  enum class Lock { taken, held, failed };
  Lock try_lock();
  bool start_listening();
  Outcome hand_over(const std::vector<std::string>& args, const std::string& cwd);
  void serve();
  void deliver(Peer& peer);

  std::string app_id_;
  std::filesystem::path folder_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  OnSecond on_second_;
  std::thread listener_;
  std::string error_;
};

}  // namespace vantorel::platform
