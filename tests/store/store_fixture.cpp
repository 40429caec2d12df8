/*
 * Caps the size of files this process writes, then restores the earlier limit and signal handling,
 * and builds history lines for tests.
 */
#include "store_fixture.h"

#include <sys/resource.h>

#include <csignal>

#include "store/record.h"

namespace vantorel::store::testing {

FileSizeLimit::FileSizeLimit(unsigned long limit) {
  struct rlimit rl {};
  ::getrlimit(RLIMIT_FSIZE, &rl);
  old_cur_ = rl.rlim_cur;
  old_max_ = rl.rlim_max;
  // By default SIGXFSZ ends the process; ignored, it lets the oversized write return an error.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  // The hard limit stays, so the destructor may raise the soft one again.
  rl.rlim_cur = limit;
  ::setrlimit(RLIMIT_FSIZE, &rl);
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit rl {};
  rl.rlim_cur = old_cur_;
  rl.rlim_max = old_max_;
  ::setrlimit(RLIMIT_FSIZE, &rl);
  std::signal(SIGXFSZ, old_handler_);
}

std::string record_line(const std::string& id, const std::string& project, std::int64_t captured_at, bool ok,
                        bool uploaded, const std::string& question, const std::string& platform) {
  Record r;
  r.id = id;
  r.project_id = project;
  r.question = question;
  r.platform = platform;
  r.captured_at = captured_at;
  r.ok = ok;
  r.uploaded = uploaded;
  return record_to_json(r);
}

}  // namespace vantorel::store::testing
