// A scripted web site on 127.0.0.1 (tests/account/fake_site.py) for tests that run the real curl:
// plain HTTP, or HTTPS with a certificate made for the test, which curl trusts through its own
// CURL_CA_BUNDLE variable while the site lives.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_env.h"

namespace vantorel::testing {

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  nlohmann::json headers;  // lower-case names
  std::string body;
};

class FakeSite {
 public:
  enum class Scheme { http, https };
  // dir: a folder of the test's own for the site's files.
  FakeSite(const std::filesystem::path& dir, Scheme scheme);
  ~FakeSite();
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  // "http(s)://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path = "") const;
  int port() const { return port_; }
  // Replaces every route: {"/path": {"status": 200, "body": "...", ...}} (see fake_site.py).
  void set_routes(const nlohmann::json& routes);
  void route(const std::string& path, int status, const std::string& body);
  std::vector<LoggedRequest> requests() const;

 private:
  std::filesystem::path dir_;
  Scheme scheme_;
  pid_t pid_ = -1;
  int port_ = 0;
  nlohmann::json routes_ = nlohmann::json::object();
  std::unique_ptr<ScopedEnv> ca_bundle_;
};

std::string base64_decode(const std::string& in);

// A port on 127.0.0.1 that nothing listens on (bound once and released).
int unused_port();

// Runs a program to its end (for openssl in the fixtures); true when it exited with 0.
bool run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace vantorel::testing
