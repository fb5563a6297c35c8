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
      const Json* code = args && args->is_object() && args->contains("code") ? &args->at("code") : nullptr;
      if (code && !code->is_number_integer()) {
        responder.reject("invalid args `code` for command `exit`: expected an integer");
        return true;
      }
      responder.resolve(nullptr);
      held->exit(code ? code->get<int>() : 0);
    } else {
      responder.resolve(nullptr);
      held->restart();
    }
    return true;
  };
}

}  // namespace ovx::host
