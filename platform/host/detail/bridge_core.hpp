// What both hosts share behind the command bridge: the permission check, the host's own event
// operations, the hand-over to the application, and the listeners that pages registered.
// Main thread only, except `Listeners`, which is locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
  struct Entry {
    uint64_t event_id;  // the host's id, answered to the page's listen
    uint64_t handler;   // the page's callback id, from its transformCallback
  };
  uint64_t add(std::string_view window_label, std::string_view event, uint64_t handler);
  void remove(std::string_view window_label, std::string_view event, uint64_t event_id);
  void clear(std::string_view window_label);
  std::vector<Entry> of(std::string_view window_label, std::string_view event) const;

 private:
  mutable std::mutex m_mutex;
  uint64_t m_next_id = 1;
  // (window label, event) -> listeners in the order they were added.
  std::map<std::pair<std::string, std::string>, std::vector<Entry>, std::less<>> m_entries;
};

class BridgeCore {
 public:
  BridgeCore(CommandHandler handler, std::shared_ptr<Authority> authority);

  // Checks the caller's permission, serves the host's own operations and hands everything else
  // to the application; answers refusals and unknown names itself, and "Command <name> failed"
  // when the authority or the handler throws (the exception is logged, never rethrown).
  void deliver(Invocation& call, Responder& responder);

  Listeners& listeners() { return m_listeners; }
  Authority& authority() { return *m_authority; }

 private:
  void deliver_unguarded(Invocation& call, Responder& responder);
  void serve_event_operation(Invocation& call, Responder& responder);

  CommandHandler m_handler;
  std::shared_ptr<Authority> m_authority;
  Listeners m_listeners;
};

// The script that hands one event to the given listeners of a page.
std::string event_script(std::string_view event, const Json& payload, const std::vector<Listeners::Entry>& listeners);

// The page-side interface `window.__OVX_INTERNALS__` (invoke, transformCallback, listen,
// unlisten), injected at document start.
extern const std::string_view page_script;

}  // namespace ovx::host::detail

namespace ovx::host::detail {

// A window's URL as given (a path of the embedded interface or an absolute URL) made absolute;
// nothing when it is neither.
std::optional<std::string> resolve_window_url(std::string_view url);

}  // namespace ovx::host::detail
