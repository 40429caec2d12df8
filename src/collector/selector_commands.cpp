/*
 * Lets the pages push selector lists into the shared override map, empty it, or get the code for a
 * failure text. The handlers hold no state of their own; what they store is used when a profile is
 * next looked up.
 */
#include <nlohmann/json.hpp>

#include "collector_commands.h"
#include "failure_code.h"
#include "platform/app_context.h"
#include "selector_overrides.h"

namespace vantorel {
namespace {

std::string text_or_empty(const Json& object, const char* key) {
  auto it = object.find(key);
  return (it != object.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Merges the items into the overrides: {platform, input_sel, send_sel, answer_sel} each.
Json v2_set_selectors(const Args& args, App&) {
  Json items = args.value_list("items");
  std::int64_t applied = 0;
  for (const Json& item : items) {
    // Unusable items are passed over without an error: of three items with one lacking a platform,
    // two are stored and applied is 2.
    if (!item.is_object()) continue;
    std::string platform = text_or_empty(item, "platform");
    if (platform.empty()) continue;
    // The whole entry is replaced: a selector left out is stored as "", so the built-in list
    // applies again even if an earlier call had supplied one.
    collector::selector_overrides().set(
        platform, {text_or_empty(item, "input_sel"), text_or_empty(item, "send_sel"), text_or_empty(item, "answer_sel")});
    ++applied;
  }
  return Json(SortedJson{{"applied", applied}, {"ok", true}});
}

Json v2_clear_selectors(const Args&, App&) {
  collector::selector_overrides().clear();
  return Json(SortedJson{{"ok", true}});
}

Json v2_classify_failure(const Args& args, App&) {
  return Json(collector::classify_failure(args.string("err")));
}

}  // namespace

void register_collector_commands(App& app) {
  Dispatcher& d = app.dispatcher();
  d.add("v2_set_selectors", v2_set_selectors);
  d.add("v2_clear_selectors", v2_clear_selectors);
  d.add("v2_classify_failure", v2_classify_failure);
}

}  // namespace vantorel
