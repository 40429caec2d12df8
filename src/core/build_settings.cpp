/*
 * Supplies addresses, contacts, hosts and ports, each from an environment variable when that holds
 * usable text and otherwise from a built-in default. The variables are read again at each call, so
 * nothing is cached. Some defaults are built from other settings: replacing the service site or a
 * platform host also moves the addresses derived from it, unless those have a replacement of their
 * own.
 */
#include "build_settings.h"

#include <cstdlib>
#include <string>

namespace vantorel::settings {

std::string value(const char* env_name, const char* fallback) {
  const char* v = std::getenv(env_name);
  // An empty variable counts as unset. The result is a string of its own, so callers may pass a
  // fallback that points into a temporary.
  return (v && *v) ? std::string(v) : std::string(fallback);
}

int int_value(const char* env_name, int fallback) {
  const char* v = std::getenv(env_name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  // The range is that of a port number without zero: "0", "65536" and "9333x" all keep the
  // fallback.
  if (*end != '\0' || n <= 0 || n > 65535) return fallback;
  return static_cast<int>(n);
}

std::string console_url() { return value("VANTOREL_CONSOLE_URL", "https://app.vantorel.example/console"); }
std::string service_site() { return value("VANTOREL_SERVICE_SITE", "www.vantorel.example"); }
std::string login_page_url() { return value("VANTOREL_LOGIN_URL", "https://app.vantorel.example/console/login"); }
std::string version_file_url() {
  return value("VANTOREL_VERSION_URL", ("https://" + service_site() + "/down/version.json").c_str());
}
std::string cloud_base_url() { return value("VANTOREL_CLOUD_URL", "https://cloud.vantorel.example"); }
std::string cloud_anon_key() { return value("VANTOREL_CLOUD_ANON_KEY", "vantorel-public-anon-key"); }
std::string selfcheck_page_url() { return value("VANTOREL_SELFCHECK_URL", "https://www.vantorel.example/"); }
std::string support_contact_id() { return value("VANTOREL_SUPPORT_CONTACT", "vantorel-support"); }
std::string support_phone() { return value("VANTOREL_SUPPORT_PHONE", "400-000-0000"); }
std::string support_email() { return value("VANTOREL_SUPPORT_EMAIL", "support@vantorel.example"); }
int devtools_port() { return int_value("VANTOREL_DEVTOOLS_PORT", 9333); }
int login_sync_port() { return int_value("VANTOREL_LOGIN_SYNC_PORT", 51789); }

std::string platform_host(const std::string& id) {
  static const struct { const char* id; const char* env; const char* host; } hosts[] = {
      {"doubao", "VANTOREL_HOST_DOUBAO", "www.doubao.example"},
      {"deepseek", "VANTOREL_HOST_DEEPSEEK", "chat.deepseek.example"},
      {"qwen", "VANTOREL_HOST_QWEN", "www.qianwen.example"},
      {"kimi", "VANTOREL_HOST_KIMI", "www.kimi.example"},
      {"yuanbao", "VANTOREL_HOST_YUANBAO", "yuanbao.tencent.example"},
      {"wenxin", "VANTOREL_HOST_WENXIN", "yiyan.baidu.example"},
  };
  // Ids are compared exactly, case included. An unknown id gives an empty text, which
  // ai_chat_page_url tests for so that it never builds an address without a host.
  for (const auto& h : hosts)
    if (id == h.id) return value(h.env, h.host);
  return {};
}
std::string ai_chat_page_url(const std::string& id) {
  std::string host = platform_host(id);
  if (host.empty()) return {};
  std::string upper = id;
  // Only a to z are changed, whatever the locale, so "kimi" reads VANTOREL_AI_PAGE_KIMI.
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // The default is the root of the host; the paths in the collector's platform table play no part
  // here.
  return value(("VANTOREL_AI_PAGE_" + upper).c_str(), ("https://" + host + "/").c_str());
}
std::string ai_link_skip_hosts() {
  return value("VANTOREL_AI_LINK_SKIP", "byteimg.com,bdstatic.com,gstatic.com,google-analytics.com");
}
std::string doubao_domain() { return value("VANTOREL_DOUBAO_DOMAIN", "doubao.example"); }
std::string request_log_skip_host() { return value("VANTOREL_LOG_SKIP_HOST", "mcs.zijie.example"); }

}  // namespace vantorel::settings
