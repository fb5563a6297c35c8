// The headless application the command tests call into: a headless host whose bridge delivers to
// the real dispatcher, the managed states over a settings directory of its own, a runtime for the
// task commands, recorded telemetry and captured log records.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>

#include "platform/base/log.hpp"
#include "platform/host/headless.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/commands/local_credentials.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/signin/attempts.hpp"
#include "src/telemetry/telemetry_events.hpp"

namespace zarn::commands::testing {

namespace fs = std::filesystem;

// The process id keeps test processes that run at once apart, and leftovers under the same path
// are deleted first. Asking twice for one name and base in the same process gives the same path
// and empties it, so names must differ while both are in use. Removing the directory afterwards is
// up to the caller.
inline fs::path fresh_directory(std::string_view name, const fs::path& base = fs::temp_directory_path()) {
  fs::path dir = base / fmt::format("zarn-commands-{}-{}", name, ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Members are built in declaration order, then the constructor body wires them together. The
// states are shared with the host, so a test can inspect or change the very objects the commands
// work on.
struct Harness {
  fs::path dir;
  std::shared_ptr<telemetry::RecordingTelemetry> telemetry = std::make_shared<telemetry::RecordingTelemetry>();
  std::shared_ptr<ovx::base::log::CaptureSink> log = std::make_shared<ovx::base::log::CaptureSink>();
  // Built from log, which therefore has to stay declared above it. Capturing starts before the
  // constructor body runs, so records made during setup are kept too.
  ovx::base::log::ScopedSink log_scope{log};
  std::shared_ptr<ConfigState> config;
  std::shared_ptr<PreferencesState> preferences;
  std::shared_ptr<KCMCredentials> local_credentials = std::make_shared<KCMCredentials>();
  std::shared_ptr<ActiveConsoleLogins> console_logins = std::make_shared<ActiveConsoleLogins>();
  std::shared_ptr<ovx::host::HeadlessHost> host;
  std::shared_ptr<ovx::host::HeadlessWindow> main;
  // Destroyed first: its tasks hold the application handle.
  std::unique_ptr<ovx::runtime::Runtime> runtime = std::make_unique<ovx::runtime::Runtime>(ovx::runtime::RuntimeOptions{2, 8});
  std::shared_ptr<Dispatcher> dispatcher;

  explicit Harness(std::string_view name, Services services = default_services(), std::string main_url = "/",
                   std::string version = "")
      : dir(fresh_directory(name)) {
    telemetry::install_telemetry(telemetry);
    config::AggregateConfig aggregate;
    aggregate.disk = config::ZARNConfig::make_default();
    // Only the path is set; the constructor itself writes no settings file there.
    aggregate.runtime.config_file_path = dir / "settings.json";
    aggregate.runtime.profile_name = "studio-a";
    config = std::make_shared<ConfigState>(std::move(aggregate));
    preferences = std::make_shared<PreferencesState>(user_preferences::UserPreferences::open(dir / "user-preferences.json"));

    // The dispatcher is given the runtime by reference, so the runtime has to exist first.
    dispatcher = std::make_shared<Dispatcher>(*runtime, std::move(services));
    ovx::host::AppConfig app;
    app.identifier = "com.example.commands-test";
    app.package.version = std::move(version);
    app.command_handler = dispatcher->handler();
    host = ovx::host::HeadlessHost::create(std::move(app));
    // The two need each other: the host takes the dispatcher's handler when it is created, and the
    // dispatcher can be attached only once the host exists.
    dispatcher->attach(host);
    host->manage<ConfigState>(config);
    host->manage<PreferencesState>(preferences);
    host->manage<KCMCredentials>(local_credentials);
    host->manage<ActiveConsoleLogins>(console_logins);
    ovx::host::WindowOptions options;
    options.label = "main";
    options.url = std::move(main_url);
    main = std::static_pointer_cast<ovx::host::HeadlessWindow>(*host->create_window(std::move(options)));
  }
  ~Harness() {
    // Reset by hand because the dispatcher, declared after the runtime, would otherwise be
    // destroyed before it. This way the runtime ends while the dispatcher, host and log still
    // exist.
    runtime.reset();
    telemetry::install_telemetry(nullptr);
    // The error_code form keeps a failed cleanup from throwing out of the destructor, which would
    // end the process.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Waits up to 20 seconds. With no answer the test is marked failed, but a refused Answer is
  // returned so that the caller can still read ok and value.
  ovx::host::Answer call(std::string command, Json args = Json::object()) {
    auto answer = host->call(*main, std::move(command), std::move(args), std::chrono::seconds(20));
    EXPECT_TRUE(answer.has_value()) << "no answer";
    return answer.value_or(ovx::host::Answer{false, "no answer"});
  }
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Makes the parent directories first, so a test can write straight into a nested path; existing
// content is replaced.
inline void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A harness whose home directory is its own; exits are counted, not made. `adjust` may change the
// services before the harness takes them.
struct ProfileHarness {
  explicit ProfileHarness(std::string_view name, std::string main_url = "/",
                          std::function<void(Services&)> adjust = nullptr)
      : home(fresh_directory(std::string(name) + "-home")),
        env{{"HOME", home.string()}, {"APPIMAGE", "/opt/Monitor.AppImage"}},
        h(name, services(adjust), std::move(main_url)) {}
  ~ProfileHarness() { fs::remove_all(home); }
  Services services(const std::function<void(Services&)>& adjust = nullptr) {
    Services s = default_services();
    s.environment = &env;
    s.exit_app = [this](const ovx::host::AppHandle&, int code) { exits.push_back(code); };
    // Runs last, so it can override the environment and exit_app set above.
    if (adjust) adjust(s);
    return s;
  }
  fs::path shared() const { return home / ".ovx" / "config"; }
  fs::path client() const { return home / ".keldrane" / "config"; }

  // The order of these members matters: env is built from home, and h is built from services(),
  // which hands out a pointer to env and a callback that fills exits. With h last, all three exist
  // before it and outlive it.
  fs::path home;
  ovx::base::FixedEnvironment env;
  std::vector<int> exits;
  Harness h;
};

// The whole file as it is on disk; empty when it cannot be read.
inline std::string read_text(const fs::path& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file, so a caller can
  // poll for content that has yet to appear.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zarn::commands::testing
