/*
 * Watches whether the start URL can be reached and moves the window between its page and the
 * offline page. dadudiv_connectivity wakes at ten-second marks and runs connectivity_tick, which
 * checks the URL, updates the shared configuration and then navigates. check_network_status
 * answers the same question on demand. Both read and write the configuration under its mutex but
 * release it before waiting for the network or the window. The remaining functions stand apart: a
 * navigation script builder and a check of the Linux distribution.
 */
#include "src/network/internet_connection.hpp"

#include <mutex>

#include "platform/base/encoding.hpp"
#include "platform/base/file_system.hpp"
#include "platform/base/json_writer.hpp"
#include "platform/host/origin.hpp"
#include "platform/http/uri.hpp"
#include "platform/runtime/combinators.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_http_client/client/proxy.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"
#include "src/commands/origin_guards.hpp"

namespace zarn::internet_connection {

namespace runtime = ovx::runtime;
namespace http = ovx::http;
using ovx::base::SystemTime;

namespace {

// Reachable means that some response came back: a 404 or 500 counts as much as a 200. Only an
// unparsable URL or a failed request gives false.
runtime::Task<bool> send_head(std::string url) {
  auto uri = http::parse_uri(url);
  if (!uri) co_return false;
  auto response = co_await connectivity_http_client().send(http::Request("HEAD", std::move(*uri)));
  co_return response.has_value();
}

bool is_offline(const config::ConnectionState& state) { return std::holds_alternative<config::Offline>(state); }

}  // namespace

const http::Client& connectivity_http_client() {
  // A function-local static is created once, on the first call, even when several threads arrive
  // together; later calls share it.
  static const http::Client client = [] {
    namespace client = ovx_fernix_http_client::client;
    http::ClientOptions options;
    options.max_redirects = 10;
    options.tls = std::make_shared<client::tls::TlsLayer>(
        client::tls::build_client_config(client::tls::TlsTrustSettings{}, client::alpn_protocols()));
    options.proxy = client::proxy::proxy_selector(
        client::proxy::ProxyMatcher::build(client::proxy::ProxySource::environment(), ovx::base::process_environment()));
    return http::Client(std::move(options));
  }();
  return client;
}

HeadRequest connectivity_head_request() {
  return [](std::string url) { return send_head(std::move(url)); };
}

// Returns false only when a request was really made and failed or ran out of time. URLs that are
// not probed count as reachable: unparsable ones, the application's local hosts, schemes other
// than http and https, and URLs that validate_trusted_url refuses. As head is a reference, it must
// outlive the task.
runtime::Task<bool> check_connection(std::string url, std::chrono::nanoseconds limit, const HeadRequest& head) {
  auto parsed = network::parse_absolute_url(url);
  if (parsed && (parsed->host == ovx::host::local_host || parsed->host == ovx::host::asset_https_host)) co_return true;
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) co_return true;
  if (!commands::validate_trusted_url(*parsed)) co_return true;
  auto request = head(std::move(url));
  auto answered = co_await runtime::timeout(limit, std::move(request));
  co_return answered && *answered;
}

SystemTime next_tick_after(SystemTime now) {
  int64_t s = now.unix_seconds();
  // Integer division rounds towards zero, so negative times need their own formula to round down.
  // 1003 gives 1000 and a tick at 1010; -3 gives -10 and a tick at 0. A time exactly on a mark
  // moves to the next one, 1010 to 1020, so the wait is never zero.
  int64_t floor10 = s >= 0 ? s / 10 * 10 : -((-s + 9) / 10 * 10);
  return SystemTime::from_unix(floor10 + 10);
}

std::string navigation_script(std::string_view target) {
  // A JSON string is a valid JavaScript string literal; "</" is broken up as well, in case the
  // script ever lands inside HTML.
  std::string literal = ovx::base::json::quote(ovx::base::to_utf8_lossy(target));
  // Inside a JavaScript string "\/" means "/", so the target is unchanged: "</a" becomes "<\/a".
  // The search resumes three characters on, behind the sequence just written.
  for (size_t at = literal.find("</"); at != std::string::npos; at = literal.find("</", at + 3)) literal.insert(at + 1, "\\");
  return "window.location.replace(" + literal + ");";
}

runtime::Task<void> connectivity_tick(const MonitorDeps& deps) {
  if (!co_await deps.window->exists()) co_return;
  std::optional<std::string> start_url;
  {
    std::shared_lock lock(*deps.state.mutex);
    start_url = deps.state.config->runtime.start_url;
  }
  if (!start_url) co_return;
  const bool reachable = co_await check_connection(*start_url, monitor_check_limit, deps.head);
  std::optional<std::string> current;
  // Asked for before the lock is taken, because the call suspends and the mutex must not be held
  // meanwhile.
  if (!reachable) current = co_await deps.window->current_url();

  enum class Switch { none, offline, back } change = Switch::none;
  std::string target;
  std::optional<config::AggregateConfig> snapshot;
  {
    std::unique_lock lock(*deps.state.mutex);
    config::RuntimeConfig& r = deps.state.config->runtime;
    // The state found now decides, not the one before the check.
    if (!is_offline(r.connection_state) && !reachable) {
      // Remembers the page the user was on, so that the way back leads there and not to the first
      // start URL.
      r.start_url = current;
      r.connection_state = config::Offline{};
      // Nothing is put between the two parts, so the base URL has to end in a slash.
      target = r.desktop_base_url.value_or("") + "offline";
      // Copied under the lock, because the window receives it after the lock is released.
      snapshot = *deps.state.config;
      change = Switch::offline;
    } else if (is_offline(r.connection_state) && reachable) {
      target = r.start_url.value_or(r.desktop_base_url.value_or(""));
      r.connection_state = config::Online{};
      r.start_url.reset();
      change = Switch::back;
    }
  }
  if (change == Switch::none) co_return;
  co_await deps.window->navigate(target);
  if (change == Switch::offline) co_await deps.window->show_connection_state(std::move(*snapshot));
}

runtime::Task<void> dadudiv_connectivity(const MonitorDeps& deps) {
  for (;;) {
    const SystemTime now = deps.clock->now();
    auto wait = next_tick_after(now).duration_since(now);
    // The tick is awaited before the next wait is computed, so ticks never overlap, and marks that
    // pass during a slow tick are skipped. If the difference cannot be computed, the wait is ten
    // seconds.
    co_await runtime::sleep(wait.value_or(ovx::base::Duration::seconds(10)));
    co_await connectivity_tick(deps);
  }
}

// Without a start URL the answer is online and no request is made. An offline answer leaves the
// stored state alone, while a successful check sets it to online. The state and head are taken by
// value, so they last through the wait.
runtime::Task<network::NetworkStatus> check_network_status(SharedConfig state, HeadRequest head) {
  std::optional<std::string> start_url;
  {
    std::shared_lock lock(*state.mutex);
    start_url = state.config->runtime.start_url;
    if (!start_url) co_return network::NetworkStatus{"online", state.config->runtime.desktop_base_url.value_or("")};
  }
  if (!co_await check_connection(*start_url, status_check_limit, head)) co_return network::NetworkStatus{"offline", "/offline"};
  std::unique_lock lock(*state.mutex);
  config::RuntimeConfig& r = state.config->runtime;
  r.connection_state = config::Online{};
  // Read again under the new lock, since the start URL may have changed during the check.
  co_return network::NetworkStatus{"online", r.start_url.value_or(r.desktop_base_url.value_or(""))};
}

std::optional<std::string> read_os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The key must be followed directly by "=", so ID matches neither ID_LIKE=debian nor
    // VERSION_ID="22.04". The first matching line wins.
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
    // Removes double quotes, then single ones, from both ends: "22.04" in quotes gives 22.04.
    // Escapes inside the value are kept as written.
    for (char quote : {'"', '\''}) {
      while (!value.empty() && value.front() == quote) value.remove_prefix(1);
      while (!value.empty() && value.back() == quote) value.remove_suffix(1);
    }
    return std::string(value);
  }
  return std::nullopt;
}

// True only when APPIMAGE is set and the file names exactly ubuntu 22.04. A missing or unreadable
// file, text that is not UTF-8 or an absent key gives false.
bool is_appimage_on_incompatible_distro(const ovx::base::Environment& env, const std::string& os_release_path) {
  auto appimage = env.get("APPIMAGE");
  if (!appimage || !ovx::base::is_valid_utf8(*appimage)) return false;
  auto read = ovx::base::real_file_system().read_file(os_release_path);
  if (!read) return false;
  const std::string& text = *read;
  if (!ovx::base::is_valid_utf8(text)) return false;
  return read_os_release_value(text, "ID") == "ubuntu" && read_os_release_value(text, "VERSION_ID") == "22.04";
}

}  // namespace zarn::internet_connection
