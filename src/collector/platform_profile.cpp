/*
 * Joins a fixed table of platforms with the hosts from the build settings to make complete
 * profiles, and lays the run-time selector overrides over them on lookup. Both steps are repeated
 * at each call, so a changed host or override takes effect at the next lookup.
 */
#include "platform_profile.h"

#include "core/build_settings.h"
#include "selector_overrides.h"

namespace vantorel::collector {

std::vector<PlatformProfile> platforms() {
  struct Row {
    const char* id;
    const char* name;
    const char* path;
    const char* input_sel;
    const char* send_sel;
    const char* answer_sel;
  };
  // Each id must also stand in the table of settings::platform_host: an id missing there gets an
  // empty host, and its url would be the scheme followed directly by the path.
  static const Row rows[] = {
      {"doubao", "豆包", "/chat/", "textarea|div[contenteditable=true]|[role=textbox]",
       "button[type=submit]|button:has(svg)", "[class*=message]|[class*=answer]|[data-testid*=message]"},
      {"deepseek", "DeepSeek", "/", "textarea|div[contenteditable=true]", "div[role=button]|button",
       "[class*=markdown]|[class*=message]"},
      {"qwen", "通义千问", "/", "textarea|div[contenteditable=true]", "button[type=submit]|button",
       "[class*=markdown]|[class*=answer]|[class*=message]"},
      {"kimi", "Kimi", "/", "div[contenteditable=true]|textarea", "button[type=submit]|button",
       "[class*=markdown]|[class*=segment]"},
      {"yuanbao", "腾讯元宝", "/chat", "div[contenteditable=true]|textarea",
       "button[type=submit]|button|[class*=send]", "[class*=markdown]|[class*=message]|[class*=answer]|[class*=agent]"},
      {"wenxin", "文心一言", "/", "textarea|div[contenteditable=true]", "button[type=submit]|button|[class*=send]",
       "[class*=markdown]|[class*=answer]|[class*=message]|[class*=content]"},
  };
  std::vector<PlatformProfile> out;
  out.reserve(std::size(rows));
  for (const Row& r : rows)
    out.push_back({r.id, r.name, "https://" + settings::platform_host(r.id) + r.path, r.input_sel, r.send_sel,
                   r.answer_sel});
  return out;
}

std::optional<PlatformProfile> platform_profile(const std::string& id) {
  std::vector<PlatformProfile> all = platforms();
  // This works on the call's own copies, so the built-in table stays unchanged and clearing the
  // overrides brings its selectors back.
  selector_overrides().apply(all);
  for (PlatformProfile& p : all)
    if (p.id == id) return std::move(p);
  return std::nullopt;
}

}  // namespace vantorel::collector
