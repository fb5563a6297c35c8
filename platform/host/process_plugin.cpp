/*
 * Builds three command handlers that form a chain: each serves its own plugin's commands and
 * passes the rest to the next handler, or returns false when there is none. Returning true means
 * the command was answered, by a rejection as well as by a result. The handlers hold the
 * application weakly and lock it for each call, so they don't keep it alive.
 */
#include "platform/host/process_plugin.hpp"

namespace ovx::host {

CommandHandler with_process_plugin(std::weak_ptr<App> app, CommandHandler next) {
  return [app = std::move(app), next = std::move(next)](Invocation& call, Responder& responder) {
    const bool exit = call.command == "plugin:process|exit";
    if (!exit && call.command != "plugin:process|restart") return next ? next(call, responder) : false;
    auto held = app.lock();
    if (!held) {
      responder.reject(failed_text(call.command));
      return true;
    }
    if (exit) {
      const Json* args = call.json();
      const Json* code = args ? args->find("code") : nullptr;
      // The code is checked before anything is answered, so a bad one leaves the program running.
      // A missing code passes and exits with 0.
      if (code && !code->as_integer<int>()) {
        responder.reject("invalid args `code` for command `exit`: expected an integer");
        return true;
      }
      // The answer goes out first because the next call ends the run.
      responder.resolve(nullptr);
      held->exit(code ? *code->as_integer<int>() : 0);
    } else {
      responder.resolve(nullptr);
      held->restart();
    }
    return true;
  };
}

CommandHandler with_path_plugin(std::weak_ptr<App> app, CommandHandler next) {
  return [app = std::move(app), next = std::move(next)](Invocation& call, Responder& responder) {
    if (call.command != "plugin:path|resolve_directory") return next ? next(call, responder) : false;
    auto held = app.lock();
    const Json* args = call.json();
    const Json* directory = args ? args->find("directory") : nullptr;
    if (!held || !directory || !directory->is_string()) {
      responder.reject("invalid args `directory` for command `resolve_directory`: expected a text");
      return true;
    }
    const PathResolver& paths = held->paths();
    const std::string name = *directory->string_if();
    // Starts as the error and is overwritten by the one name that matches, so "Desktop" ends as
    // "unknown directory Desktop". A resolver's own error replaces this text in the same way.
    std::expected<std::filesystem::path, std::string> path = std::unexpected("unknown directory " + name);
    if (name == "AppData") path = paths.app_data_dir();
    if (name == "AppConfig") path = paths.app_config_dir();
    if (name == "AppCache") path = paths.app_cache_dir();
    if (name == "AppLog") path = paths.app_log_dir();
    if (name == "Resource") path = paths.resource_dir();
    if (path) {
      responder.resolve(path->string());
    } else {
      responder.reject(path.error());
    }
    return true;
  };
}

CommandHandler with_app_plugin(std::weak_ptr<App> app, CommandHandler next) {
  return [app = std::move(app), next = std::move(next)](Invocation& call, Responder& responder) {
    constexpr std::string_view prefix = "plugin:app|";
    // A command without the prefix gives an empty operation, which matches none of the three names
    // and so goes on to the next handler. The view points into the command's own text, not into a
    // temporary string.
    const std::string_view operation =
        call.command.starts_with(prefix) ? std::string_view(call.command).substr(prefix.size()) : std::string_view();
    if (operation != "version" && operation != "name" && operation != "identifier") {
      return next ? next(call, responder) : false;
    }
    auto held = app.lock();
    if (!held) {
      responder.reject(failed_text(call.command));
    } else if (operation == "version") {
      responder.resolve(held->package_info().version);
    } else if (operation == "name") {
      responder.resolve(held->package_info().name);
    } else {
      responder.resolve(held->paths().identifier());
    }
    return true;
  };
}

}  // namespace ovx::host
