// The last phase of the start: the window framework with its plugins, the managed states, the
// command dispatcher and the set-up hook, then the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/app.hpp"
#include "src/app/protocol.hpp"
#include "src/config/aggregate_config.hpp"
#include "src/user_preferences/user_preferences.hpp"

namespace zarn::app {

struct WindowStart {
  std::string identifier;
  ovx::host::PackageInfo package;
  std::string version;
  std::string effective_locale;
  // The program's arguments without its name, for the page's command-line matches.
  std::vector<std::string> arguments;
  config::AggregateConfig config;
  user_preferences::UserPreferences preferences;
  std::unique_ptr<protocol::IPCProtocolHandler> handler;
  std::function<void(const ovx::host::AppHandle& app)> after_setup;
  // Waits for the URL scheme's registration with the desktop, which may still be running; the
  // set-up calls it once the main window has asked for its page.
  std::function<void()> scheme_registered;
};

// Builds and runs the window; returns the exit code when the loop ends.
int run_window(WindowStart start);

// The web engine's run-time version ("2.44.1"), for telemetry.
std::string webview_version_text();

}  // namespace zarn::app
