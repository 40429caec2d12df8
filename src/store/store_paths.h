// The store's three files in the data folder.
#pragma once

#include <filesystem>

namespace vantorel::store {

std::filesystem::path projects_path();
std::filesystem::path history_path();
std::filesystem::path facts_path();

}  // namespace vantorel::store
