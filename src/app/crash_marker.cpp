#include "crash_marker.h"

#include <unistd.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/command.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/serial_queue.h"
#include "core/text.h"
#include "platform/app_context.h"

namespace vantorel {
namespace {

// A marker is a number of at most 20 characters; a little white space around it is allowed.
constexpr std::size_t kMarkerFileCap = 4096;

// The data folder without creating it: the marker commands never create it.
std::filesystem::path data_folder() { return product_dir() / "lxr"; }

void write_boot_marker(std::int64_t now) { write_file_atomic(boot_marker_path(), std::to_string(now)); }

std::optional<std::int64_t> read_boot_marker() {
  auto text = read_file(boot_marker_path(), nullptr, kMarkerFileCap);
  if (!text || !utf8_valid(*text)) return std::nullopt;
  return parse_boot_marker(*text);
}

// Every read and write of the marker and the crash log, in the order the calls came: the page's
// boot call writes with flushes to disk, which must not hold up the main thread while the page is
// still loading, and a later beat or clean must not be overtaken by it.
SerialQueue& marker_queue() {
  static auto* queue = new SerialQueue;  // lives as long as the process
  return *queue;
}

void unlink_boot_marker() { ::unlink(boot_marker_path().c_str()); }

Json crash_marker_boot() {
  std::int64_t now = now_ms();
  Json last_boot = nullptr;
  if (auto marker = read_boot_marker()) {
    if (auto minutes = unclean_exit_minutes(*marker, now)) {
      last_boot = "最后心跳在 " + std::to_string(*minutes) + " 分钟前";
      append_with_line_guard(crash_log_path(), crash_log_line(now_utc8().date, *minutes));
    }
  }
  write_boot_marker(now);
  SortedJson reply;
  reply["abortedLastTime"] = !last_boot.is_null();
  reply["lastBoot"] = last_boot;
  reply["ok"] = true;
  return Json(reply);
}

// A marker command answered from the marker queue once its turn has come.
AsyncHandler queued(std::function<Json()> work) {
  return [work = std::move(work)](const Args&, App&, std::shared_ptr<Responder> reply) {
    marker_queue().post([work, reply] { answer_with(*reply, work); });
  };
}

}  // namespace

std::filesystem::path boot_marker_path() { return data_folder() / "boot.marker"; }
std::filesystem::path crash_log_path() { return data_folder() / "crash.log"; }

std::optional<std::int64_t> parse_boot_marker(std::string_view text) {
  std::string trimmed = trim_unicode_ws(text);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Read with the sign in place, so that the most negative value still fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> unclean_exit_minutes(std::int64_t marker_ms, std::int64_t now) {
  // The difference of two 64-bit times may not fit in 64 bits.
  __int128 gap = static_cast<__int128>(now) - marker_ms;
  if (gap <= kUncleanGapMs) return std::nullopt;
  return static_cast<std::int64_t>(gap / 60'000);
}

std::string crash_log_line(const std::string& utc8_date, std::int64_t minutes) {
  return "[" + utc8_date + "] 上次未正常退出（最后心跳 " + std::to_string(minutes) + " 分钟前）\n";
}

void remove_boot_marker() {
  marker_queue().post(unlink_boot_marker);
  marker_queue().wait_idle();
}

void register_crash_marker_commands(App& app) {
  auto& d = app.dispatcher();
  d.add_async("crash_marker_boot", queued(crash_marker_boot));
  d.add_async("crash_marker_beat", queued([] {
                write_boot_marker(now_ms());
                return Json(nullptr);
              }));
  d.add_async("crash_marker_clean", queued([] {
                unlink_boot_marker();
                return Json(nullptr);
              }));
}

}  // namespace vantorel
