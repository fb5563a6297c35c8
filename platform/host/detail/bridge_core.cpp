#include "platform/host/detail/bridge_core.hpp"

#include <fmt/format.h>

#include <cctype>

#include "platform/base/log.hpp"
#include "platform/host/origin.hpp"

namespace ovx::host::detail {

uint64_t Listeners::add(std::string_view window_label, std::string_view event, uint64_t handler) {
  std::lock_guard lock(m_mutex);
  const uint64_t id = m_next_id++;
  m_entries[{std::string(window_label), std::string(event)}].push_back({id, handler});
  return id;
}

void Listeners::remove(std::string_view window_label, std::string_view event, uint64_t event_id) {
  std::lock_guard lock(m_mutex);
  auto found = m_entries.find(std::pair{std::string(window_label), std::string(event)});
  if (found == m_entries.end()) return;
  std::erase_if(found->second, [&](const Entry& entry) { return entry.event_id == event_id; });
  if (found->second.empty()) m_entries.erase(found);
}

void Listeners::clear(std::string_view window_label) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [&](const auto& entry) { return entry.first.first == window_label; });
}

std::vector<Listeners::Entry> Listeners::of(std::string_view window_label, std::string_view event) const {
  std::lock_guard lock(m_mutex);
  auto found = m_entries.find(std::pair{std::string(window_label), std::string(event)});
  return found == m_entries.end() ? std::vector<Entry>{} : found->second;
}

BridgeCore::BridgeCore(CommandHandler handler, std::shared_ptr<Authority> authority)
    : m_handler(std::move(handler)), m_authority(std::move(authority)) {
  if (!m_authority) m_authority = std::make_shared<LocalPagesOnly>();
}

// The authority and the handler are the application's code, called from the main loop or a
// bridge thread: an exception escaping there would end the process, so it becomes the page's
// error answer. Its text goes to the log only; the page learns no internals.
void BridgeCore::deliver(Invocation& call, Responder& responder) {
  std::string failure;
  try {
    deliver_unguarded(call, responder);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "an exception that is not a std::exception";
  }
  OVX_LOG_ERROR("ovx::host", "command {} from window {} failed: {}", call.command, call.window_label, failure);
  if (responder.pending()) responder.reject(failed_text(call.command));
}

void BridgeCore::deliver_unguarded(Invocation& call, Responder& responder) {
  const Caller caller{call.window_label, call.origin, is_local_origin(call.origin)};
  if (!m_authority->allows(call.command, caller)) {
    OVX_LOG_DEBUG("ovx::host", "refused {} from {} in window {}", call.command, call.origin, call.window_label);
    responder.reject(not_allowed_text(call.command));
    return;
  }
  if (call.command == listen_command || call.command == unlisten_command) {
    serve_event_operation(call, responder);
    return;
  }
  if (!m_handler || !m_handler(call, responder)) {
    if (responder.pending()) responder.reject(not_found_text(call.command));
  }
}

void BridgeCore::serve_event_operation(Invocation& call, Responder& responder) {
  // Argument errors read like the application's own, so a page handles them alike.
  const Json* args = call.json();
  auto member = [&](const char* key) -> const Json* {
    return args ? args->find(key) : nullptr;
  };
  auto missing = [&](const char* key) {
    responder.reject(fmt::format("command {} missing required key {}", call.command, key));
  };
  const Json* event = member("event");
  if (!event || !event->is_string()) return missing("event");
  // A listener hears the event from any sender; the page's `target` is not narrowed further.
  const char* id_key = call.command == listen_command ? "handler" : "eventId";
  const Json* id = member(id_key);
  const std::optional<uint64_t> event_id = id ? id->as_integer<uint64_t>() : std::nullopt;
  if (!event_id) return missing(id_key);
  if (call.command == listen_command) {
    responder.resolve(m_listeners.add(call.window_label, *event->string_if(), *event_id));
  } else {
    m_listeners.remove(call.window_label, *event->string_if(), *event_id);
    responder.resolve(nullptr);
  }
}

std::string event_script(std::string_view event, const Json& payload, const std::vector<Listeners::Entry>& listeners) {
  Json targets = Json::array();
  for (const Listeners::Entry& entry : listeners) targets.push_back(Json::array({entry.event_id, entry.handler}));
  // ASCII-only JSON is a valid script literal whatever the payload holds.
  constexpr auto ascii = Json::Dump::ascii;
  return fmt::format("window.__OVX_INTERNALS__&&window.__OVX_INTERNALS__.__deliver({},{},{});",
                     targets.dump(), Json(event).dump(ascii), payload.dump(ascii));
}

}  // namespace ovx::host::detail

namespace ovx::host::detail {

std::optional<std::string> resolve_window_url(std::string_view url) {
  if (url.starts_with('/')) return local_origin() + std::string(url);
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = url[i];
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  return std::string(url);
}

}  // namespace ovx::host::detail
