// Runs the setup step as start-up does and waits until every one of its steps is over.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/setup.h"

namespace vantorel::testing {

// The error of the window step, else the error the later steps reported (nothing when all went
// well).
inline std::optional<std::string> run_setup(App& app, const std::vector<std::string>& argv) {
  auto over = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = over->get_future();
  if (auto error = setup_app(app, argv, [over](std::optional<std::string> e) { over->set_value(std::move(e)); }))
    return error;
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "setup did not finish";
  return result.get();
}

}  // namespace vantorel::testing
