// The shared notice-centre state: one lock guarding one Prefs record, registered with the
// application at start-up and kept in notify.prefs.json in the executable's folder.
//
// Every reader and writer goes through the lock and holds it for the whole operation, file write
// included. Whoever holds it never waits for the main thread: what the centre asks of the shell
// is handed over with Shell::post.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "prefs.h"

namespace vantorel {

struct NotifyCenter {
  std::mutex mutex;
  Prefs prefs;
  // The day count last set by an ingest, read by whatever tray or event update runs last on the main
  // thread: an update queued by the reminder thread that runs after a newer one still shows this.
  std::atomic<std::uint32_t> latest_count{0};
};

// <executable's folder>/notify.prefs.json, or nullopt when that folder is unknown.
std::optional<std::filesystem::path> notify_prefs_path();

// Reads notify.prefs.json strictly (a repeated key, a wrong type or a value out of range makes the
// whole file count as absent) and rolls the record over to today's UTC+8 date. A missing or
// invalid file gives the defaults; nothing is written here.
std::shared_ptr<NotifyCenter> load_notify_center();
// The record that the text of notify.prefs.json holds, read as strictly; nullopt when it holds none.
std::optional<Prefs> prefs_from_file_text(std::string_view text);

// Rewrites notify.prefs.json with the record (atomically: a failed write leaves the old file
// whole). Failures are dropped; the record in memory stays authoritative. Call with the lock held.
void write_notify_prefs(const Prefs& prefs);

}  // namespace vantorel
