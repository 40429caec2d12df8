// The application configuration that start-up builds the program with: its identity, the folder
// whose pages fill the asset table, the bundle icons and the default window icon.
#pragma once

#include <string>
#include <vector>

namespace vantorel {

struct AppConfig {
  std::string identifier;               // "cn.talvern.vantorel"
  std::string product_name;             // "Vantorel"
  std::string version;                  // "2.0.0", as app_about reports it
  std::string frontend_dist;            // "../ui", relative to the configuration
  std::vector<std::string> bundle_icons;  // files under ui/
  std::string window_icon_asset;        // asset-table path of the default window icon
};

const AppConfig& app_config();

// The JSON object that every built-in page finds as window.__LXR__.settings: the addresses and
// keys of the build settings that the pages use (cloud backend, console, support contact, the
// embedded road's chat pages and its comma-separated link skip fragments), and the local folders
// the me pane names (product folder, suggested backup folder).
std::string page_settings_json();

}  // namespace vantorel
