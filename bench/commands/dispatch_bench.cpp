// The dispatcher's own share of a command call, without a window: name lookup, argument reading,
// the body and the answer's JSON value, for an inline command (get_qesk_config, the whole state)
// and for a call refused at its arguments. Beside them, the floor of building and answering a
// responder that the host would pay for any handler.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "platform/host/headless.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/commands/settings_commands.hpp"

namespace {

using ovx::host::Json;

struct App {
  ovx::runtime::Runtime runtime{ovx::runtime::RuntimeOptions{1, 1}};
  std::shared_ptr<zarn::commands::Dispatcher> dispatcher = std::make_shared<zarn::commands::Dispatcher>(runtime);
  std::shared_ptr<ovx::host::HeadlessHost> host;
  App() {
    ovx::host::AppConfig config;
    config.identifier = "com.example.dispatch-bench";
    config.command_handler = dispatcher->handler();
    host = ovx::host::HeadlessHost::create(std::move(config));
    dispatcher->attach(host);
    zarn::config::AggregateConfig aggregate;
    aggregate.disk = zarn::config::ZARNConfig::make_default();
    aggregate.disk.profiles["studio-a"] = {"farm-1", "https://studio.example.test", "Studio A"};
    aggregate.runtime.config_file_path = "/nonexistent/settings.json";
    aggregate.runtime.profile_name = "studio-a";
    host->manage(std::make_shared<zarn::commands::ConfigState>(std::move(aggregate)));
  }
};

void call(benchmark::State& state, const char* command, const Json& args) {
  App app;
  size_t answered = 0;
  for (auto _ : state) {
    ovx::host::Invocation invocation{command, args, "main", "app://localhost"};
    ovx::host::Responder responder(command, [&answered](bool, Json value) {
      benchmark::DoNotOptimize(value);
      ++answered;
    });
    if (!app.dispatcher->dispatch_command(invocation, responder)) responder.reject("not found");
  }
  benchmark::DoNotOptimize(answered);
}

void BM_responder_floor(benchmark::State& state) {
  for (auto _ : state) {
    ovx::host::Invocation invocation{"get_qesk_config", Json{{"input", Json::object()}}, "main", "app://localhost"};
    ovx::host::Responder responder("get_qesk_config", [](bool, Json value) { benchmark::DoNotOptimize(value); });
    responder.resolve(nullptr);
  }
}
BENCHMARK(BM_responder_floor);

void BM_inline_get_qesk_config(benchmark::State& state) { call(state, "get_qesk_config", {{"input", Json::object()}}); }
BENCHMARK(BM_inline_get_qesk_config);

void BM_argument_error(benchmark::State& state) { call(state, "set_start_animation", {{"input", true}}); }
BENCHMARK(BM_argument_error);

}  // namespace
