// Six fake AI chat platforms on loopback: one HTTPS server per platform (a self-signed
// certificate made at start), each serving the fixture page chosen by the test at the platform's
// chat path, reached by the collector through the platform-host settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace vantorel::testing {

// Serves pages over TLS on 127.0.0.1 and records what pages post to "/echo".
class TlsPageServer {
 public:
  explicit TlsPageServer(std::filesystem::path fixtures);
  ~TlsPageServer();
  std::uint16_t port() const { return server_->port(); }
  // Serves fixture file `file` (its name in the fixture folder) at `path`.
  void serve(const std::string& path, const std::string& file);
  std::vector<std::string> posted() const;

 private:
  void handle(TcpStream& connection);
  std::filesystem::path fixtures_;
  void* ctx_ = nullptr;  // SSL_CTX
  mutable std::mutex mutex_;
  std::map<std::string, std::string> routes_;
  std::vector<std::string> posted_;
  std::unique_ptr<LoopbackServer> server_;
};

// The six platforms, each with its own server; VANTOREL_HOST_<ID> points at it while the site lives.
class FixtureSite {
 public:
  static const std::vector<std::string>& ids();
  static std::string chat_path(const std::string& id);

  FixtureSite(TempEnv& env, std::filesystem::path fixtures);
  // Serves `file` on the platform's chat page.
  void serve(const std::string& id, const std::string& file);
  TlsPageServer& server(const std::string& id) { return *servers_.at(id); }
  // Points the platform's host at a port where nothing listens.
  void unreachable(const std::string& id);

 private:
  TempEnv& env_;
  std::map<std::string, std::unique_ptr<TlsPageServer>> servers_;
};

// Arguments for a test browser that trusts the fixture site's certificate.
inline constexpr const char* kTestBrowserSwitches =
    "--headless=new --disable-gpu --ignore-certificate-errors --disable-component-update --mute-audio "
    "--log-level=3 --no-first-run --no-default-browser-check --disable-background-networking --disable-sync";

}  // namespace vantorel::testing
