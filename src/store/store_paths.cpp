/*
 * Names the store's files; each call asks data_dir() again, so no path is cached here.
 */
#include "store_paths.h"

#include "core/paths.h"

namespace vantorel::store {

std::filesystem::path projects_path() { return data_dir() / "projects.json"; }
std::filesystem::path history_path() { return data_dir() / "history.jsonl"; }
std::filesystem::path facts_path() { return data_dir() / "facts.jsonl"; }

}  // namespace vantorel::store
