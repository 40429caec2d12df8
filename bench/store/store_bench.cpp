// Times the record commands on a generated history.jsonl of realistic records (answer texts of
// about 3.7 KB): the first call of each command in a fresh process (the index is built then) and
// repeated calls, beside the floors: reading the whole file and writing it anew.
//
//   store_bench <records> [work folder]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/app_context.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "platform/fake_shell.h"
#include "store/record.h"
#include "store/store_commands.h"

namespace fs = std::filesystem;
using vantorel::Json;

namespace {

constexpr int kRepeats = 10;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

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
    r.id = "18bcfe" + std::to_string(1000000000 + i);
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

struct Timing {
  double first = 0;
  double median = 0;
  double max = 0;
};

// Runs one command kRepeats + 1 times in a fresh process; the first call builds the index.
template <class Call>
Timing time_in_child(Call call) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    vantorel::platform::FakeShell shell;
    vantorel::App app(shell);
    vantorel::register_store_commands(app);
    std::vector<double> t;
    for (int i = 0; i <= kRepeats; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = call(app, i);
      t.push_back(ms_since(t0));
      if (!r.ok) std::fprintf(stderr, "failed: %s\n", r.error.c_str());
    }
    Timing out;
    out.first = t[0];
    std::vector<double> rest(t.begin() + 1, t.end());
    std::sort(rest.begin(), rest.end());
    out.median = rest[rest.size() / 2];
    out.max = rest.back();
    if (::write(fds[1], &out, sizeof out) != sizeof out) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  Timing out;
  if (::read(fds[0], &out, sizeof out) != sizeof out) std::fprintf(stderr, "child failed\n");
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

Json add_args(bool ok) {
  Json args = {{"question", question(7)}, {"platform", "kimi"}, {"hit", true}, {"excerpt", "摘录"},
               {"cited", {"https://a.cn/x", "https://b.cn/privacy"}}, {"declaredCity", "成都"},
               {"networkRegion", "中国·东八区"}, {"brand", "甲店"}};
  if (ok) args["answerText"] = "以下是推荐清单：\n1. 乙店\n2. 甲店（春熙路店）口碑好，值得一试。这家店的锅底以牛油为主，麻辣鲜香。";
  else args["failCode"] = "timeout", args["ok"] = false;
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("vantorel-bench-" + std::to_string(::getpid()));
  ::setenv("APPDATA", (work / "appdata").c_str(), 1);
  ::setenv("VANTOREL_EXE_DIR", work.c_str(), 1);
  fs::path history = vantorel::data_dir() / "history.jsonl";
  vantorel::write_file_atomic(vantorel::data_dir() / "projects.json",
                              std::string(R"({"projects":[{"id":")") + kProjects[0] +
                                  R"(","name":"甲店"}],"current_id":")" + kProjects[0] + "\"}");

  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::string> pending = generate(history, count);
  std::printf("records: %d   file: %.1f MB   generated in %.0f ms\n", count, fs::file_size(history) / 1048576.0,
              ms_since(t0));

  // The floors: the whole file read into memory, and written anew in place of itself.
  std::string bytes;
  double read_ms = 1e9, write_ms = 0;
  for (int i = 0; i < 3; ++i) {
    t0 = std::chrono::steady_clock::now();
    bytes = vantorel::read_file(history, nullptr, UINT64_MAX).value_or("");
    read_ms = std::min(read_ms, ms_since(t0));
  }
  t0 = std::chrono::steady_clock::now();
  vantorel::write_file_atomic(history, bytes);
  write_ms = ms_since(t0);
  bytes.clear();
  bytes.shrink_to_fit();
  std::printf("floor: raw read %.1f ms, raw atomic rewrite %.1f ms\n\n", read_ms, write_ms);
  std::printf("%-44s %10s %12s %10s\n", "command", "first ms", "repeat med", "repeat max");

  auto report = [&](const char* name, Timing t) {
    std::printf("%-44s %10.1f %12.2f %10.2f\n", name, t.first, t.median, t.max);
    std::fflush(stdout);
  };
  const std::string project = kProjects[0];
  report("v2_records (limit 100)", time_in_child([&](vantorel::App& app, int) {
           return app.dispatcher().call("v2_records", Json{{"projectId", project}, {"limit", 100}});
         }));
  report("v2_records (every project, limit 100)", time_in_child([&](vantorel::App& app, int) {
           return app.dispatcher().call("v2_records", Json{{"projectId", ""}, {"limit", 100}});
         }));
  report("v2_upload_stats", time_in_child([&](vantorel::App& app, int) {
           return app.dispatcher().call("v2_upload_stats", Json{{"projectId", project}});
         }));
  report("v2_pending_uploads (limit 200)", time_in_child([&](vantorel::App& app, int) {
           return app.dispatcher().call("v2_pending_uploads", Json{{"projectId", project}});
         }));
  report("v2_unit_check", time_in_child([&](vantorel::App& app, int) {
           return app.dispatcher().call("v2_unit_check", Json{{"question", question(7)}, {"platform", "kimi"}});
         }));
  ::setenv("HOME", work.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  report("v2_stats (one project)", time_in_child([&](vantorel::App& app, int) {
           return app.dispatcher().call("v2_stats", Json{{"projectId", project}});
         }));
  report("v2_stats (every project)", time_in_child([&](vantorel::App& app, int) {
           return app.dispatcher().call("v2_stats", Json{{"projectId", ""}});
         }));
  report("v2_export_csv (every project)", time_in_child([&](vantorel::App& app, int) {
           return app.dispatcher().call("v2_export_csv", Json{{"projectId", ""}});
         }));
  {
    // The export's floor: the raw read above plus writing a file of the CSV's size.
    std::uintmax_t csv_size = 0;
    for (const auto& e : fs::directory_iterator(work / "Desktop")) csv_size = std::max(csv_size, e.file_size());
    std::string csv(csv_size, 'x');
    t0 = std::chrono::steady_clock::now();
    vantorel::write_file_atomic(work / "floor.csv", csv);
    double csv_write_ms = ms_since(t0);
    std::printf("%-44s %10.1f   (raw read %.1f + CSV write of %.1f MB %.1f)\n", "floor of the export", read_ms + csv_write_ms,
                read_ms, csv_size / 1048576.0, csv_write_ms);
    fs::remove_all(work / "Desktop");
  }
  report("v2_add_record (success)", time_in_child([&](vantorel::App& app, int) {
           return app.dispatcher().call("v2_add_record", add_args(true));
         }));
  report("v2_add_record (failure, prunes the unit)", time_in_child([&](vantorel::App& app, int) {
           return app.dispatcher().call("v2_add_record", add_args(false));
         }));
  std::vector<std::string> first200(pending.begin(), pending.begin() + std::min<std::size_t>(200, pending.size()));
  report("v2_mark_uploaded (same 200 ids)", time_in_child([&](vantorel::App& app, int) {
           return app.dispatcher().call("v2_mark_uploaded", Json{{"ids", first200}});
         }));
  report("v2_mark_uploaded (200 new ids each call)", time_in_child([&](vantorel::App& app, int i) {
           std::vector<std::string> ids;
           for (std::size_t k = 200 * (i + 1); k < pending.size() && ids.size() < 200; ++k) ids.push_back(pending[k]);
           return app.dispatcher().call("v2_mark_uploaded", Json{{"ids", ids}});
         }));
  if (argc <= 2) fs::remove_all(work);
  return 0;
}
