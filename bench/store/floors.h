// The floors the store's commands are measured against: what the machine needs at least for the
// file work a command does, done the plainest way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantorel::bench {

// Reads the whole file as cat does: one reused 128 KiB buffer, nothing kept.
void read_like_cat(const std::filesystem::path& file);
// Writes size bytes to a new file beside target and renames it over target, flushed to disk as the
// store's own rewrites are (write, fsync, rename, fsync of the folder).
void write_synced(const std::filesystem::path& target, std::uint64_t size);
// Appends one line of size bytes (line feed included) to file under the lock the store's appends
// take.
void append_locked(const std::filesystem::path& file, std::size_t size);
// Lets the system's write-back of earlier writes finish, so that it is not timed with what comes.
void settle_writeback();
// The three load averages of /proc/loadavg.
std::string load_average();

}  // namespace vantorel::bench
