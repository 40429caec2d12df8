// The me pane's "点关闭按钮时" row works on the close choice of app.prefs.json through the settings
// commands: the settings key "close_action" ("ask", "tray" or "exit") stands for that choice.
// settings.json keeps its own copy, but a reply always tells what app.prefs.json holds.
#pragma once

#include "core/json.h"

namespace vantorel {

// A patch naming "close_action": "tray" or "exit" is stored as the close prompt stores its answer;
// "ask" removes the stored choice, so the next close request asks again. Other values change nothing.
void apply_close_action_setting(const Json& patch);

// The reply's "close_action": the stored choice, or "ask" when there is none. Settings that never
// named the key (and no stored choice) are left without it.
void show_close_action_setting(SortedJson& settings);

}  // namespace vantorel
