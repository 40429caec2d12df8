/*
 * Runs throwaway HTTPS servers for collector tests and points the collector at them through
 * environment variables. Each server signs its own certificate at start, then answers one request
 * per connection, either recording a POST to "/echo" or looking the path up in a route table and
 * sending that fixture file. Tests change routes and read recorded posts while connections are
 * handled, so both are guarded by one mutex.
 */
#include "fixture_site.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <stdexcept>

#include "core/fileio.h"

namespace vantorel::testing {

namespace {

// The steps build up to X509_sign, which has to come last because the signature covers the
// version, dates, key and names set before it. Issuer and subject are the same name, which makes
// the certificate self-signed. The caller owns the returned context.
SSL_CTX* make_context() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("openssl: key or certificate");
  // X.509 versions count from zero, so 2 means v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
    throw std::runtime_error("openssl: context");
  // The context took its own references to both, so these frees drop only the local ones.
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

std::string content_type(const std::string& file) {
  if (file.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (file.ends_with(".png")) return "image/png";
  return "text/html; charset=utf-8";
}

// Takes the request head without its closing blank line. Names are lowercased first because header
// names ignore case; 17 is the length of the searched text, and stoul skips the space after the
// colon. No header counts as a body of 0 bytes.
std::size_t content_length(const std::string& head) {
  std::string lower;
  for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lower.find("\r\ncontent-length:");
  return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
}

std::string host_variable(const std::string& id) {
  std::string name = "VANTOREL_HOST_";
  for (char c : id) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

TlsPageServer::TlsPageServer(std::filesystem::path fixtures) : fixtures_(std::move(fixtures)), ctx_(make_context()) {
  // Started last, since the handler needs the context and the fixture folder. It captures this, so
  // the object must stay at one address.
  server_ = std::make_unique<LoopbackServer>([this](TcpStream& c) { handle(c); });
}

TlsPageServer::~TlsPageServer() {
  // The server goes before the context because its handler creates sessions from ctx_.
  server_.reset();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsPageServer::serve(const std::string& path, const std::string& file) {
  std::lock_guard lock(mutex_);
  routes_[path] = file;
}

std::vector<std::string> TlsPageServer::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void TlsPageServer::handle(TcpStream& connection) {
  int fd = connection.native_handle();
  // Five seconds for each blocked read or write, so a silent client cannot hold the handler
  // forever.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buf[16384];
    std::size_t head_end = std::string::npos;
    while (true) {
      head_end = request.find("\r\n\r\n");
      // With the blank line found at 60 and a Content-Length of 5, reading goes on until 69 bytes
      // are in. If the client stops earlier, a complete head is still answered with whatever body
      // arrived.
      if (head_end != std::string::npos && request.size() >= head_end + 4 + content_length(request.substr(0, head_end)))
        break;
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    if (head_end != std::string::npos) {
      std::string line = request.substr(0, request.find("\r\n"));
      std::string method = line.substr(0, line.find(' '));
      // "GET /chat?x=1 HTTP/1.1" gives the path "/chat": the query is dropped before the exact
      // route lookup.
      std::string path = line.substr(method.size() + 1);
      path = path.substr(0, path.find(' '));
      path = path.substr(0, path.find('?'));
      std::string status = "200 OK", type = "text/plain", body;
      if (method == "POST" && path == "/echo") {
        std::lock_guard lock(mutex_);
        posted_.push_back(request.substr(head_end + 4));
      } else {
        std::string file;
        {
          // Held only while the name is copied, so reading the file does not block serve() or
          // posted().
          std::lock_guard lock(mutex_);
          auto it = routes_.find(path);
          if (it != routes_.end()) file = it->second;
        }
        // A path without a route and a file that cannot be read both end as 404.
        auto bytes = file.empty() ? std::nullopt : read_file(fixtures_ / file);
        if (bytes) {
          body = *bytes;
          type = content_type(file);
        } else {
          status = "404 Not Found";
        }
      }
      // no-store makes the browser ask again after a test has changed the route.
      std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
      SSL_write(ssl, response.data(), static_cast<int>(response.size()));
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

const std::vector<std::string>& FixtureSite::ids() {
  static const std::vector<std::string> all = {"doubao", "deepseek", "qwen", "kimi", "yuanbao", "wenxin"};
  return all;
}

// Routes match exactly, so the trailing slash in "/chat/" matters.
std::string FixtureSite::chat_path(const std::string& id) {
  if (id == "doubao") return "/chat/";
  if (id == "yuanbao") return "/chat";
  return "/";
}

FixtureSite::FixtureSite(TempEnv& env, std::filesystem::path fixtures) : env_(env) {
  for (const std::string& id : ids()) {
    // Held by pointer because the server's handler keeps its address.
    auto server = std::make_unique<TlsPageServer>(fixtures);
    server->serve("/chat.js", "chat.js");
    env_.set(host_variable(id), "127.0.0.1:" + std::to_string(server->port()));
    servers_[id] = std::move(server);
  }
}

void FixtureSite::serve(const std::string& id, const std::string& file) {
  servers_.at(id)->serve(chat_path(id), file);
}

void FixtureSite::unreachable(const std::string& id) {
  // Only the variable changes; the platform's server keeps running on its old port.
  env_.set(host_variable(id), "127.0.0.1:" + std::to_string(free_port()));
}

}  // namespace vantorel::testing
