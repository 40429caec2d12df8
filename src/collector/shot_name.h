// Screenshot file names made from job ids. A job id is outside text: only letters, digits, "-" and
// "_" are kept (anything else becomes "_", so no separator and no ".." reach the path), and a
// stamp unique within the process is added, so two collections with the same id (two one-off asks
// in one minute) never share a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::collector {

// "<safe id>-<stamp>.png"; the safe id is cut to 64 bytes.
std::string shot_file_name(std::string_view job_id, std::string_view stamp);
// A stamp not used before in this process: milliseconds since 1970 and a running number.
std::string next_shot_stamp();
// <base>/shots/<shot_file_name(job id, next_shot_stamp())>
std::filesystem::path shot_path(const std::filesystem::path& base, std::string_view job_id);

}  // namespace vantorel::collector
