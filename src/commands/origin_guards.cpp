#include "src/commands/origin_guards.hpp"

#include "platform/host/origin.hpp"
#include "src/constants/constants.hpp"

namespace zarn::commands {

std::string display_text(GuardError error) {
  switch (error) {
    case GuardError::invalid_command: return std::string(invalid_command_text);
    case GuardError::untrusted_url: return std::string(untrusted_url_text);
  }
  return std::string(invalid_command_text);
}

std::expected<void, GuardError> ensure_main_window_is_local(const ovx::host::App& app) {
  const ovx::host::WindowPtr main = app.get_window("main");
  if (!main) return std::unexpected(GuardError::invalid_command);
  const auto text = main->url();
  if (!text) return std::unexpected(GuardError::invalid_command);
  const auto url = network::parse_absolute_url(*text);
  if (!url) return std::unexpected(GuardError::invalid_command);
  if (url->scheme == ovx::host::asset_scheme || url->host == ovx::host::asset_https_host || url->host == "localhost")
    return {};
  return std::unexpected(GuardError::invalid_command);
}

std::expected<void, GuardError> ensure_webview_is_local(const ovx::host::Window& webview) {
  const auto text = webview.url();
  if (!text) return std::unexpected(GuardError::invalid_command);
  const auto url = network::parse_absolute_url(*text);
  if (url && (url->scheme == ovx::host::asset_scheme || url->host == ovx::host::asset_https_host)) return {};
  return std::unexpected(GuardError::invalid_command);
}

std::expected<std::string, GuardError> validate_trusted_url(const network::Url& url) {
  if (!url.host) return std::unexpected(GuardError::untrusted_url);
  const std::string& host = *url.host;
  if (url.scheme == ovx::host::asset_scheme && host == ovx::host::local_host) return host;
  if (url.scheme == "https" && !url.port) {
    if (host == ovx::host::asset_https_host) return host;
    const std::string suffix = "." + std::string(constants::monitor_domain);
    if (host.size() > suffix.size() && host.ends_with(suffix)) return host;
  }
  return std::unexpected(GuardError::untrusted_url);
}

}  // namespace zarn::commands
