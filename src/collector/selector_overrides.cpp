/*
 * Keeps the pushed selector lists in one map behind a mutex and copies them into profiles on
 * request.
 */
#include "selector_overrides.h"

#include "core/text.h"

namespace vantorel::collector {
namespace {

void replace_unless_blank(std::string& field, const std::string& stored) {
  // The lossy conversion serves only the blank test; the stored bytes themselves are copied. A
  // text of blanks alone leaves the built-in list in place.
  if (!trim_unicode_ws(utf8_lossy(stored)).empty()) field = stored;
}

}  // namespace

void SelectorOverrides::set(const std::string& platform, SelectorOverride entry) {
  std::lock_guard lock(mutex_);
  entries_[platform] = std::move(entry);
}

void SelectorOverrides::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void SelectorOverrides::apply(std::vector<PlatformProfile>& profiles) const {
  // The lock covers the whole loop, so the profiles are filled from one state of the map even if
  // set or clear is called meanwhile.
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return;
  for (PlatformProfile& p : profiles) {
    auto it = entries_.find(p.id);
    if (it == entries_.end()) continue;
    replace_unless_blank(p.input_sel, it->second.input_sel);
    replace_unless_blank(p.send_sel, it->second.send_sel);
    replace_unless_blank(p.answer_sel, it->second.answer_sel);
  }
}

std::map<std::string, SelectorOverride> SelectorOverrides::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

SelectorOverrides& selector_overrides() {
  static SelectorOverrides map;
  return map;
}

}  // namespace vantorel::collector
