// `initiate_console_login`: one OAuth 2.0 authorization-code sign-in with PKCE in the user's
// default browser. It starts the loopback callback server, opens the authorization page, waits up
// to 180 seconds for the redirect (or a cancel), exchanges the code for credentials bound to the
// attempt's DPoP key, confirms them with GetCallerIdentity, and answers them with the profile's
// earlier and new sign-in identities. It writes no file and changes no setting.
//
// Runs as a task on the asynchronous runtime; it never blocks a worker (the wait sleeps, the
// network calls are awaited). Every step it awaits has a bound of its own (the wait, the token
// exchange, the caller-identity step) and the attempt's cancel cuts each short, answering
// AuthenticationCancelled. Dropping it releases the server, the registry entry, the key and the
// PKCE values. Log target zarn::commands; neither state, PKCE values nor tokens are logged.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/environment.hpp"
#include "platform/host/app.hpp"
#include "platform/runtime/task.hpp"
#include "src/profiles/credential_records.hpp"
#include "src/signin/callback_server.hpp"
#include "src/signin/token_exchange.hpp"

namespace zarn::commands {

using namespace std::chrono_literals;

// What the flow needs of its surroundings; the defaults are the product's.
struct ConsoleLoginServices {
  // Where ~/.ovx/config is looked up (the home directory rule).
  const ovx::base::Environment* environment = &ovx::base::process_environment();
  // The environment of the SDK load for the caller-identity call; null: the process's.
  std::shared_ptr<const ovx::base::Environment> sdk_environment;
  // Opens the authorization URL; empty: the desktop's default handler, on the main thread. Fails
  // with `browser_not_opened` or `browser_unreachable`.
  std::function<ovx::runtime::Task<std::expected<void, oauth::Error>>(ovx::host::AppHandle app, std::string url)>
      open_url;
  oauth::token_exchange::TokenExchangeOptions token_exchange;
  std::chrono::nanoseconds wait_limit = 180s;
  // The caller-identity step, the SDK's load and GetCallerIdentity together: the SDK sets no limit
  // of its own, and a service that drips its answer or sends none must not hold the sign-in.
  std::chrono::nanoseconds caller_identity_limit = oauth::token_exchange::default_exchange_time_limit;
  std::chrono::nanoseconds poll_interval = 100ms;
};

struct CallbackWait {
  std::optional<oauth::callback_server::CallbackOutcome> outcome;
  bool cancelled = false;
};

// Polls the server: an outcome that has arrived wins over a cancel seen in the same pass; the
// limit counts from the call on the executor's clock and cuts the last sleep short.
[[nodiscard]] ovx::runtime::Task<CallbackWait> wait_for_callback(const oauth::callback_server::CallbackServer& server,
                                                                 std::chrono::nanoseconds limit = 180s,
                                                                 std::chrono::nanoseconds poll = 100ms);

using ConsoleLoginAnswer = std::expected<profiles::ConsoleLoginResult, profiles::ConsoleLoginError>;

// The command's body. The application must hold ActiveConsoleLogins.
[[nodiscard]] ovx::runtime::Task<ConsoleLoginAnswer> initiate_console_login(ovx::host::AppHandle app,
                                                                            std::string profile_name,
                                                                            std::string region, std::string attempt_id,
                                                                            ConsoleLoginServices services);

}  // namespace zarn::commands
