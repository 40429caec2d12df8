/*
 * Runs a Python web server as a child process and deals with it through files in one folder:
 * routes.json holds the answers, requests.jsonl the requests received, and port the number it
 * listens on. The constructor returns only once the port is known, so url() can be used at once.
 * Tests may change the routes while the server runs.
 */
#include "fake_site.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "platform/run_captured.h"

namespace fs = std::filesystem;

namespace vantorel::testing {
std::string base64_decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // bits counts the bits waiting beyond a full byte. For "TWFu" it goes -8, -2, 4, which gives
  // 'M', and the next two characters give 'a' and 'n'.
  int val = 0, bits = -8;
  for (char c : in) {
    const auto at = chars.find(c);
    // The padding sign is outside the alphabet, so it ends the decoding: "TQ==" gives "M" and the
    // spare bits are dropped.
    if (at == std::string::npos) break;
    val = (val << 6) + static_cast<int>(at);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

bool run_program(const std::string& program, const std::vector<std::string>& args) {
  std::string error;
  auto run = platform::run_captured(program, args, "", &error);
  // The exit code means something only after a normal exit, so a program killed by a signal counts
  // as failed.
  return run && WIFEXITED(run->wait_status) && WEXITSTATUS(run->wait_status) == 0;
}

FakeSite::FakeSite(const fs::path& dir, Scheme scheme) : dir_(dir), scheme_(scheme) {
  fs::create_directories(dir_);
  // The routes file has to exist before the server is started with its path.
  set_routes(routes_);
  std::vector<std::string> args = {VANTOREL_FAKE_SITE_SCRIPT, "--routes", (dir_ / "routes.json").string(),
                                   "--log", (dir_ / "requests.jsonl").string(),
                                   "--port-file", (dir_ / "port").string()};
  if (scheme_ == Scheme::https) {
    const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
    // The certificate names the IP address because url() addresses the site by 127.0.0.1.
    if (!run_program("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                                 "-addext", "subjectAltName=IP:127.0.0.1"}))
      throw std::runtime_error("openssl could not make the test certificate");
    args.insert(args.end(), {"--cert", cert, "--key", key});
    // Kept as a member so that curl accepts the self-signed certificate for as long as the site
    // lives.
    ca_bundle_ = std::make_unique<ScopedEnv>("CURL_CA_BUNDLE", cert);
  }
  std::string error;
  auto pid = platform::spawn_process("/usr/bin/python3", args, &error);
  if (!pid) throw std::runtime_error("fake site did not start: " + error);
  pid_ = *pid;
  // Waits at most 200 times 25 ms, about five seconds; an empty port file means not ready yet.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::string text = read_text(dir_ / "port");
    if (!text.empty()) port_ = std::stoi(text);
    else std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (port_ == 0) throw std::runtime_error("fake site gave no port");
}

FakeSite::~FakeSite() { platform::terminate_and_reap(pid_, std::chrono::seconds(2)); }

std::string FakeSite::url(const std::string& path) const {
  return std::string(scheme_ == Scheme::https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Writes under a second name and renames, so the server reads either the old routes or the new
// ones, never half a file.
void FakeSite::set_routes(const nlohmann::json& routes) {
  routes_ = routes;
  write_text(dir_ / "routes.json.tmp", routes_.dump());
  fs::rename(dir_ / "routes.json.tmp", dir_ / "routes.json");
}

void FakeSite::route(const std::string& path, int status, const std::string& body) {
  nlohmann::json routes = routes_;
  // Setting a path again replaces its earlier answer.
  routes[path] = {{"status", status}, {"body", body}};
  set_routes(routes);
}

std::vector<LoggedRequest> FakeSite::requests() const {
  std::vector<LoggedRequest> out;
  std::istringstream lines(read_text(dir_ / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    // Bodies are logged in base64, so bytes that are not valid text survive the JSON log.
    out.push_back({j["method"], j["target"], j["path"], j["headers"], base64_decode(j["body_b64"])});
  }
  return out;
}

// Binding to port 0 lets the system choose a free port, and closing the socket leaves nobody
// listening there.
int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vantorel::testing
