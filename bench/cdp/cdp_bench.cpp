// Times the DevTools client's steps against a real headless Chromium on a loopback fixture page:
// launch until the port answers, connect (tab, WebSocket, three enable calls), one evaluate round
// trip, one full-page screenshot written as PNG. Beside the launch, an outside poll asks for
// /json/version every 5 ms from the same moment: "port_ready" is when it first got an answer, the
// earliest any port-based client can see the browser. Prints the median of each step in
// milliseconds as one JSON object. Usage: cdp_bench [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cdp/edge_launch.h"
#include "cdp/page.h"
#include "cdp/session.h"
#include "support/loopback_server.h"

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One GET /json/version on 127.0.0.1 with plain sockets; true when the reply names the browser.
bool version_answers(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; reply.find("Browser") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return reply.find("Browser") != std::string::npos;
}

// Polls the port every 5 ms from `start` until it answers or `stop` is set; milliseconds from
// `start` to the first answer, or -1.
double outside_poll(std::uint16_t port, Clock::time_point start, const std::atomic<bool>& stop) {
  for (auto next = start; !stop; next += std::chrono::milliseconds(5)) {
    if (version_answers(port)) return ms_since(start);
    std::this_thread::sleep_until(std::max(next, Clock::now()));
  }
  return -1;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "cdp_bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int evaluations = 50;

  std::string tmpl = (fs::temp_directory_path() / "vantorel-cdp-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) fail("no temporary folder");
  const fs::path root = tmpl;
  ::setenv("VANTOREL_EXE_DIR", root.c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  const std::uint16_t port = testing::free_port();
  ::setenv("VANTOREL_DEVTOOLS_PORT", std::to_string(port).c_str(), 1);
  ::setenv("VANTOREL_BROWSER_EXTRA_ARGS", "--disable-component-update --mute-audio --log-level=3", 1);

  testing::StaticFileServer pages(VANTOREL_CDP_FIXTURES);
  const std::string url = pages.url("/page.html");
  std::map<std::string, std::vector<double>> samples;

  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(root / "edge-profile");  // a fresh profile each round, as on a first start
    if (version_answers(port)) fail("a browser already answers on the benchmark's port");
    std::atomic<bool> stop_poll{false};
    double port_ready = -1;
    auto t = Clock::now();
    std::thread poll([&, t] { port_ready = outside_poll(port, t, stop_poll); });
    auto launch = cdp::launch_edge(true);
    const double launched = ms_since(t);
    if (!launch) {
      stop_poll = true;
      poll.join();
      fail(launch.error());
    }
    poll.join();  // ends once the browser answers, which it has
    samples["launch_to_alive"].push_back(launched);
    samples["port_ready"].push_back(port_ready);

    t = Clock::now();
    auto session = cdp::cdp_connect(launch.value().port());
    if (!session) fail(session.error());
    samples["connect"].push_back(ms_since(t));
    cdp::CdpSession& s = session.value();

    if (auto err = cdp::cdp_navigate(s, url, std::chrono::milliseconds(0))) fail(*err);
    for (int i = 0; i < 200; ++i) {
      auto state = cdp::cdp_evaluate(s, "document.readyState");
      if (state.ok() && state.value() == "complete") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    for (int i = 0; i < evaluations; ++i) {
      t = Clock::now();
      auto v = cdp::cdp_evaluate(s, "1+1");
      samples["evaluate"].push_back(ms_since(t));
      if (!v || v.value() != 2) fail("evaluate gave a wrong answer");
    }

    t = Clock::now();
    if (auto err = cdp::cdp_save_screenshot(s, root / "shot.png")) fail(*err);
    samples["screenshot"].push_back(ms_since(t));

    cdp::cdp_close(s);
  }  // each launch is released at the end of its round

  nlohmann::json out = nlohmann::json::object();
  for (const auto& [step, values] : samples) out[step] = median(values);
  out["rounds"] = rounds;
  std::printf("%s\n", out.dump().c_str());
  fs::remove_all(root);
  return 0;
}
