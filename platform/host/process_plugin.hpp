// Plugins the host serves itself. The process plugin: "plugin:process|exit" ({code}: an integer, default 0) ends the run with the
// code; "plugin:process|restart" executes the program anew. The authority has judged the call
// before it gets here.
#pragma once

#include <memory>

#include "platform/host/app.hpp"

namespace ovx::host {

// Serves the plugin's operations and hands every other command to `next`.
CommandHandler with_process_plugin(std::weak_ptr<App> app, CommandHandler next);

// The path plugin: "plugin:path|resolve_directory" ({directory: "AppData", "AppConfig",
// "AppCache", "AppLog" or "Resource"}) answers the directory's absolute path as text.
CommandHandler with_path_plugin(std::weak_ptr<App> app, CommandHandler next);

// The app plugin: "plugin:app|version" and "plugin:app|name" answer the package's version and
// name, "plugin:app|identifier" the application identifier, each as text.
CommandHandler with_app_plugin(std::weak_ptr<App> app, CommandHandler next);

}  // namespace ovx::host
