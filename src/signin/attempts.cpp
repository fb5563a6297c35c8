#include "src/signin/attempts.hpp"

#include <fmt/format.h>

#include "platform/base/log.hpp"
#include "src/profiles/shared_config.hpp"

namespace zarn::commands {
namespace {
constexpr std::string_view log_target = "zarn::commands";
}

ConsoleLoginAttemptGuard::~ConsoleLoginAttemptGuard() {
  if (!m_registry) return;
  std::lock_guard lock(m_registry->mutex);
  auto found = m_registry->cancels.find(m_attempt_id);
  // Compared by identity: a newer attempt that took the id has a flag of its own.
  if (found != m_registry->cancels.end() && found->second == m_handle) m_registry->cancels.erase(found);
}

ConsoleLoginAttemptGuard register_console_login_attempt(std::shared_ptr<ActiveConsoleLogins> registry,
                                                        std::string attempt_id, ConsoleLoginCancelHandle handle) {
  ConsoleLoginCancelHandle older;
  {
    std::lock_guard lock(registry->mutex);
    auto [it, inserted] = registry->cancels.try_emplace(attempt_id, handle);
    if (!inserted) older = std::exchange(it->second, handle);
  }
  if (older) {
    OVX_LOG_WARN(log_target, "Console sign-in attempt {} was already waiting; cancelling the older wait", attempt_id);
    older->store(true);
  }
  return ConsoleLoginAttemptGuard(std::move(registry), std::move(attempt_id), std::move(handle));
}

bool cancel_console_login_attempt(ActiveConsoleLogins& registry, std::string_view attempt_id) {
  ConsoleLoginCancelHandle handle;
  {
    std::lock_guard lock(registry.mutex);
    auto found = registry.cancels.find(attempt_id);
    if (found != registry.cancels.end()) handle = found->second;
  }
  if (!handle) {
    OVX_LOG_INFO(log_target, "Console sign-in attempt {} was not waiting for a redirect, so there was nothing to cancel",
                 attempt_id);
    return false;
  }
  OVX_LOG_INFO(log_target, "Cancelling Console sign-in attempt {}", attempt_id);
  handle->store(true);
  return true;
}

std::expected<std::optional<std::string>, profiles::Error> lookup_login_session(const ovx::base::Environment& env,
                                                                                std::string_view profile_name) {
  auto session = profiles::read_profile_login_session(env, profile_name);
  if (!session) return std::unexpected(profiles::in_context(std::move(session.error()), profiles::ErrorContext::config_file_read));
  return std::move(*session);
}

profiles::ConsoleLoginError classify_token_error(const oauth::callback_server::CallbackError& error) {
  using profiles::ConsoleLoginErrorCode;
  if (error.error == "unauthorized_client" || error.error == "access_denied")
    return {ConsoleLoginErrorCode::MissingPermissions, {}};
  if (error.error_description)
    return {ConsoleLoginErrorCode::AuthorizationFailed, fmt::format("{}: {}", error.error, *error.error_description)};
  return {ConsoleLoginErrorCode::AuthorizationFailed, error.error};
}

}  // namespace zarn::commands
