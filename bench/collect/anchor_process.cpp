/*
 * Drives a node script as a child process over two pipes, one line out and one JSON line back.
 * Starting forks the child and hands out an object only once the greeting has arrived through the
 * same reader that later serves each request. Replies carry no tag that is checked, so a request
 * has to be read to its answer before the next is sent. Closing the child's input is the signal to
 * quit.
 */
#include "anchor_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace vantorel::bench {

std::unique_ptr<AnchorProcess> AnchorProcess::start(const std::string& script, const std::vector<std::string>& args,
                                                    Json* greeting, std::string* error) {
  auto node = platform::find_on_path("node");
  if (!node) {
    *error = "node is not installed";
    return nullptr;
  }
  // Close-on-exec drops the child's copies of all four ends, while the dup2 copies at 0 and 1
  // survive. Otherwise the child would hold its own input's write end and never see end of input.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    *error = "pipe failed";
    return nullptr;
  }
  std::vector<std::string> argv_text = {node->string(), script};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into argv_text, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // so that ending it ends what it started too
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    *error = "fork failed";
    return nullptr;
  }
  std::unique_ptr<AnchorProcess> anchor(new AnchorProcess(pid, ::fdopen(in[1], "w"), ::fdopen(out[0], "r")));
  auto first = anchor->read_line();
  // A failed execv ends up here too: the child exits, its output closes and read_line() gives
  // nullopt.
  if (!first || !first->is_object() || !first->value("ready", false)) {
    *error = "the playwright-core side did not start (see its errors above)";
    return nullptr;
  }
  *greeting = std::move(*first);
  return anchor;
}

AnchorProcess::~AnchorProcess() {
  std::fputs("\n", to_);
  std::fclose(to_);
  std::fclose(from_);
  // The script disconnects and exits at the end of its input; a hung one is ended.
  for (int i = 0; i < 100; ++i) {
    // 100 tries 50 ms apart give the child about 5 seconds to leave by itself.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    ::usleep(50000);
  }
  platform::terminate_and_reap(pid_, std::chrono::milliseconds(1000));
}

std::optional<Json> AnchorProcess::request(const std::string& line) {
  std::fputs((line + "\n").c_str(), to_);
  // Without the flush the line could stay in the stdio buffer while both sides wait to read.
  std::fflush(to_);
  return read_line();
}

std::optional<Json> AnchorProcess::read_line() {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ssize_t n = ::getline(&buffer, &capacity, from_);
  std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  std::free(buffer);
  if (n <= 0) return std::nullopt;
  try {
    return Json::parse(text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace vantorel::bench
