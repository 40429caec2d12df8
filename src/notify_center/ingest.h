// The one gate every notice passes: day roll-over, the switches, de-duplication, muted types,
// quiet hours and the daily cap; then toasts, history, the tray count, "notice:count" and the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notice.h"

namespace vantorel {

class App;

// Ingests a batch in order and returns how many of its notices were accepted. Safe on any thread:
// the toasts, the tooltip and the event are handed to the main thread, never waited for.
std::uint32_t notify_ingest(App& app, const std::vector<Notice>& batch);

// Stores the pause-for-today switch and writes the file; returns the value stored.
bool notify_set_paused_today(App& app, bool on);

// A plain system toast; a toast that cannot be shown is ignored.
void show_toast(App& app, const std::string& title, const std::string& body);

// "H:M" as seconds since midnight: parts trimmed, unsigned decimal digits with one optional "+",
// the minute part "0" when there is no colon, text after a second colon ignored, no upper bounds.
// Nothing when a part or the resulting number of seconds does not fit in 64 bits.
std::optional<std::uint64_t> parse_hm(std::string_view text);

// Whether now (seconds since midnight) lies in the quiet hours [start, end), which may wrap past
// midnight. No quiet hours when either time does not parse or both are equal.
bool in_quiet_hours(const std::string& start, const std::string& end, std::uint64_t now);

// The tray tooltip for today's count: "Vantorel · 今日提醒 3 条".
std::string tray_count_text(std::uint32_t count);

}  // namespace vantorel
