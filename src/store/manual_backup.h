// The manual backup: a copy of the whole product folder into a folder the user names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::store {

inline constexpr const char* kNothingToBackUp = "还没有可备份的数据";
inline constexpr const char* kBackupInsideProduct = "备份文件夹不能放在 Vantorel 自己的数据文件夹里，请换一个文件夹";

// Copies source's tree into target (created with missing parents). Files replace files of the same
// name; folders are copied into folders; symbolic links to folders are not followed and entries
// that are neither file nor folder are passed over. The first error ends the copy and is
// returned as the system's text; what was copied stays.
std::optional<std::string> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

struct ManualBackup {
  std::filesystem::path folder;
  std::string error;  // empty on success
};

// Copies the product folder into to_dir/"LXR备份_<now ms>". Refused when there is no product
// folder, and when to_dir lies inside the product folder (the copy would take in its own output).
ManualBackup back_up_product_folder(const std::filesystem::path& to_dir);

}  // namespace vantorel::store
