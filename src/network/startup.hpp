// The network environment of the process: once, early in start-up and before any other thread
// exists, the saved network.json becomes the standard proxy variables, OVX_CA_BUNDLE and the
// user's extra variables, so the application's HTTP clients and every child process use the same
// settings. What an earlier instance exported (a restart inherits it) is undone first through
// KCM_ORIGINAL_ENV, so values never pile up across restarts.
//
// `apply_network_settings_at_startup` changes the process environment: call it only while the
// process has a single thread. The state it stores is written once; `network_state_snapshot` is
// safe from any thread and hands out copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/network/records.hpp"
#include "src/network/url.hpp"

namespace zarn::network {

struct AppliedNetworkState {
  NetworkSettings active;
  std::vector<EnvironmentVariable> inherited;
  std::vector<std::string> applied;
  std::optional<std::string> load_error;
  std::optional<NetworkSettings> importable;
  bool operator==(const AppliedNetworkState&) const = default;
};

// The proxy-related variables recorded as inherited, in this order.
inline constexpr std::string_view inherited_variable_names[] = {
    "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
    "OVX_CA_BUNDLE", "REQUESTS_CA_BUNDLE", "SSL_CERT_FILE", "REQUEST_METHOD"};
inline constexpr std::string_view default_no_proxy_entries[] = {"localhost", "127.0.0.1", "::1", "169.254.169.254"};

void apply_network_settings_at_startup();
AppliedNetworkState network_state_snapshot();

// The proxy the web view may use: none unless the settings ask for it; never with credentials.
std::optional<Url> webview_proxy_url(const NetworkSettings& settings);
// The proxy the main window's web view gets: the candidate of `webview_proxy_url`, and only when
// its scheme is "http" and it names a port (one equal to the scheme's default counts as none);
// any other candidate is logged at error level under zarn::ui, "Not applying the web view proxy:
// it needs http:// and an explicit port", and gives none.
std::optional<std::string> main_window_proxy(const NetworkSettings& active);
// Start-up leniency: drops what is invalid and names it, instead of refusing the whole record.
std::pair<NetworkSettings, std::vector<std::string>> normalize_network_settings(const NetworkSettings& loaded);
// The user's entries, then the defaults not already listed.
std::vector<std::string> effective_no_proxy(const NetworkSettings& settings);
std::vector<std::string> skip_default_no_proxy_entries(const std::vector<std::string>& entries);
// The first variable that is set, valid text and not blank, untrimmed.
std::optional<std::string> first_utf8_entry(std::initializer_list<std::string_view> names);

}  // namespace zarn::network
