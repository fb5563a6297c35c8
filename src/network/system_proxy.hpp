// The proxy configured in the user's desktop: KDE Plasma's "kioslaverc", or elsewhere the GNOME
// settings store through the `gsettings` tool. Only read, for display and diagnosis; the
// application's own proxy comes from network.json.
//
// Discovery never fails: whatever cannot be read leaves its fields empty, and nothing read at all
// gives the empty record (no source). It reads a file and runs up to seven `gsettings` children one
// after another, each within a time limit (a hung one is killed and counts as failed), so it runs
// as a task on the runtime, never on the event loop. Several may run at once.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/environment.hpp"
#include "platform/runtime/task.hpp"
#include "src/network/records.hpp"

namespace zarn::network {

struct ProxyDiscoveryOptions {
  // Each `gsettings` child gets this long.
  std::chrono::milliseconds child_limit{2000};
};

// XDG_CURRENT_DESKTOP naming KDE (any letter case) reads kioslaverc in the configuration directory;
// anything else asks gsettings, found on the PATH of `env`. `env` must outlive the task.
ovx::runtime::Task<SystemProxySettings> discover_system_proxy(const ovx::base::Environment& env,
                                                              ProxyDiscoveryOptions options = {});

// The "[Proxy Settings]" section of a kioslaverc text; the source is "kde" even when it is empty.
SystemProxySettings read_kde_proxy_settings(std::string_view text);
// A stored proxy as host ":" port: leading "http://" removed, the first blank made ":".
std::optional<std::string> kde_proxy_value(const std::map<std::string, std::string, std::less<>>& keys,
                                           std::string_view key);
// The record for a GNOME mode ("auto", "manual" or another) and its cleaned values.
SystemProxySettings build_gnome_proxy_settings(std::string_view mode, const std::optional<std::string>& http,
                                               const std::optional<std::string>& https,
                                               const std::optional<std::string>& autoconfig_url, std::string_view ignore);

}  // namespace zarn::network
