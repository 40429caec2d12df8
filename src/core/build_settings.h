// Settings of the build: the service's addresses and the local ports. Each has a default under a
// reserved placeholder domain and can be replaced by an environment variable, so tests point them
// at loopback fixtures. Read them through these functions only.
#pragma once

#include <string>

namespace vantorel::settings {

// The value of the environment variable when it is set and not empty, else the default.
std::string value(const char* env_name, const char* fallback);
int int_value(const char* env_name, int fallback);

std::string console_url();    // VANTOREL_CONSOLE_URL: https, path "/console", no trailing slash
std::string service_site();   // VANTOREL_SERVICE_SITE: host name only
std::string login_page_url(); // VANTOREL_LOGIN_URL
std::string version_file_url();  // VANTOREL_VERSION_URL, else https://<service site>/down/version.json
std::string cloud_base_url();    // VANTOREL_CLOUD_URL
std::string cloud_anon_key();    // VANTOREL_CLOUD_ANON_KEY
std::string selfcheck_page_url();  // VANTOREL_SELFCHECK_URL
std::string support_contact_id();  // VANTOREL_SUPPORT_CONTACT: the support contact's chat-app id
std::string support_phone();       // VANTOREL_SUPPORT_PHONE: the support hotline
std::string support_email();       // VANTOREL_SUPPORT_EMAIL: the support mailbox
int devtools_port();             // VANTOREL_DEVTOOLS_PORT, default 9333
int login_sync_port();           // VANTOREL_LOGIN_SYNC_PORT, default 51789

// Host of an AI platform's public chat page, by platform id ("doubao", "deepseek", "qwen", "kimi",
// "yuanbao", "wenxin"): VANTOREL_HOST_<ID in upper case>. Empty for an unknown id.
std::string platform_host(const std::string& id);
// Address of an AI platform's chat page as the embedded AI page shows it: VANTOREL_AI_PAGE_<ID in
// upper case>, else https://<platform host>/. Empty for an unknown id.
std::string ai_chat_page_url(const std::string& id);
// Fragments of link addresses that the embedded road never counts as cited sources (besides the
// Doubao domain): content-delivery and analytics hosts, comma-separated in VANTOREL_AI_LINK_SKIP.
std::string ai_link_skip_hosts();
// The Doubao platform's own domain, whose links are never counted as cited sources:
// VANTOREL_DOUBAO_DOMAIN.
std::string doubao_domain();
// Host of a platform maker's telemetry endpoint whose requests stay out of the DevTools request
// log: VANTOREL_LOG_SKIP_HOST.
std::string request_log_skip_host();

}  // namespace vantorel::settings
