#include "platform/host/desktop_plugins.hpp"

#include <fmt/format.h>

#include "platform/host/desktop.hpp"

namespace ovx::host {
namespace {

// The operation's name: "message" for "plugin:dialog|message".
std::string_view operation_of(std::string_view command) {
  const size_t bar = command.find('|');
  return bar == std::string_view::npos ? command : command.substr(bar + 1);
}

std::optional<std::string> text_of(const Json* value) {
  if (const std::string* text = value ? value->string_if() : nullptr) return *text;
  return std::nullopt;
}

// The member `name` of an options object, null when absent.
const Json* member(const Json* object, std::string_view name) {
  const Json* found = object ? object->find(name) : nullptr;
  return found && !found->is_null() ? found : nullptr;
}

// A plugin of one prefix: answers its own operations, passes the rest on, and answers an
// operation whose application is gone with the bridge's failure.
template <class Serve>
CommandHandler plugin(std::string_view prefix, std::weak_ptr<App> app, CommandHandler next, Serve serve) {
  return [prefix, app = std::move(app), next = std::move(next), serve = std::move(serve)](Invocation& call,
                                                                                         Responder& responder) {
    if (!call.command.starts_with(prefix)) return next ? next(call, responder) : false;
    auto held = app.lock();
    if (!held) {
      responder.reject(failed_text(call.command));
      return true;
    }
    if (serve(*held, call, responder)) return true;
    return next ? next(call, responder) : false;
  };
}

std::expected<MessageDialogRequest, std::string> message_request(const Invocation& call) {
  MessageDialogRequest request;
  auto message = text_of(argument(call, "message"));
  if (!message) return std::unexpected(invalid_argument_text(call, "message", "expected a text"));
  request.text = *message;
  request.title = text_of(argument(call, "title")).value_or("");
  const std::string kind = text_of(argument(call, "kind")).value_or("info");
  if (kind == "warning") {
    request.kind = MessageKind::warning;
  } else if (kind == "error") {
    request.kind = MessageKind::error;
  } else if (kind != "info") {
    return std::unexpected(invalid_argument_text(call, "kind", "expected info, warning or error"));
  }
  const std::string buttons = text_of(argument(call, "buttons")).value_or("Ok");
  if (buttons == "OkCancel") {
    request.buttons = MessageButtons::ok_cancel;
  } else if (buttons == "YesNo") {
    request.buttons = MessageButtons::yes_no;
  } else if (buttons != "Ok") {
    return std::unexpected(invalid_argument_text(call, "buttons", "expected Ok, OkCancel or YesNo"));
  }
  request.ok_label = text_of(argument(call, "okLabel")).value_or("");
  request.cancel_label = text_of(argument(call, "cancelLabel")).value_or("");
  request.parent = call.window_label;
  return request;
}

std::expected<FileDialogRequest, std::string> file_request(const Invocation& call, bool save) {
  FileDialogRequest request;
  request.save = save;
  request.parent = call.window_label;
  const Json* options = argument(call, "options");
  if (options && !options->is_object()) return std::unexpected(invalid_argument_text(call, "options", "expected an object"));
  request.title = text_of(member(options, "title")).value_or("");
  request.default_path = text_of(member(options, "defaultPath")).value_or("");
  for (const char* flag : {"directory", "multiple"}) {
    const Json* value = member(options, flag);
    if (value && !value->is_boolean()) return std::unexpected(invalid_argument_text(call, flag, "expected a boolean"));
    if (value && !save) (std::string_view(flag) == "directory" ? request.directory : request.multiple) = *value->as_bool();
  }
  if (const Json* filters = member(options, "filters")) {
    if (!filters->is_array()) return std::unexpected(invalid_argument_text(call, "filters", "expected a list"));
    for (const Json& filter : *filters) {
      const Json* extensions = member(&filter, "extensions");
      if (!extensions || !extensions->is_array()) {
        return std::unexpected(invalid_argument_text(call, "filters", "expected {name, extensions}"));
      }
      FileFilter& added = request.filters.emplace_back();
      added.name = text_of(member(&filter, "name")).value_or("");
      for (const Json& extension : *extensions) {
        if (!extension.is_string()) return std::unexpected(invalid_argument_text(call, "filters", "expected texts"));
        added.extensions.push_back(*extension.string_if());
      }
    }
  }
  return request;
}

}  // namespace

const Json* argument(const Invocation& call, std::string_view name) { return member(call.json(), name); }

std::string invalid_argument_text(const Invocation& call, std::string_view name, std::string_view problem) {
  return fmt::format("invalid args `{}` for command `{}`: {}", name, operation_of(call.command), problem);
}

CommandHandler with_dialog_plugin(std::weak_ptr<App> app, CommandHandler next) {
  return plugin("plugin:dialog|", std::move(app), std::move(next), [](App& app, Invocation& call, Responder& responder) {
    const std::string_view operation = operation_of(call.command);
    if (operation == "message") {
      auto request = message_request(call);
      if (!request) {
        responder.reject(request.error());
        return true;
      }
      auto shared = std::make_shared<Responder>(std::move(responder));
      app.desktop().message_dialog(std::move(*request), [shared](bool confirmed) { shared->resolve(confirmed); });
      return true;
    }
    if (operation != "open" && operation != "save") return false;
    const bool save = operation == "save";
    auto request = file_request(call, save);
    if (!request) {
      responder.reject(request.error());
      return true;
    }
    const bool multiple = request->multiple;
    auto shared = std::make_shared<Responder>(std::move(responder));
    app.desktop().file_dialog(std::move(*request), [shared, multiple](std::vector<std::filesystem::path> chosen) {
      if (chosen.empty()) {
        shared->resolve(nullptr);
      } else if (multiple) {
        Json paths = Json::array();
        for (const auto& path : chosen) paths.push_back(path.string());
        shared->resolve(std::move(paths));
      } else {
        shared->resolve(chosen.front().string());
      }
    });
    return true;
  });
}

CommandHandler with_clipboard_plugin(std::weak_ptr<App> app, CommandHandler next) {
  return plugin("plugin:clipboard-manager|", std::move(app), std::move(next),
                [](App& app, Invocation& call, Responder& responder) {
                  const std::string_view operation = operation_of(call.command);
                  if (operation == "write_text") {
                    auto text = text_of(argument(call, "text"));
                    if (!text) {
                      responder.reject(invalid_argument_text(call, "text", "expected a text"));
                      return true;
                    }
                    app.desktop().write_clipboard_text(std::move(*text));
                    responder.resolve(nullptr);
                    return true;
                  }
                  if (operation != "read_text") return false;
                  auto shared = std::make_shared<Responder>(std::move(responder));
                  app.desktop().read_clipboard_text([shared](std::optional<std::string> text) {
                    if (text) {
                      shared->resolve(std::move(*text));
                    } else {
                      shared->reject("The clipboard contents were not available or were in a different format");
                    }
                  });
                  return true;
                });
}

CommandHandler with_notification_plugin(std::weak_ptr<App> app, CommandHandler next) {
  return plugin("plugin:notification|", std::move(app), std::move(next),
                [](App& app, Invocation& call, Responder& responder) {
                  const std::string_view operation = operation_of(call.command);
                  if (operation == "is_permission_granted") {
                    responder.resolve(true);
                  } else if (operation == "request_permission") {
                    responder.resolve("granted");
                  } else if (operation == "notify") {
                    const Json* options = argument(call, "options");
                    auto title = text_of(member(options, "title"));
                    if (!title) {
                      responder.reject(invalid_argument_text(call, "options", "expected {title, body}"));
                      return true;
                    }
                    auto sent = app.desktop().notify({*title, text_of(member(options, "body")).value_or("")});
                    if (sent) {
                      responder.resolve(nullptr);
                    } else {
                      responder.reject(sent.error());
                    }
                  } else {
                    return false;
                  }
                  return true;
                });
}

}  // namespace ovx::host
