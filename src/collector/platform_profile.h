// The six AI chat platforms the collector knows, and the selector lists that the front end may
// replace at run time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantorel::collector {

// One platform. Each selector text lists CSS selectors joined by "|", in order of preference.
struct PlatformProfile {
  std::string id;  // "doubao", "deepseek", "qwen", "kimi", "yuanbao", "wenxin"
  std::string name;
  std::string url;  // the chat page; its host is a setting of the build
  std::string input_sel;
  std::string send_sel;
  std::string answer_sel;

  bool operator==(const PlatformProfile&) const = default;
};

// The six built-in profiles in their fixed order, without overrides.
std::vector<PlatformProfile> platforms();

// The profile whose id is exactly `id`, with the stored selector overrides applied.
std::optional<PlatformProfile> platform_profile(const std::string& id);

}  // namespace vantorel::collector
