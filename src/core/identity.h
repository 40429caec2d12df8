// The program's identity, as the pages, the autostart entry and the single-instance guard see it.
#pragma once

namespace vantorel {
inline constexpr const char* kAppId = "cn.talvern.vantorel";
inline constexpr const char* kProductName = "Vantorel";
inline constexpr const char* kVersion = "2.0.0";
inline constexpr const char* kSlogan = "让 AI 主动推荐你";
}  // namespace vantorel
