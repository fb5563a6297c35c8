// A command's round trip through the real window: the embedded page invokes a command over the
// bridge, the GTK host hands it to the dispatcher, the answer travels back to the page. The page
// times the calls with performance.now(), which the engine rounds to whole milliseconds, so a
// single sub-millisecond call cannot be timed: the page times runs of five calls back to back and
// takes a fifth of each run as one sample (resolution 0.2 ms); p50 and p99 are over those samples,
// the mean over all calls.
//
// Rows: an unknown name (answered by the bridge itself: the host's share of the trip), an inline
// command (get_qesk_config, the whole state for the pages), a command whose body runs on the
// runtime's blocking pool (get_user_preferences, which reads the preferences file) and an awaiting
// task (read_download_status_file, a file read on the blocking pool under a time limit).
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/gtk/test_control.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/commands/settings_commands.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovx::host::Json;

constexpr std::string_view index_html =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>round trip</title></head><body>bench</body></html>";

constexpr int run_length = 5;

// Times `calls` invocations of one command after a short warm-up; answers {p50, p99, mean} in ms.
std::string timing_script(std::string_view command, const Json& args, int calls) {
  return fmt::format(R"(
    const invoke = window.__OVX_INTERNALS__.invoke;
    const once = async () => {{ try {{ await invoke({0}, {1}); }} catch (e) {{}} }};
    for (let i = 0; i < 50; i++) await once();
    const times = [];
    const begin = performance.now();
    for (let i = 0; i < {2} / {3}; i++) {{
      const start = performance.now();
      for (let j = 0; j < {3}; j++) await once();
      times.push((performance.now() - start) / {3});
    }}
    const mean = (performance.now() - begin) / {2};
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    return {{p50: at(0.5), p99: at(0.99), mean}};)",
                     Json(command).dump(), args.dump(), calls, run_length);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 1000;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--calls=")) calls = std::atoi(argv[i] + 8);
  }
  ovx::host::gtk::testing::prepare_engine_environment();
  const fs::path dir = fs::temp_directory_path() / fmt::format("ovx-command-bench-{}", ::getpid());
  fs::create_directories(dir / ".keldrane");
  std::ofstream(dir / ".keldrane" / "job_download_status.json") << R"({"files":12,"done":7})";

  ovx::runtime::Runtime runtime;
  auto dispatcher = std::make_shared<zarn::commands::Dispatcher>(runtime);
  ovx::host::AppConfig config;
  config.identifier = "com.example.command-bench";
  config.product_name = "command-bench";
  config.content_security_policy = "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost";
  config.assets = [](std::string_view path) -> std::optional<ovx::host::Asset> {
    if (path != "/index.html") return std::nullopt;
    return ovx::host::Asset{ovx::host::Bytes(index_html.begin(), index_html.end()), {}};
  };
  config.command_handler = dispatcher->handler();
  auto host = ovx::host::gtk::GtkHost::create(std::move(config));
  if (!host) {
    fmt::print(stderr, "no display: {}\n", ovx::host::display_text(host.error()));
    return 1;
  }
  dispatcher->attach(*host);
  zarn::config::AggregateConfig aggregate;
  aggregate.disk = zarn::config::ZARNConfig::make_default();
  aggregate.runtime.config_file_path = dir / "settings.json";
  aggregate.runtime.profile_name = "studio-a";
  (*host)->manage(std::make_shared<zarn::commands::ConfigState>(std::move(aggregate)));
  (*host)->manage(std::make_shared<zarn::commands::PreferencesState>(
      zarn::user_preferences::UserPreferences::open(dir / "user-preferences.json")));

  ovx::host::WindowOptions options;
  options.label = "main";
  options.url = "/";
  auto window = (*host)->create_window(std::move(options));
  if (!window) return 1;
  auto& main = static_cast<ovx::host::gtk::GtkWebWindow&>(**window);
  if (!ovx::host::gtk::testing::wait_for(main, "window.__OVX_INTERNALS__ !== undefined && document.readyState === 'complete'")) {
    fmt::print(stderr, "the page never loaded\n");
    return 1;
  }

  struct Row {
    const char* name;
    const char* command;
    Json args;
  };
  const Row rows[] = {
      {"bridge only (unknown name)", "no_such_command", Json::object()},
      {"inline: get_qesk_config", "get_qesk_config", {{"input", Json::object()}}},
      {"blocking task: get_user_preferences", "get_user_preferences", {{"input", Json::object()}}},
      {"task: read_download_status_file", "read_download_status_file",
       {{"input", {{"path", (dir / ".keldrane" / "job_download_status.json").string()}}}}},
  };
  fmt::print("command round trip in the real window, {} calls each, ms per call (runs of {})\n", calls, run_length);
  fmt::print("{:<38} {:>8} {:>8} {:>8}\n", "", "p50", "p99", "mean");
  int status = 0;
  for (const Row& row : rows) {
    auto result = ovx::host::gtk::testing::run_script(main, timing_script(row.command, row.args, calls), 300s);
    if (!result) {
      fmt::print(stderr, "{}: {}\n", row.name, result.error());
      status = 1;
      continue;
    }
    fmt::print("{:<38} {:>8.3f} {:>8.3f} {:>8.3f}\n", row.name, result->at("p50").as_double().value_or(0),
               result->at("p99").as_double().value_or(0), result->at("mean").as_double().value_or(0));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
