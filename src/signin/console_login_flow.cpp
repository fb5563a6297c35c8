/*
 * Carries one sign-in from the local checks to the finished result as a single line of awaited
 * steps, where a failed step ends the attempt with an error code. The callback server's handle
 * ties the steps together: its port shapes the redirect, its slot delivers the browser's answer,
 * and its cancel flag is watched by the wait, the token exchange and the identity check. Order
 * matters: the server listens before the URL is built, the state is matched before the code is
 * spent, and the tokens are wiped only after the result holds its copies.
 */
#include "src/signin/console_login_flow.hpp"

#include <fmt/format.h>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/time.hpp"
#include "sdk/ovx_config/loader.hpp"
#include "sdk/ovx_credential_types/credentials.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/operation/get_caller_identity.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/signin/attempts.hpp"
#include "src/signin/pkce.hpp"

namespace zarn::commands {
namespace {

namespace cb = oauth::callback_server;
namespace tx = oauth::token_exchange;
using profiles::ConsoleLoginError;
using profiles::ConsoleLoginErrorCode;

constexpr std::string_view flow_log_target = "zarn::commands";

// Returns the unexpected wrapper rather than an answer, so one co_return failure(...) converts to
// the flow's expected type at each early exit.
std::unexpected<ConsoleLoginError> failure(ConsoleLoginErrorCode code, std::string details = {}) {
  return std::unexpected(ConsoleLoginError{code, std::move(details)});
}

ovx::runtime::Task<std::expected<void, oauth::Error>> open_with_desktop(ovx::host::AppHandle app, std::string url) {
  // The raw pointer is usable across the await because `app` is a by-value parameter and so lives
  // in the coroutine frame until the task ends.
  ovx::host::App* host = app.get();
  // Named before the await: g++ 12 copies a capturing lambda made inside a co_await bytewise.
  auto open = [host, url = std::move(url)] { return host->desktop().open(url); };
  // Two results are nested here: the outer one says whether the call ran on the main thread at
  // all, the inner one whether the desktop accepted the URL. The inner one may be read only once
  // the outer one has succeeded.
  auto opened = co_await host->run_on_main(std::move(open));
  if (!opened) co_return std::unexpected(oauth::Error{.kind = oauth::Error::Kind::browser_unreachable, .host_error = opened.error()});
  // The desktop's interface words its refusal itself.
  if (!*opened) co_return std::unexpected(oauth::Error{.kind = oauth::Error::Kind::browser_not_opened, .detail = std::move(opened->error())});
  co_return std::expected<void, oauth::Error>();
}

// Step 12's sorting of an exchange failure by its words, in this order.
ConsoleLoginError classify_exchange_error(std::string text) {
  // The match is case-sensitive and runs on the wording from oauth::display_text, so rewording an
  // error there can change the code the page receives.
  if (text.find("400") != std::string::npos || text.find("Invalid") != std::string::npos ||
      text.find("expired") != std::string::npos)
    return {ConsoleLoginErrorCode::InvalidAuthCode, {}};
  // Reached only when no earlier word matched: a text holding both "400" and "permission" counts
  // as an invalid code.
  if (text.find("403") != std::string::npos || text.find("permission") != std::string::npos)
    return {ConsoleLoginErrorCode::MissingPermissions, {}};
  // Only this branch keeps the text. "Token exchange failed with status 500 Internal Server Error"
  // matches none of the words and arrives here whole.
  return {ConsoleLoginErrorCode::NetworkError, std::move(text)};
}

bool same_bytes(std::string_view a, std::string_view b) { return a.size() == b.size() && a == b; }

using ovx_sdk_quarn::operation::get_caller_identity::GetCallerIdentityOutput;

// A failed caller-identity step: the SDK's kind of failure, which the page gets, and its whole cause
// chain (a cap, a time-out, the answer's fault), which the log keeps.
struct IdentityFailure {
  std::string kind;
  std::string causes;
};

// Step 13's SDK load with the new credentials and its GetCallerIdentity, as one task that the flow
// bounds and races against the cancel. An SDK that cannot be set up cannot build the request.
ovx::runtime::Task<std::expected<GetCallerIdentityOutput, IdentityFailure>> caller_identity(
    std::string region, ovx_credential_types::Credentials credentials,
    std::shared_ptr<const ovx::base::Environment> sdk_environment) {
  // The parameters are taken by value because the task is built first and awaited later, inside
  // the time-out and the race; references to the caller's temporaries could dangle by then.
  auto loader = ovx_config::loader::new_config_loader(ovx_fernix_types::BehaviorVersion::latest())
                    .region(ovx_types::Region{std::move(region)})
                    .credentials_provider(std::move(credentials));
  if (sdk_environment) loader = std::move(loader).env(std::move(sdk_environment));
  auto sdk = co_await std::move(loader).load();
  if (!sdk)
    co_return std::unexpected(IdentityFailure{"failed to construct request", ovx_fernix_types::error_chain_text(sdk.error())});
  ovx_sdk_quarn::Client quarn(*sdk);
  auto identity = co_await quarn.get_caller_identity().send();
  if (!identity)
    co_return std::unexpected(IdentityFailure{identity.error().to_string(), ovx_fernix_types::error_chain_text(identity.error())});
  co_return std::move(*identity);
}

}  // namespace

ovx::runtime::Task<CallbackWait> wait_for_callback(const cb::CallbackServer& server, std::chrono::nanoseconds limit,
                                                   std::chrono::nanoseconds poll) {
  // The end is fixed once, so time spent in the passes does not stretch the limit. With a limit of
  // 250 ms and a poll of 100 ms, the slot is looked at after about 0, 100, 200 and 250 ms. The
  // slot is read before the time is checked, so even a zero limit gets one look.
  const ovx::runtime::Instant end = ovx::runtime::monotonic_now() + limit;
  while (true) {
    if (server.outcome_ready->load(std::memory_order_acquire)) {
      // The outcome is copied in an inner scope so that the lock is released before the coroutine
      // returns or sleeps; a connection task can still replace the outcome meanwhile.
      std::optional<cb::CallbackOutcome> copy;
      {
        auto lock = cb::lock_callback_outcome(*server.outcome);
        copy = server.outcome->outcome;
      }
      if (copy) co_return CallbackWait{std::move(copy), false};
    }
    if (server.cancel->load()) co_return CallbackWait{std::nullopt, true};
    const ovx::runtime::Instant now = ovx::runtime::monotonic_now();
    if (now >= end) co_return CallbackWait{std::nullopt, false};
    co_await ovx::runtime::sleep_until(std::min(now + poll, end));
  }
}

ovx::runtime::Task<ConsoleLoginAnswer> initiate_console_login(ovx::host::AppHandle app, std::string profile_name,
                                                              std::string region, std::string attempt_id,
                                                              ConsoleLoginServices services) {
  if (auto local = ensure_main_window_is_local(*app); !local)
    co_return failure(ConsoleLoginErrorCode::Other, display_text(local.error()));
  // Read before the server starts, so a failed lookup ends the attempt with no socket or browser
  // page opened. The value waits here until it becomes the result's existing_qrn.
  auto existing = lookup_login_session(*services.environment, profile_name);
  if (!existing) co_return failure(ConsoleLoginErrorCode::SystemError, profiles::display_text(existing.error()));

  // Declared first so that it is released last: the entry exists for the whole command.
  std::optional<ConsoleLoginAttemptGuard> guard;
  oauth::PkcePair pkce = oauth::generate_pkce_pair();
  const std::string state = oauth::generate_oauth_state();
  auto started = cb::start_callback_server();
  if (!started)
    co_return failure(ConsoleLoginErrorCode::SystemError,
                      fmt::format("Failed to start callback server: {}", oauth::display_text(started.error())));
  cb::CallbackServer& server = *started;
  auto registry = app->state<ActiveConsoleLogins>();
  if (!registry) ovx::base::fatal("the console sign-in registry was never registered");
  // The guard can be filled only now, because it registers the cancel flag that the started server
  // created. Whoever sets that flag through the registry reaches every later wait that is given
  // server.cancel.
  guard.emplace(register_console_login_attempt(std::move(registry), attempt_id, server.cancel));
  // Covers the early returns below and a dropped task. It is declared after `started`, so it is
  // destroyed first and its reference to the server is still valid.
  struct StopOnExit {
    cb::CallbackServer& server;
    ~StopOnExit() { cb::stop_callback_server(server); }
  } stop_on_exit{server};

  // Needs the port the system picked, so it cannot be built before the server is bound. The same
  // string goes into the authorization URL and later into the token exchange, since OAuth requires
  // the two to match.
  const std::string redirect = oauth::callback_redirect_uri(server.port);
  // Created before the browser opens, so a client that cannot be set up fails the attempt without
  // sending the user to a page.
  auto client = tx::create_token_exchange_client(region, std::move(services.token_exchange));
  if (!client) co_return failure(ConsoleLoginErrorCode::SystemError, oauth::display_text(client.error()));
  std::string url = oauth::build_console_authorize_url(region, redirect, pkce.code_challenge, state);
  OVX_LOG_INFO(flow_log_target, "Starting Console login OAuth flow for region: {}", region);

  std::expected<void, oauth::Error> opened;
  if (services.open_url) {
    opened = co_await services.open_url(app, std::move(url));
  } else {
    opened = co_await open_with_desktop(app, std::move(url));
  }
  if (!opened) {
    co_return failure(ConsoleLoginErrorCode::SystemError,
                      fmt::format("Failed to open browser: {}", oauth::display_text(opened.error())));
  }

  CallbackWait waited = co_await wait_for_callback(server, services.wait_limit, services.poll_interval);
  // Stops listening as soon as the wait ends instead of holding the port through the exchange. A
  // connection already open can still deliver its result page, and the second stop from
  // stop_on_exit does nothing.
  cb::stop_callback_server(server);
  if (!waited.outcome) {
    co_return failure(waited.cancelled ? ConsoleLoginErrorCode::AuthenticationCancelled : ConsoleLoginErrorCode::Timeout);
  }
  if (auto* error = std::get_if<cb::CallbackError>(&*waited.outcome)) {
    // A missing state is tolerated for an error, which can only end the attempt; a state that is
    // present must match.
    if (!error->state) {
      OVX_LOG_WARN(flow_log_target, "OAuth error callback omitted the state parameter; surfacing the error anyway");
    } else if (!same_bytes(*error->state, state)) {
      OVX_LOG_WARN(flow_log_target, "OAuth error callback had a mismatched state parameter; discarding");
      co_return failure(ConsoleLoginErrorCode::SecurityViolation);
    }
    co_return std::unexpected(classify_token_error(*error));
  }
  auto& success = std::get<cb::CallbackSuccess>(*waited.outcome);
  // Must precede the exchange: a code that came without this attempt's state is never redeemed.
  if (!same_bytes(success.state, state)) co_return failure(ConsoleLoginErrorCode::SecurityViolation);

  // The code and the verifier are moved out, so neither can be used again after this call.
  auto exchanged = co_await tx::exchange_authorization_code(*client, std::move(success.code),
                                                            std::move(pkce.code_verifier), redirect, server.cancel);
  // Tested before the sorting by words: "Token exchange cancelled" contains none of them and would
  // be reported as a NetworkError.
  if (!exchanged && exchanged.error().kind == oauth::Error::Kind::cancelled)
    co_return failure(ConsoleLoginErrorCode::AuthenticationCancelled);
  if (!exchanged) co_return std::unexpected(classify_exchange_error(oauth::display_text(exchanged.error())));
  // A reference into `exchanged`, not a copy: it must not be read for secrets after the wipe at
  // the end.
  const profiles::AccessToken& access = exchanged->tokens.access_token;

  ovx_credential_types::Credentials credentials(access.access_key_id, access.secret_access_key, access.session_token,
                                                std::nullopt, "console-login");
  auto confirming = ovx::runtime::timeout(services.caller_identity_limit,
                                          caller_identity(region, std::move(credentials), services.sdk_environment));
  auto cancelled = tx::wait_for_cancel(server.cancel);
  // The argument order fixes the index: 0 is the bounded identity step, 1 the cancel.
  auto confirmed = co_await ovx::runtime::select_biased(std::move(confirming), std::move(cancelled));
  if (confirmed.index() == 1) co_return failure(ConsoleLoginErrorCode::AuthenticationCancelled);
  auto& bounded = std::get<0>(confirmed);
  constexpr std::string_view timed_out = "request has timed out";
  // Folds two layers into one: an empty `bounded` means the time ran out and gets a failure made
  // here, while a filled one holds the step's own success or failure.
  std::expected<GetCallerIdentityOutput, IdentityFailure> identity =
      bounded ? std::move(*bounded)
              : std::unexpected(IdentityFailure{std::string(timed_out),
                                                fmt::format("{}: {}", timed_out, tx::no_answer_text(services.caller_identity_limit))});
  if (!identity) {
    OVX_LOG_ERROR(flow_log_target, "Failed to get caller identity: {}", identity.error().causes);
    co_return failure(ConsoleLoginErrorCode::NetworkError, "Failed to get caller identity: " + identity.error().kind);
  }
  // Both fields are optional in the answer, and a successful call without them still fails the
  // sign-in, so the dereferences below always have a value.
  if (!identity->qrn) co_return failure(ConsoleLoginErrorCode::SystemError, "No QRN in caller identity response");
  if (!identity->account)
    co_return failure(ConsoleLoginErrorCode::SystemError, "No account ID in caller identity response");
  OVX_LOG_INFO(flow_log_target, "Login session QRN: {}", *identity->qrn);
  OVX_LOG_INFO(flow_log_target, "Account ID: {}", *identity->account);

  profiles::ConsoleLoginResult result;
  profiles::ConsoleLoginCredentials& out = result.credentials;
  out.access_key_id = access.access_key_id;
  out.secret_access_key = ovx::base::SecretString(access.secret_access_key);
  out.session_token = ovx::base::SecretString(access.session_token);
  out.refresh_token = ovx::base::SecretString(exchanged->tokens.refresh_token);
  out.login_session_qrn = *identity->qrn;
  out.account_id = *identity->account;
  out.token_type = exchanged->tokens.token_type;
  out.id_token = ovx::base::SecretString(exchanged->tokens.id_token);
  out.dpop_key_pem = std::move(exchanged->dpop_key_pem);
  result.existing_qrn = std::move(*existing);
  result.new_qrn = *identity->qrn;
  // Comes last because `access` refers to these same strings: wiped any earlier, the result would
  // receive overwritten secrets.
  for (std::string* secret : {&exchanged->tokens.access_token.secret_access_key, &exchanged->tokens.access_token.session_token,
                              &exchanged->tokens.refresh_token, &exchanged->tokens.id_token}) {
    ovx::base::secure_wipe(secret->data(), secret->size());
  }
  co_return result;
}

}  // namespace zarn::commands
