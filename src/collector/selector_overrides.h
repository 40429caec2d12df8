// Selector lists that the front end pushes at run time to follow a platform's changed page. One
// map for the whole process, in memory only, behind its own lock (held only for the map
// operations, never while a browser is driven).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform_profile.h"

namespace vantorel::collector {

struct SelectorOverride {
  std::string input_sel;   // "" when not supplied
  std::string send_sel;    // "" when not supplied
  std::string answer_sel;  // "" when not supplied
};

class SelectorOverrides {
 public:
  // Stores the entry under the platform key exactly as given, replacing an earlier one.
  void set(const std::string& platform, SelectorOverride entry);
  void clear();
  // For each profile whose id has an entry: every stored list that is not blank replaces the
  // built-in one, as stored (blanks around it kept).
  void apply(std::vector<PlatformProfile>& profiles) const;
  std::map<std::string, SelectorOverride> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SelectorOverride> entries_;
};

// The process-wide map, created empty on first use.
SelectorOverrides& selector_overrides();

}  // namespace vantorel::collector
