// The data-folder device id kept in device_id.txt: 16 upper-case hex digits of an FNV-1a 64 hash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

std::uint64_t fnv1a64(std::string_view bytes);
std::string hex16_upper(std::uint64_t value);
// The machine's name and the user's name (COMPUTERNAME / USERNAME when set, as on Windows;
// else the host name and the log-in name). Empty when neither is known or valid UTF-8.
std::string computer_name();
std::string user_name();

// Reads device_id.txt in the data folder, creating or rewriting it when needed. Never fails.
std::string device_id();

}  // namespace vantorel
