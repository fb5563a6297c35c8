/*
 * Builds the constant descriptions the host starts from: window options, plugin settings and
 * package data. Each function returns a fresh value built from literals, so callers may change
 * what they get. The exception is the updater key, which is encoded once and then shared as a
 * view; plugin_settings copies it under "updater".
 */
#include "webui/context/app_context.hpp"

#include <string>

#include "platform/base/encoding.hpp"

namespace zarn::webui {

namespace {
#include "update_public_key.inc"
}  // namespace

using ovx::host::Json;
using ovx::host::WindowOptions;

std::array<WindowOptions, 4> secondary_windows() {
  auto window = [](const char* label, const char* url, const char* title, double width, double height) {
    WindowOptions options;
    options.label = label;
    options.url = url;
    options.title = title;
    options.width = width;
    options.height = height;
    options.visible = false;
    options.dark_theme = true;
    return options;
  };
  std::array<WindowOptions, 4> windows = {
      window("attributions", "/attributions", "OVX Keldrane Zadud monitor - Legal Notices", 1000, 800),
      window("changelog", "/change-log", "OVX Keldrane Zadud monitor - Change Log", 1000, 800),
      window("about", "/about", "About Keldrane Zadud monitor", 400, 400),
      window("network-settings", "/network-settings", "Keldrane Zadud monitor - Network Settings", 1200, 860),
  };
  // These adjustments go by position: 2 is "about" and 3 is "network-settings". Reordering the
  // list above without changing the indices would give the fixed size and the minimum size to
  // other windows.
  windows[2].resizable = false;
  windows[2].always_on_top = true;
  windows[3].min_width = 800;
  windows[3].min_height = 600;
  return windows;
}

Json plugin_settings() {
  // An argument that carries a value. Without a short name the "short" member is left out
  // altogether, not written as null.
  auto value_arg = [](const char* name, bool required, const char* short_name = nullptr) {
    Json arg = {{"name", name}};
    if (short_name) arg["short"] = short_name;
    arg["required"] = required;
    arg["takesValue"] = true;
    return arg;
  };
  // A switch: it has no "takesValue" member at all, unlike the arguments built by value_arg.
  auto flag = [](const char* name) { return Json{{"name", name}, {"required", false}}; };
  Json subcommands = Json::object();
  subcommands["create-profile"] = {
      {"args", {value_arg("profile", true), value_arg("dadudiv-id", true), value_arg("dadudiv-url", true),
                flag("enable-auto-login"), flag("set-as-keldrane-default")}}};
  subcommands["get-credentials"] = {{"args", {value_arg("profile", true, "p")}}};
  subcommands["handle-url"] = {{"args", {value_arg("url", true)}}};
  subcommands["login"] = {{"args", {value_arg("profile", true, "p")}}};
  subcommands["logout"] = {{"args", {value_arg("profile", true, "p")}}};
  Json cli = {
      {"description", "Interact with Keldrane Zadud monitor from your desktop"},
      {"longDescription", "Application for interacting with Keldrane Zadud monitor from your desktop"},
      {"args", {{{"name", "version"}, {"short", "v"}, {"required", false}, {"takesValue", false}}}},
      {"subcommands", std::move(subcommands)},
  };
  return {{"cli", std::move(cli)},
          {"shell", {{"open", true}}},
          {"updater", {{"endpoints", Json::array()}, {"pubkey", updater_public_key()}}}};
}

std::string_view updater_public_key() {
  // The static string is filled on the first call and outlives the returned view, which would
  // dangle if the string were an ordinary local. The whole text of the key file is encoded, so 112
  // to 114 bytes give 38 groups of four, 152 characters; empty text gives an empty key.
  static const std::string key = ovx::base::base64_encode(ovx::base::as_bytes(update_public_key_file_text));
  return key;
}

ovx::host::PackageInfo package_description() {
  return {.name = "keldrane-deriz-oreviro",
          .version = std::string(app_version),
          .authors = "Orvane Web Services",
          .description = "Keldrane Zadud monitor",
          .internal_name = "zarn"};
}

}  // namespace zarn::webui
