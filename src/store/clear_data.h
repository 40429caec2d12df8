// Clearing the workbench data: the store files and, unless kept, the login token file.
#pragma once

#include <optional>
#include <string>

namespace vantorel::store {

// Deletes projects.json, history.jsonl and facts.jsonl from the data folder and, when keep_auth is
// false, auth.json from the product folder. Missing files are fine; the first file that exists
// but cannot be deleted gives the system's error text (the others are still deleted).
std::optional<std::string> clear_store_data(bool keep_auth);

}  // namespace vantorel::store
