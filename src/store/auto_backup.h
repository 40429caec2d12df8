// The daily automatic backup of the store files into data folder/backup/bk-<ms>, keeping the
// six newest earlier backups.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantorel::store {

inline constexpr std::int64_t kBackupInterval = 86'400'000;  // one day in ms
inline constexpr std::size_t kBackupsKept = 6;                // earlier backups left after a new one

// The stamp of a backup folder's name: the name with every "bk-" removed, read as a signed 64-bit
// decimal integer (an optional leading + or -); nothing when it does not read so.
std::optional<std::int64_t> backup_stamp(std::string_view name);

// Makes a backup unless one was made within the last day (stamps in the future, left by a clock
// that was set back, do not count), then deletes the earlier backups beyond the six newest. The
// new folder, or nothing when no backup was made. File errors are absorbed.
std::optional<std::filesystem::path> run_auto_backup();

}  // namespace vantorel::store
