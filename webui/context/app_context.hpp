// The fixed description of the application the host is built from: identity, the secondary
// windows, the plugin settings and the package. Constant data; nothing here changes at run time.
#pragma once

#include <array>
#include <string_view>

#include "platform/host/app.hpp"
#include "platform/host/window.hpp"

namespace zarn::webui {

inline constexpr std::string_view product_name = "keldrane-deriz-oreviro";
inline constexpr std::string_view executable_name = "keldrane-deriz-oreviro";
inline constexpr std::string_view app_version = "1.3.1";
// Names the per-user directories, so files kept there depend on this exact text.
inline constexpr std::string_view app_identifier = "com.orvaneovx.keldrane.dadudiv";
// The updater's public verification key: base64 of the minisign public-key file that the build
// setting OVX_UPDATE_PUBLIC_KEY_FILE names (152 characters), chosen by whoever signs the update
// packages; empty when the build names none, and such a build checks for no updates. The update
// check verifies every package with it.
std::string_view updater_public_key();

// The four secondary windows, in order: attributions, changelog, about, network-settings. Each is
// created at start-up, hidden, with the dark theme. The main window is not among them: the set-up
// hook builds it.
std::array<ovx::host::WindowOptions, 4> secondary_windows();

// The settings of the command-line, shell and updater plugins, one member each.
ovx::host::Json plugin_settings();

ovx::host::PackageInfo package_description();

}  // namespace zarn::webui
