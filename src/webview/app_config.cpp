#include "app_config.h"

#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "core/identity.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/user_dirs.h"

namespace vantorel {

const AppConfig& app_config() {
  static const AppConfig config{kAppId, kProductName, kVersion, "../ui", {"icons/icon.ico", "icons/icon.png"},
                                "/icons/icon.png"};
  return config;
}

std::string page_settings_json() {
  nlohmann::ordered_json s;
  s["cloudBase"] = settings::cloud_base_url();
  s["cloudAnon"] = settings::cloud_anon_key();
  s["consoleUrl"] = settings::console_url();
  s["serviceSite"] = settings::service_site();
  s["supportContact"] = settings::support_contact_id();
  s["supportPhone"] = settings::support_phone();
  s["supportEmail"] = settings::support_email();
  // The embedded road: each platform's chat page and the link fragments it never counts as cited.
  nlohmann::ordered_json pages = nlohmann::ordered_json::object();
  for (const char* id : {"doubao", "qwen", "deepseek", "yuanbao", "wenxin", "kimi"})
    pages[id] = settings::ai_chat_page_url(id);
  s["aiPages"] = pages;
  s["aiLinkSkip"] = settings::doubao_domain() + "," + settings::ai_link_skip_hosts();
  // Local folders the me pane names: the product folder, and a backup folder under the home folder
  // that its backup prompt offers.
  s["productDir"] = utf8_lossy(product_dir().string());
  s["backupDir"] = utf8_lossy((home_dir() / "LXR备份").string());
  return s.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantorel
