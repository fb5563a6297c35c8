// The console sign-in attempts in progress, by the attempt id the page chose, with their cancel
// flags; the lookup of a profile's earlier sign-in session; and the mapping of an error redirect
// to the page's error record.
//
// `ActiveConsoleLogins` is managed state: its lock is held for one insertion, lookup or removal
// and nothing else is locked meanwhile. Log target zarn::commands.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/environment.hpp"
#include "src/profiles/credential_records.hpp"
#include "src/profiles/error.hpp"
#include "src/signin/callback_server.hpp"

namespace zarn::commands {

using oauth::callback_server::ConsoleLoginCancelHandle;

struct ActiveConsoleLogins {
  std::mutex mutex;
  std::map<std::string, ConsoleLoginCancelHandle, std::less<>> cancels;
};

// Owned by the sign-in flow; releasing it removes the registry entry when the entry still holds
// this attempt's own flag (a newer attempt under the same id keeps its entry). Move-only.
class ConsoleLoginAttemptGuard {
 public:
  ConsoleLoginAttemptGuard(std::shared_ptr<ActiveConsoleLogins> registry, std::string attempt_id,
                           ConsoleLoginCancelHandle handle)
      : m_registry(std::move(registry)), m_attempt_id(std::move(attempt_id)), m_handle(std::move(handle)) {}
  ConsoleLoginAttemptGuard(ConsoleLoginAttemptGuard&&) noexcept = default;
  ConsoleLoginAttemptGuard& operator=(ConsoleLoginAttemptGuard&&) = delete;
  ~ConsoleLoginAttemptGuard();

 private:
  std::shared_ptr<ActiveConsoleLogins> m_registry;
  std::string m_attempt_id;
  ConsoleLoginCancelHandle m_handle;
};

// Puts the handle under the id; an older attempt waiting under the same id is told to stop.
ConsoleLoginAttemptGuard register_console_login_attempt(std::shared_ptr<ActiveConsoleLogins> registry,
                                                        std::string attempt_id, ConsoleLoginCancelHandle handle);

// Sets the flag of the attempt registered under the id: true when there was one. The entry stays
// until its attempt ends.
bool cancel_console_login_attempt(ActiveConsoleLogins& registry, std::string_view attempt_id);

// The profile's login_session in ~/.ovx/config; none without the file, section or key. Error: the
// reader's, in the context config_file_read ("Failed to parse config file: ...").
[[nodiscard]] std::expected<std::optional<std::string>, profiles::Error> lookup_login_session(
    const ovx::base::Environment& env, std::string_view profile_name);

// "unauthorized_client" and "access_denied" (exactly): MissingPermissions; any other error:
// AuthorizationFailed with "<error>: <description>", or the error alone.
profiles::ConsoleLoginError classify_token_error(const oauth::callback_server::CallbackError& error);

}  // namespace zarn::commands
