/*
 * Implements the one-shot answer slot and the default permission decisions. A responder's state
 * pointer is its only record of being unanswered. `resolve`, `reject` and the destructor all end
 * in `answer`, which empties that pointer, so a sink is called at most once.
 */
#include "platform/host/bridge.hpp"

#include <fmt/format.h>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/host/origin.hpp"
#include "platform/host/permissions.hpp"

namespace ovx::host {

Responder::Responder(std::string command, Sink sink)
    : m_state(std::make_unique<State>(State{std::move(command), std::move(sink)})) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // Replacing a pending responder drops it, which answers its page.
    Responder dropped(std::move(*this));
    // The old state's sink runs when `dropped` leaves this block, by which time the new state is
    // already in place.
    m_state = std::move(other.m_state);
  }
  return *this;
}

Responder::~Responder() {
  if (!m_state) return;
  std::string text = fmt::format("Command {} was dropped without an answer", m_state->command);
  OVX_LOG_WARN("ovx::host", "{}", text);
  answer(false, Json(std::move(text)));
}

void Responder::resolve(Json value) { answer(true, std::move(value)); }
void Responder::reject(Json error) { answer(false, std::move(error)); }

void Responder::answer(bool ok, Json value) {
  if (!m_state) base::fatal("a command responder was answered twice");
  // Emptied before the sink runs, so `pending()` is already false inside it and a second answer
  // from there is fatal.
  std::unique_ptr<State> state = std::move(m_state);
  if (state->sink) state->sink(ok, std::move(value));
}

std::expected<void, std::string> Authority::add_capability(Capability capability) {
  return std::unexpected(fmt::format("capability {}: this authority takes no run-time grants", capability.identifier));
}

ScopeValues Authority::scope(std::string_view, const Caller&) const { return {}; }

// The command name plays no part; the caller's `local` flag alone decides.
bool LocalPagesOnly::allows(std::string_view, const Caller& caller) const { return caller.local; }

std::string not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}
std::string not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}
std::string failed_text(std::string_view command) { return fmt::format("Command {} failed", command); }

}  // namespace ovx::host
