// The plugins that carry page calls to the desktop (`App::desktop()`). Each serves its operations
// and hands every other command to `next`; the authority has judged the call before.
//
//   "plugin:dialog|message" {message, title?, kind?: "info" | "warning" | "error",
//       buttons?: "Ok" | "OkCancel" | "YesNo", okLabel?, cancelLabel?}
//       -> true when the confirming button was chosen
//   "plugin:dialog|open" {options: {title?, directory?, multiple?, defaultPath?, filters?:
//       [{name, extensions}]}} -> the chosen path, a list of them with `multiple`, or null
//   "plugin:dialog|save" {options: {title?, defaultPath?, filters?}} -> the path or null
//   "plugin:clipboard-manager|read_text" {} -> the text (an error when it holds none)
//   "plugin:clipboard-manager|write_text" {text} -> null
//   "plugin:notification|is_permission_granted" {} -> true
//   "plugin:notification|request_permission" {} -> "granted"
//   "plugin:notification|notify" {options: {title, body?}} -> null
//
// Dialogs are modal to the calling window.
#pragma once

#include <memory>

#include "platform/host/app.hpp"

namespace ovx::host {

CommandHandler with_dialog_plugin(std::weak_ptr<App> app, CommandHandler next);
CommandHandler with_clipboard_plugin(std::weak_ptr<App> app, CommandHandler next);
CommandHandler with_notification_plugin(std::weak_ptr<App> app, CommandHandler next);

// The argument `name` of an object payload; null when it is absent or null.
const Json* argument(const Invocation& call, std::string_view name);
// "invalid args `<name>` for command `<operation>`: <problem>", the plugins' argument error.
std::string invalid_argument_text(const Invocation& call, std::string_view name, std::string_view problem);

}  // namespace ovx::host
