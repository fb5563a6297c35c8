#include "platform/host/detail/bridge_core.hpp"

#include <fmt/format.h>

#include <cctype>

#include "platform/base/log.hpp"
#include "platform/host/origin.hpp"

namespace ovx::host::detail {

uint64_t Listeners::add(std::string_view window_label, std::string_view event) {
  std::lock_guard lock(m_mutex);
  const uint64_t id = m_next_id++;
  m_ids[{std::string(window_label), std::string(event)}].insert(id);
  return id;
}

void Listeners::remove(std::string_view window_label, std::string_view event, uint64_t id) {
  std::lock_guard lock(m_mutex);
  auto found = m_ids.find(std::pair{std::string(window_label), std::string(event)});
  if (found == m_ids.end()) return;
  found->second.erase(id);
  if (found->second.empty()) m_ids.erase(found);
}

void Listeners::clear(std::string_view window_label) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_ids, [&](const auto& entry) { return entry.first.first == window_label; });
}

bool Listeners::listening(std::string_view window_label, std::string_view event) const {
  std::lock_guard lock(m_mutex);
  return m_ids.contains(std::pair{std::string(window_label), std::string(event)});
}

BridgeCore::BridgeCore(CommandHandler handler, std::shared_ptr<const Authority> authority)
    : m_handler(std::move(handler)), m_authority(std::move(authority)) {
  if (!m_authority) m_authority = std::make_shared<LocalPagesOnly>();
}

void BridgeCore::deliver(Invocation& call, Responder& responder) {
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
  const Json* args = call.json();
  const Json* event = args && args->is_object() && args->contains("event") ? &(*args)["event"] : nullptr;
  if (!event || !event->is_string()) {
    responder.reject(fmt::format("command {} missing required key event", call.command));
    return;
  }
  if (call.command == listen_command) {
    responder.resolve(m_listeners.add(call.window_label, event->get<std::string>()));
    return;
  }
  const auto id = args->find("id");
  if (id == args->end() || !id->is_number_unsigned()) {
    responder.reject(fmt::format("command {} missing required key id", call.command));
    return;
  }
  m_listeners.remove(call.window_label, event->get<std::string>(), id->get<uint64_t>());
  responder.resolve(nullptr);
}

std::string event_script(std::string_view event, const Json& payload) {
  // ASCII-only JSON is a valid script literal whatever the payload holds.
  constexpr bool ascii = true;
  return fmt::format("window.__OVX__&&window.__OVX__.__emit({},{});", Json(event).dump(-1, ' ', ascii, Json::error_handler_t::replace),
                     payload.dump(-1, ' ', ascii, Json::error_handler_t::replace));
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
