// The window layer: everything that needs the GUI toolkit and the web engine. The product keeps
// it in a module beside the executable, loaded only at the window step, so a start that ends on
// the command line (get-credentials runs before every cloud-CLI call) maps none of the toolkit's
// libraries. The module binds to the executable's own copies of the shared state (runtime,
// telemetry, log, environment), which the executable exports for it.
#pragma once

#include <string>

#include "src/app/window_start.hpp"

namespace zarn::app {

struct WindowLayer {
  // Builds and runs the window; returns the exit code when the loop ends.
  int (*run_window)(WindowStart start);
  // The web engine's run-time version ("2.44.1").
  std::string (*webview_version)();
};

// The layer linked into this executable (test builds that drive the window directly).
extern const WindowLayer linked_window_layer;

// The module's file name, looked up in the executable's own directory.
inline constexpr std::string_view window_module_name = "keldrane-deriz-oreviro-window.so";

// Loads the module on first use; a module that cannot be loaded is a framework start failure.
const WindowLayer& load_window_layer();

// The web engine's version the window layer was built against, for telemetry before the module
// is loaded (the command-line paths never load it).
std::string_view webview_build_version();

}  // namespace zarn::app
