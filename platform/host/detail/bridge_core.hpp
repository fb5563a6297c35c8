// What both hosts share behind the command bridge: the permission check, the host's own event
// operations, the hand-over to the application, and the listeners that pages registered.
// Main thread only, except `Listeners`, which is locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/bridge.hpp"

namespace ovx::host::detail {

inline constexpr std::string_view listen_command = "plugin:event|listen";
inline constexpr std::string_view unlisten_command = "plugin:event|unlisten";

// Event listeners by window. A page's listeners die with the page: a host clears a window's
// entries whenever its web view starts loading a new document, and when it closes.
class Listeners {
 public:
  uint64_t add(std::string_view window_label, std::string_view event);
  void remove(std::string_view window_label, std::string_view event, uint64_t id);
  void clear(std::string_view window_label);
  bool listening(std::string_view window_label, std::string_view event) const;

 private:
  mutable std::mutex m_mutex;
  uint64_t m_next_id = 1;
  // (window label, event) -> listener ids.
  std::map<std::pair<std::string, std::string>, std::set<uint64_t>, std::less<>> m_ids;
};

class BridgeCore {
 public:
  BridgeCore(CommandHandler handler, std::shared_ptr<const Authority> authority);

  // Checks the caller's permission, serves the host's own operations and hands everything else
  // to the application; answers refusals and unknown names itself.
  void deliver(Invocation& call, Responder& responder);

  Listeners& listeners() { return m_listeners; }

 private:
  void serve_event_operation(Invocation& call, Responder& responder);

  CommandHandler m_handler;
  std::shared_ptr<const Authority> m_authority;
  Listeners m_listeners;
};

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, const Json& payload);

// The page-side interface (`window.__OVX__`: invoke, listen, unlisten), injected at document start.
extern const std::string_view page_script;

}  // namespace ovx::host::detail

namespace ovx::host::detail {

// A window's URL as given (a path of the embedded interface or an absolute URL) made absolute;
// nothing when it is neither.
std::optional<std::string> resolve_window_url(std::string_view url);

}  // namespace ovx::host::detail
