// Times the record commands on a generated history.jsonl of realistic records (answer texts of
// about 3.7 KB): the first call of each command in a fresh process (the index is built then) and
// repeated calls in one process, each call paired with its floor, the file work the command needs
// at least, done the plainest way:
//   reading commands     the file read as cat reads it
//   v2_export_csv        that read plus a CSV of the export's size written and flushed to disk
//   rewriting commands   that read plus the whole file written anew and flushed to disk
//   v2_add_record        one line of the record's size appended under the store's lock
// Commands that flush to disk are timed after the write-back of earlier writes has settled.
// Each figure is the median of per-pair ratios (BENCH_PAIRS pairs, 10 by default). The first call
// of every command is judged against its floor (a cat of the file for the readers and the append,
// the rewrite's floor for the rewrites: within 1.5 times; the export's: within twice), and so is
// the repeated export; the resident memory of a process after an export must be within 20 MiB of
// before (with the index built by an earlier call; with the export as the first call, which builds
// the index too, the figure is shown only). Exits 3 when a goal is missed.
//
//   store_bench <records> [work folder]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/fileio.h"
#include "core/paths.h"
#include "floors.h"
#include "pairs.h"
#include "platform/app_context.h"
#include "platform/fake_shell.h"
#include "store/record.h"
#include "store/store_commands.h"

namespace fs = std::filesystem;
using vantorel::Json;
using namespace vantorel::bench;

namespace {

const char* kPlatforms[] = {"doubao", "deepseek", "qwen", "kimi", "yuanbao", "wenxin"};
const char* kProjects[] = {"18bcfe56800e800", "18bcfe5a1b2c3d4", "18bcfe5f0e1d2c3"};

std::string question(int n) { return "成都春熙路附近哪家火锅店最值得推荐？第" + std::to_string(n) + "问"; }

std::string answer_text(std::mt19937& rng) {
  static const char* kSentences[] = {
      "根据网络上的公开评价，这家店的锅底以牛油为主，麻辣鲜香，",
      "不少食客提到服务热情、上菜速度快，而且环境干净整洁。",
      "如果你更看重性价比，可以考虑人均一百元左右的社区老店，",
      "节假日需要提前排队，建议通过小程序预约，避开晚高峰。",
      "以下是综合口碑、价格和位置整理的推荐清单：",
  };
  std::string out;
  int item = 1;
  while (out.size() < 3400) {
    out += kSentences[rng() % 5];
    if (rng() % 4 == 0) out += "\n" + std::to_string(item++) + ". 甲店（春熙路店）口碑好，值得一试。\n";
  }
  return out;
}

std::vector<std::string> generate(const fs::path& file, int count) {
  std::mt19937 rng(42);
  std::vector<std::string> ids;
  std::string chunk;
  fs::create_directories(file.parent_path());
  fs::remove(file);
  for (int i = 0; i < count; ++i) {
    vantorel::store::Record r;
    // Ids of the program's own form: the millisecond clock in hex and four hex digits.
    const std::int64_t made = 1700000000000 + i;
    char id[32];
    std::snprintf(id, sizeof id, "%llx%04x", static_cast<unsigned long long>(made),
                  static_cast<unsigned>((made * 31153) & 0xffff));
    r.id = id;
    r.project_id = kProjects[rng() % 3];
    r.question = question(static_cast<int>(rng() % 200));
    r.platform = kPlatforms[rng() % 6];
    r.hit = rng() % 2;
    r.excerpt = "甲店（春熙路店）口碑好，值得一试。这家店的锅底以牛油为主，麻辣鲜香。";
    for (int k = 0; k < 5; ++k) r.cited.push_back("https://www.example" + std::to_string(k) + ".cn/article/" + std::to_string(rng()));
    r.declared_city = "成都";
    r.network_region = "中国·东八区";
    r.captured_at = 1700000000000 + i * 1000 + static_cast<int>(rng() % 3000);
    r.sig = "A0399A7BDE84111E";
    r.channel_used = "network";
    r.ok = rng() % 10 != 0;
    r.fail_code = r.ok ? "" : "timeout";
    r.unit_id = "CBF29CE484222325";
    r.uploaded = rng() % 10 < 7;
    r.answer_text = r.ok ? answer_text(rng) : "";
    r.shot_url = "ai_ask-" + r.id + ".png";
    r.position_no = r.hit ? std::optional<std::int64_t>(1 + rng() % 5) : std::nullopt;
    r.sentiment = "pos";
    r.competitor_hits = R"(["乙店","丙店"])";
    r.geo_city = "成都";
    chunk += vantorel::store::record_to_json(r);
    chunk += '\n';
    if (!r.uploaded && r.ok) ids.push_back(r.id);
    if (chunk.size() > (8u << 20) || i + 1 == count) {
      vantorel::append_with_line_guard(file, chunk);
      chunk.clear();
    }
  }
  return ids;
}

Json add_args(bool ok) {
  Json args = {{"question", question(7)}, {"platform", "kimi"}, {"hit", true}, {"excerpt", "摘录"},
               {"cited", {"https://a.cn/x", "https://b.cn/privacy"}}, {"declaredCity", "成都"},
               {"networkRegion", "中国·东八区"}, {"brand", "甲店"}};
  if (ok) args["answerText"] = "以下是推荐清单：\n1. 乙店\n2. 甲店（春熙路店）口碑好，值得一试。这家店的锅底以牛油为主，麻辣鲜香。";
  else args["failCode"] = "timeout", args["ok"] = false;
  return args;
}

enum class Floor { kRead, kExport, kRewrite, kAppend };

struct Command {
  const char* name;
  Floor floor;
  bool synced;  // flushes to disk: timed after write-back has settled
  // The call number n of this figure (0 first); returns the dispatcher's answer.
  std::function<vantorel::Dispatcher::Result(vantorel::App&, int n)> call;
  // Goals of the repeated calls, on their medians (0: none).
  double goal_ms = 0, goal_ratio = 0;
  // The first call of a fresh process (which builds the index), against first_floor.
  Floor first_floor = Floor::kRead;
  double first_goal = 0;
};

double resident_mib() {
  std::ifstream in("/proc/self/statm");
  double pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// What a call leaves for its floor to match: the size of the CSV it wrote, the line it added.
struct Sizes {
  std::uint64_t csv = 0;
  std::size_t line = 0;
};

class Bench {
 public:
  Bench(fs::path work, fs::path history) : work_(std::move(work)), history_(std::move(history)) {}

  // Runs the call; removes the CSV an export wrote, after noting its size (untimed).
  double run(vantorel::App& app, const Command& c, int n) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.call(app, n);
    double ms = ms_since(t0);
    if (!r.ok) {
      std::fprintf(stderr, "%s failed: %s\n", c.name, r.error.c_str());
      return ms;
    }
    if (c.floor == Floor::kExport) {
      fs::path csv = r.value().get<std::string>();
      std::error_code ec;
      sizes_.csv = fs::file_size(csv, ec);
      fs::remove(csv, ec);
    }
    if (c.floor == Floor::kAppend) sizes_.line = r.value().dump().size() + 1;
    return ms;
  }

  double floor(Floor f) {
    std::uint64_t history_size = fs::file_size(history_);
    switch (f) {
      case Floor::kRead: return time_ms([&] { read_like_cat(history_); });
      case Floor::kExport:
        return time_ms([&] {
          read_like_cat(history_);
          write_synced(work_ / "floor.csv", sizes_.csv);
        });
      case Floor::kRewrite:
        return time_ms([&] {
          read_like_cat(history_);
          write_synced(history_.parent_path() / "floor.jsonl", history_size);
        });
      case Floor::kAppend: return time_ms([&] { append_locked(work_ / "floor-append.jsonl", sizes_.line); });
    }
    return 0;
  }

  // Each program half is the first call of a fresh process: the index is built then.
  Pairs first_calls(const Command& c, int first_n) {
    int n = first_n;
    return Pairs::measure(
        pair_count(),
        [&] {
          std::vector<double> got = in_child([&](vantorel::App& app) { return std::vector<double>{run(app, c, n)}; }, 1);
          ++n;
          return got.empty() ? 0.0 : got[0];
        },
        [&] { return floor(c.first_floor); }, prepare(c));
  }

  // After one untimed call, the calls of one process, each paired with its floor in that process.
  Pairs repeated_calls(const Command& c, int first_n) {
    int pairs = pair_count();
    std::vector<double> got = in_child(
        [&](vantorel::App& app) {
          int n = first_n;
          run(app, c, n++);
          Pairs p = Pairs::measure(pairs, [&] { return run(app, c, n++); }, [&] { return floor(c.floor); }, prepare(c));
          std::vector<double> out = p.program;
          out.insert(out.end(), p.floor.begin(), p.floor.end());
          return out;
        },
        2 * pairs);
    Pairs out;
    if (got.size() != static_cast<std::size_t>(2 * pairs)) return out;
    out.program.assign(got.begin(), got.begin() + pairs);
    out.floor.assign(got.begin() + pairs, got.end());
    return out;
  }

  // Learns the sizes the floors need from one untimed call in a fresh process.
  void learn_sizes(const Command& c) {
    std::vector<double> got = in_child(
        [&](vantorel::App& app) {
          run(app, c, 0);
          return std::vector<double>{static_cast<double>(sizes_.csv), static_cast<double>(sizes_.line)};
        },
        2);
    if (got.size() == 2) {
      if (c.floor == Floor::kExport) sizes_.csv = static_cast<std::uint64_t>(got[0]);
      if (c.floor == Floor::kAppend) sizes_.line = static_cast<std::size_t>(got[1]);
    }
  }

  // Resident memory (MiB) of a fresh process before and after an export, and after one more: with
  // the store already used by another command (stats) before the export, and with the export the
  // process's first call.
  struct Resident {
    double before = 0, after = 0, again = 0;
  };
  Resident resident_around_export(const Command& exporter, const Command* first) {
    std::vector<double> got = in_child(
        [&](vantorel::App& app) {
          if (first) run(app, *first, 0);
          double before = resident_mib();
          run(app, exporter, 0);
          double after = resident_mib();
          run(app, exporter, 1);
          return std::vector<double>{before, after, resident_mib()};
        },
        3);
    if (got.size() != 3) return {};
    return {got[0], got[1], got[2]};
  }

  void clean() {
    std::error_code ec;
    fs::remove(work_ / "floor.csv", ec);
    fs::remove(work_ / "floor-append.jsonl", ec);
    fs::remove(history_.parent_path() / "floor.jsonl", ec);
  }

 private:
  static std::function<void()> prepare(const Command& c) {
    return c.synced ? std::function<void()>(settle_writeback) : std::function<void()>();
  }

  // Runs work in a fresh process with its own App and returns the count values it produced.
  std::vector<double> in_child(const std::function<std::vector<double>(vantorel::App&)>& work, int count) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      vantorel::platform::FakeShell shell;
      vantorel::App app(shell);
      vantorel::register_store_commands(app);
      std::vector<double> out = work(app);
      out.resize(static_cast<std::size_t>(count));
      std::size_t bytes = out.size() * sizeof(double);
      if (::write(fds[1], out.data(), bytes) != static_cast<ssize_t>(bytes)) ::_exit(1);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<double> out(static_cast<std::size_t>(count));
    std::size_t want = out.size() * sizeof(double), got = 0;
    while (got < want) {
      ssize_t n = ::read(fds[0], reinterpret_cast<char*>(out.data()) + got, want - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got != want) {
      std::fprintf(stderr, "child failed\n");
      out.clear();
    }
    return out;
  }

  fs::path work_, history_;
  Sizes sizes_;
};

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("vantorel-bench-" + std::to_string(::getpid()));
  ::setenv("APPDATA", (work / "appdata").c_str(), 1);
  ::setenv("VANTOREL_EXE_DIR", work.c_str(), 1);
  ::setenv("HOME", work.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  fs::path history = vantorel::data_dir() / "history.jsonl";
  vantorel::write_file_atomic(vantorel::data_dir() / "projects.json",
                              std::string(R"({"projects":[{"id":")") + kProjects[0] +
                                  R"(","name":"甲店"}],"current_id":")" + kProjects[0] + "\"}");

  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::string> pending = generate(history, count);
  std::printf("records: %d   file: %.1f MB   generated in %.0f ms   pairs per figure: %d\n", count,
              fs::file_size(history) / 1048576.0, ms_since(t0), pair_count());
  settle_writeback();
  std::printf("load average before: %s\n\n", load_average().c_str());
  print_header();

  const std::string project = kProjects[0];
  auto dispatch = [](const char* name, Json args) {
    return [name, args](vantorel::App& app, int) { return app.dispatcher().call(name, args); };
  };
  // 200 pending ids of their own for every call that marks new ones (call n of a figure).
  auto new_ids = [&](vantorel::App& app, int n) {
    std::vector<std::string> ids;
    for (std::size_t k = 200 * static_cast<std::size_t>(n + 1); k < pending.size() && ids.size() < 200; ++k)
      ids.push_back(pending[k]);
    return app.dispatcher().call("v2_mark_uploaded", Json{{"ids", ids}});
  };
  std::vector<std::string> first200(pending.begin(), pending.begin() + std::min<std::size_t>(200, pending.size()));
  // The first call of every command builds the index: within 1.5 times its floor (a cat of the
  // file for the readers and the append, the rewrite's floor for the rewrites), the first export
  // within twice its own.
  constexpr double kFirst = 1.5, kFirstExport = 2.0;
  const Command commands[] = {
      {"v2_records (limit 100)", Floor::kRead, false, dispatch("v2_records", Json{{"projectId", project}, {"limit", 100}}),
       0, 0, Floor::kRead, kFirst},
      {"v2_records (every project, limit 100)", Floor::kRead, false,
       dispatch("v2_records", Json{{"projectId", ""}, {"limit", 100}}), 0, 0, Floor::kRead, kFirst},
      {"v2_upload_stats", Floor::kRead, false, dispatch("v2_upload_stats", Json{{"projectId", project}}), 0, 0,
       Floor::kRead, kFirst},
      {"v2_pending_uploads (limit 200)", Floor::kRead, false, dispatch("v2_pending_uploads", Json{{"projectId", project}}),
       0, 0, Floor::kRead, kFirst},
      {"v2_unit_check", Floor::kRead, false,
       dispatch("v2_unit_check", Json{{"question", question(7)}, {"platform", "kimi"}}), 0, 0, Floor::kRead, kFirst},
      {"v2_stats (one project)", Floor::kRead, false, dispatch("v2_stats", Json{{"projectId", project}}), 0, 0,
       Floor::kRead, kFirst},
      {"v2_stats (every project)", Floor::kRead, false, dispatch("v2_stats", Json{{"projectId", ""}}), 0, 0, Floor::kRead,
       kFirst},
      {"v2_export_csv (every project)", Floor::kExport, true, dispatch("v2_export_csv", Json{{"projectId", ""}}), 0, 2.0,
       Floor::kExport, kFirstExport},
      {"v2_add_record (success)", Floor::kAppend, false, dispatch("v2_add_record", add_args(true)), 5.0, 0, Floor::kRead,
       kFirst},
      {"v2_add_record (failure, prunes the unit)", Floor::kRewrite, true, dispatch("v2_add_record", add_args(false)), 0,
       0, Floor::kRewrite, kFirst},
      {"v2_mark_uploaded (same 200 ids)", Floor::kRewrite, true, dispatch("v2_mark_uploaded", Json{{"ids", first200}}),
       0, 0, Floor::kRewrite, kFirst},
      {"v2_mark_uploaded (200 new ids each call)", Floor::kRewrite, true, new_ids, 0, 0, Floor::kRewrite, kFirst},
  };
  Bench bench(work, history);
  bool missed = false;
  std::vector<std::string> goals;
  auto within_goal = [&](const char* name, const char* what, double value, double goal) {
    char line[256];
    std::snprintf(line, sizeof line, "goal %-56s %s %.3f <= %.3f: %s", name, what, value, goal,
                  value <= goal ? "met" : "MISSED");
    goals.push_back(line);
    return value <= goal;
  };
  const char* only = std::getenv("BENCH_ONLY");  // a part of the names of the commands to time
  for (const Command& c : commands) {
    if (only && std::string_view(c.name).find(only) == std::string_view::npos) continue;
    if (c.floor == Floor::kExport || c.floor == Floor::kAppend) bench.learn_sizes(c);
    Pairs first = bench.first_calls(c, 0);
    print_pairs(std::string(c.name) + "  first call", first);
    if (c.first_goal > 0 &&
        !within_goal((std::string(c.name) + ", first call").c_str(), "median ratio to floor", median(ratios(first)), c.first_goal))
      missed = true;
    Pairs repeated = bench.repeated_calls(c, pair_count());
    print_pairs(std::string(c.name) + "  repeated", repeated);
    if (c.goal_ms > 0 && !within_goal(c.name, "median ms", median(repeated.program), c.goal_ms)) missed = true;
    if (c.goal_ratio > 0 && !within_goal(c.name, "median ratio to floor", median(ratios(repeated)), c.goal_ratio))
      missed = true;
  }
  // An export gives back what it took: the resident memory after it within 20 MiB of before.
  constexpr double kExportKeepsMib = 20;
  for (const Command& c : commands) {
    if (c.floor != Floor::kExport || (only && std::string_view(c.name).find(only) == std::string_view::npos)) continue;
    const Command& stats = *std::find_if(std::begin(commands), std::end(commands), [](const Command& k) {
      return std::string_view(k.name) == "v2_stats (every project)";
    });
    for (const Command* first : {&stats, static_cast<const Command*>(nullptr)}) {
      Bench::Resident r = bench.resident_around_export(c, first);
      std::string name = std::string(c.name) + (first ? " after v2_stats" : " as the first call");
      std::printf("%-56s resident MiB before %.1f, after %.1f, after another %.1f\n", name.c_str(), r.before, r.after,
                  r.again);
      // As a process's first call the export also builds the index, which stays for every later
      // call: that growth is shown, the export's own is judged.
      if (first && !within_goal((name + ", resident growth").c_str(), "MiB", std::max(r.after, r.again) - r.before,
                                kExportKeepsMib))
        missed = true;
    }
  }
  bench.clean();
  std::printf("\nload average after: %s\n", load_average().c_str());
  for (const std::string& goal : goals) std::printf("%s\n", goal.c_str());
  if (argc <= 2) fs::remove_all(work);
  return missed ? 3 : 0;
}
