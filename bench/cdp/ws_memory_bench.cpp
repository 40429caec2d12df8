// Peak memory of reading one big DevTools message: a loopback server in a child process (so that
// its copy of the message is not counted) sends a screenshot-shaped reply of the given size; this
// process reads it through the WebSocket client and then parses it as the page session does (giving the message up).
// The reply can end with one odd value that the fast reader does not take as it stands: a lone
// surrogate escape at the end of the text ("surrogate") or an integer of 2^64 ("wide_integer").
// Prints the growth of the peak resident size over the message's size after each step, and the
// time of the parse, as one JSON object. Usage: ws_memory_bench [MiB] [fragments] [plain|surrogate|wide_integer]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "cdp/browser_json.h"
#include "cdp/websocket.h"
#include "peak_memory.h"
#include "support/loopback_server.h"

using namespace vantorel;
using vantorel::bench::reset_peak;
using vantorel::bench::status_bytes;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ws_memory_bench: %s\n", what.c_str());
  std::exit(1);
}


// The server: one connection, the message in `fragments` frames, then it waits for the close.
[[noreturn]] void serve(std::size_t size, int fragments, const std::string& odd, int port_pipe) {
  std::string data(size, 'A');
  std::string message = "{\"id\":1,\"result\":{\"data\":\"" + data +
                        (odd == "surrogate" ? "\\ud800\"" : "\"") +
                        (odd == "wide_integer" ? ",\"n\":18446744073709551616" : "") + "}}";
  data = std::string();
  testing::LoopbackServer server([&](testing::TcpStream& c) {
    std::string buffer;
    testing::ws_accept_handshake(c, buffer, testing::in_ms(10000));
    const std::size_t step = message.size() / static_cast<std::size_t>(fragments) + 1;
    for (std::size_t at = 0; at < message.size(); at += step) {
      const bool last = at + step >= message.size();
      c.write_all(testing::ws_server_frame(at == 0 ? 1 : 0, message.substr(at, step), last), testing::in_ms(60000));
    }
    testing::WsFrame close;
    testing::ws_read_frame(c, buffer, close, testing::in_ms(60000));
  });
  const std::uint16_t port = server.port();
  if (::write(port_pipe, &port, sizeof port) != sizeof port) std::_Exit(1);
  ::pause();  // until the bench kills it
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int fragments = argc > 2 ? std::atoi(argv[2]) : 1;
  const std::string odd = argc > 3 ? argv[3] : "plain";
  const std::size_t size = mib << 20;
  if (size == 0 || fragments < 1 || (odd != "plain" && odd != "surrogate" && odd != "wide_integer"))
    fail("usage: ws_memory_bench [MiB] [fragments] [plain|surrogate|wide_integer]");
  int port_pipe[2];
  if (::pipe(port_pipe) != 0) fail("pipe");
  pid_t server = ::fork();
  if (server == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the bench, however it ends
    if (::getppid() == 1) std::_Exit(1);
    serve(size, fragments, odd, port_pipe[1]);
  }
  std::uint16_t port = 0;
  if (::read(port_pipe[0], &port, sizeof port) != sizeof port) fail("the server did not start");

  auto opened = cdp::WebSocketClient::open("ws://127.0.0.1:" + std::to_string(port) + "/m", testing::in_ms(10000));
  if (!opened) fail(opened.error());
  reset_peak();
  const double base = status_bytes("VmRSS");
  auto read = opened.value()->read_message(testing::in_ms(120000));
  if (read.status != cdp::WebSocketClient::ReadStatus::message) fail("read: " + read.error);
  const double after_read = status_bytes("VmHWM") - base;
  const std::size_t message_size = read.message.data.size();
  const auto parse_start = std::chrono::steady_clock::now();
  auto parsed = cdp::parse_browser_message(std::move(read.message.data));
  const double parse_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - parse_start).count();
  if (!parsed) fail("the message is not JSON");
  const double after_parse = status_bytes("VmHWM") - base;
  opened.value()->send_close(testing::in_ms(1000));
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);

  const double n = static_cast<double>(message_size);
  std::printf(
      "{\"message_mib\": %.1f, \"fragments\": %d, \"odd_value\": \"%s\", \"read_peak_x\": %.2f, "
      "\"read_and_parse_peak_x\": %.2f, \"parse_ms\": %.0f}\n",
      n / (1 << 20), fragments, odd.c_str(), after_read / n, after_parse / n, parse_ms);
  return 0;
}
