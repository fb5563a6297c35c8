// The connectivity watch: every ten wall-clock seconds (:00, :10, ... of each minute) the monitor
// site the main window shows is asked for a HEAD; when it cannot be reached the window remembers
// the page, shows the embedded offline page and the offline title and tray; once the site answers
// again the window goes back to the remembered page. The offline page asks the same on demand
// (`check_network_status`). Also the start-up check of an AppImage on Ubuntu 22.04.
//
// The shared state is the application's `AggregateConfig` behind its reader-writer lock, never
// held across a wait: the read lock to copy `startUrl`, the write lock for the decision. The
// window is reached through `MonitorWindow`, whose implementation runs its work on the main
// thread. The clock, the sleep and the HEAD request are injected so tests run on a virtual clock
// and against loopback servers. Nothing here logs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/base/environment.hpp"
#include "platform/base/system_time.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/time.hpp"
#include "src/config/aggregate_config.hpp"
#include "src/network/records.hpp"

namespace zarn::internet_connection {

// The application state the watch reads and changes, with its lock. Both outlive the watch.
struct SharedConfig {
  std::shared_mutex* mutex;
  config::AggregateConfig* config;
};

// What the watch does with the main window ("main").
class MonitorWindow {
 public:
  virtual ~MonitorWindow() = default;
  virtual ovx::runtime::Task<bool> exists() = 0;
  // None when the window cannot tell.
  virtual ovx::runtime::Task<std::optional<std::string>> current_url() = 0;
  // Runs `navigation_script(target)` in the window.
  virtual ovx::runtime::Task<void> navigate(std::string target) = 0;
  // Title, tray and menus for the state of `snapshot`.
  virtual ovx::runtime::Task<void> show_connection_state(config::AggregateConfig snapshot) = 0;
};

// Sends a HEAD for the URL and completes true when any answer came, false on a transport
// failure. The caller bounds it in time.
using HeadRequest = std::function<ovx::runtime::Task<bool>(std::string url)>;

// The process's one HTTP client for connectivity (and the portal's own requests): the client's
// defaults, redirects followed up to 10, the proxy of the environment start-up prepared. Made on
// first use, never replaced. Thread-safe.
const ovx::http::Client& connectivity_http_client();
// HEAD through connectivity_http_client.
HeadRequest connectivity_head_request();

inline constexpr std::chrono::seconds monitor_check_limit{5};
inline constexpr std::chrono::seconds status_check_limit{1};

// Reachable without a request: the embedded interface's host, a scheme other than http and
// https, a URL that is not a trusted service URL. Otherwise a HEAD within `limit`.
ovx::runtime::Task<bool> check_connection(std::string url, std::chrono::nanoseconds limit, const HeadRequest& head);

// The first instant strictly after `now` at a whole second divisible by 10.
ovx::base::SystemTime next_tick_after(ovx::base::SystemTime now);
// "window.location.replace(<target as a JavaScript string literal>);"
std::string navigation_script(std::string_view target);

struct MonitorDeps {
  SharedConfig state;
  std::shared_ptr<MonitorWindow> window;
  HeadRequest head = connectivity_head_request();
  std::shared_ptr<const ovx::runtime::TimeSource> clock = std::make_shared<ovx::runtime::WallClock>();
};

// One tick's work: the check and the switch to offline or back.
ovx::runtime::Task<void> connectivity_tick(const MonitorDeps& deps);
// The watch: a tick at every ten wall-clock seconds, the next computed after a tick's work, for
// ever. `deps` must outlive it.
ovx::runtime::Task<void> dadudiv_connectivity(const MonitorDeps& deps);

// The offline page's question: "online" with the page to go to, or "offline" with "/offline".
ovx::runtime::Task<network::NetworkStatus> check_network_status(SharedConfig state, HeadRequest head);

// The value of `key` in an os-release text, quotes removed; none when no line sets it.
std::optional<std::string> read_os_release_value(std::string_view text, std::string_view key);
// APPIMAGE set and /etc/os-release (or `os_release_path`) saying Ubuntu 22.04.
bool is_appimage_on_incompatible_distro(const ovx::base::Environment& env = ovx::base::process_environment(),
                                        const std::string& os_release_path = "/etc/os-release");

}  // namespace zarn::internet_connection
