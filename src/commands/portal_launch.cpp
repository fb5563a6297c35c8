/*
 * Runs a launch as a series of checks, each able to end it with an answer, and points the main
 * window at the target once they pass. `launch_portal` drives the order; for a local profile it
 * first awaits `prove_local_profile`, which builds the credentials chain, tries it with a
 * caller-identity call and then stores it in `KCMCredentials`. What the launch chose is written to
 * the shared run-time configuration before the listener switch and the reachability probe. The
 * process-wide slot is peeked at early to drop repeats cheaply, and claimed just before
 * navigation, after the last await.
 */
#include "src/commands/portal_launch.hpp"

#include <mutex>

#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/base/system_time.hpp"
#include "platform/host/origin.hpp"
#include "platform/http/uri.hpp"
#include "platform/runtime/combinators.hpp"
#include "sdk/ovx_config/default_provider/chains.hpp"
#include "sdk/ovx_config/loader.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/operation/get_caller_identity.hpp"
#include "src/commands/capabilities.hpp"
#include "src/commands/local_credentials.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/commands/profile_commands.hpp"
#include "src/logging/logging.hpp"
#include "src/network/internet_connection.hpp"
#include "src/network/url.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/signin/pkce.hpp"

namespace zarn::commands {

namespace {

constexpr std::string_view repeat_text = "Ignoring a repeat of the launch already navigating";

// `key` is read and written under `mutex`. An empty `key` means that no launch is navigating,
// which is distinct from a launch whose key is some particular text.
struct NavigatingLaunch {
  std::mutex mutex;
  std::optional<std::string> key;
};
// A function-local static is built on first use, once even when threads race for it, and lasts as
// long as the process, so the reference can be kept without an owner.
NavigatingLaunch& navigating_launch() {
  static NavigatingLaunch slot;
  return slot;
}

// Looks without claiming: an empty slot compares unequal to every string, so the answer is then
// false. The answer can be out of date as soon as the lock is released, so `launch_portal` still
// has to go through `begin_navigating_launch` before it navigates.
bool is_navigating(const std::string& key) {
  std::lock_guard lock(navigating_launch().mutex);
  return navigating_launch().key == key;
}

// Works for an error type that writes its text into a string it is given, which is how the SDK
// errors used below report themselves.
template <class E>
std::string display_of(const E& error) {
  std::string text;
  error.display(text);
  return text;
}

// The caller's environment as the SDK's shared handle; it outlives every load made here.
ovx_config::provider_config::Env sdk_env(const Services& services) {
  // The empty owner means this handle keeps nothing alive; the environment in `services` must stay
  // in place until the load using the handle has finished.
  return ovx_config::provider_config::Env(std::shared_ptr<void>(), services.environment);
}

// The fragment as the URL standard's fragment percent-encode set writes it.
std::string fragment_encode(std::string_view text) {
  std::string out;
  // The unsigned type makes bytes from 0x80 up compare as 128 to 255 and format as two hex digits.
  // "kcmProfile=my dev" becomes "kcmProfile=my%20dev", and a two-byte UTF-8 letter C3 A9 becomes
  // "%C3%A9". A percent sign is outside the set and passes through unchanged.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == '"' || c == '<' || c == '>' || c == '`' || c >= 0x7f) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += char(c);
    }
  }
  return out;
}

// The answer for a local profile whose credentials do not work: the special code when a console
// sign-in made the profile, else `otherwise`.
Outcome credentials_refused(const Services& services, const std::string& profile, std::string_view log_text,
                            std::string otherwise) {
  // If the session lookup itself fails, its error is answered in place of both other texts, since
  // it is then unknown which of them applies.
  auto has_session = profiles::profile_has_login_session(*services.environment, profile);
  if (!has_session) return fail(profiles::display_text(has_session.error()));
  if (*has_session) {
    OVX_LOG_INFO(target, "{}", log_text);
    return fail(std::string(console_credentials_expired));
  }
  return fail(std::move(otherwise));
}

using CredentialsChain = ovx_config::default_provider::credentials::DefaultCredentialsChain;

// The profile's default chain, once it has yielded credentials; else the provider's error text.
ovx::runtime::Task<std::expected<CredentialsChain, std::string>> chain_with_credentials(
    ovx_config::default_provider::credentials::Builder builder) {
  auto chain = co_await std::move(builder).build();
  {
    // Building the chain proves nothing by itself, so it is asked once here. The block ends the
    // request and its result before the chain is moved out, so neither can still refer to the
    // chain at that point.
    auto asked = chain.credentials();
    auto provided = co_await asked;
    if (!provided) co_return std::unexpected(display_of(provided.error()));
  }
  co_return std::move(chain);
}

// A caller-identity call made from the profile's loaded configuration: the caller's QRN, or the
// failure's kind text.
ovx::runtime::Task<std::expected<std::optional<std::string>, std::string>> caller_qrn(const LaunchPortalInput& input,
                                                                                     const Services& services) {
  auto loader = ovx_config::loader::new_config_loader(ovx_config::loader::BehaviorVersion::v2026_01_12())
                    .env(sdk_env(services))
                    .profile_name(input.profile_name);
  auto loaded = co_await std::move(loader).load();
  // The loader's own error is replaced by a fixed text, which the caller puts after "Credential
  // validation failed: ".
  if (!loaded) co_return std::unexpected(std::string("failed to construct request"));
  const ovx_sdk_quarn::Client client(*loaded);
  auto identity = co_await client.get_caller_identity().send();
  if (!identity) co_return std::unexpected(display_of(identity.error()));
  // An accepted call without a QRN is still a success: the outer value is present and holds an
  // empty optional, which is logged as "None".
  co_return std::move(identity->qrn);
}

// Proves a local profile: its default chain yields credentials, and the security-token service
// accepts a caller-identity call made from the loaded configuration. The SDK bounds neither, so
// each step ends at `credential_check_limit`, as that step's failure. On success the chain is
// what the local credentials are served from.
ovx::runtime::Task<std::optional<Outcome>> prove_local_profile(ovx::host::App& app, const LaunchPortalInput& input,
                                                               const Services& services) {
  namespace pc = ovx_config::provider_config;
  ovx_config::default_provider::credentials::Builder builder;
  builder.profile_name(input.profile_name).configure(pc::provider_config_with_env(pc::new_provider_config(), sdk_env(services)));
  auto providing = chain_with_credentials(std::move(builder));
  // The result has two layers: the outer one is missing when the time limit ran out, the inner one
  // carries the chain's own failure. Both end up in `chain_error`, so a timeout and a refusal get
  // the same answer below.
  auto provided = co_await ovx::runtime::timeout(services.credential_check_limit, std::move(providing));
  std::optional<std::string> chain_error;
  if (!provided) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(services.credential_check_limit).count();
    chain_error = display_of(ovx_credential_types::CredentialsError::provider_timed_out(ovx::base::Duration::millis(millis)));
  } else if (!*provided) {
    chain_error = std::move(provided->error());
  }
  if (chain_error) {
    co_return credentials_refused(
        services, input.profile_name, "Console profile credentials missing or invalid, returning special error code",
        fmt::format("Error fetching credentials from profile {}. Is this profile configured correctly?\n {}",
                    input.profile_name, *chain_error));
  }
  // Past the check above both layers hold a value: the first star opens the timeout's result, the
  // second the chain's.
  CredentialsChain chain = std::move(**provided);

  auto calling = caller_qrn(input, services);
  // The limit starts afresh for this step, so the two checks together may take up to twice
  // `credential_check_limit`. With a limit of 5 seconds, for example, that is about 10.
  auto called = co_await ovx::runtime::timeout(services.credential_check_limit, std::move(calling));
  std::optional<std::string> call_error;
  if (!called) {
    call_error = "request has timed out";
  } else if (!*called) {
    call_error = std::move(called->error());
  } else {
    const std::optional<std::string>& qrn = **called;
    OVX_LOG_INFO(target, "Quarn GetCallerIdentity succeeded for profile {}: {}", input.profile_name,
                 qrn ? fmt::format("Some({:?})", *qrn) : std::string("None"));
  }
  if (call_error) {
    OVX_LOG_INFO(target, "Quarn GetCallerIdentity failed for profile {}: {}", input.profile_name, *call_error);
    co_return credentials_refused(services, input.profile_name,
                                  "Console profile credentials expired, returning special error code",
                                  "Credential validation failed: " + *call_error);
  }

  // Reached after both checks have passed, so a refused launch leaves the chain stored by an
  // earlier one in place.
  auto credentials = app.state<KCMCredentials>();
  if (!credentials) ovx::base::fatal("the local credentials state was never registered");
  auto guard = co_await credentials->mutex.lock();
  credentials->chain.emplace(std::move(chain));
  co_return std::nullopt;
}

}  // namespace

bool begin_navigating_launch(const std::string& key) {
  // The comparison and the store happen under one lock. Of two equal launches arriving together,
  // one stores the key and gets true, and the other finds it there and gets false.
  std::lock_guard lock(navigating_launch().mutex);
  if (navigating_launch().key == key) return false;
  navigating_launch().key = key;
  return true;
}

void clear_navigating_launch() {
  std::lock_guard lock(navigating_launch().mutex);
  navigating_launch().key.reset();
}

ovx::runtime::Task<bool> connectivity_get(std::string url) {
  // A URL that cannot be parsed counts as unreachable, and no request is sent. The status of an
  // answer is not looked at.
  auto uri = ovx::http::parse_uri(url);
  if (!uri) co_return false;
  auto response = co_await internet_connection::connectivity_http_client().send(ovx::http::Request("GET", std::move(*uri)));
  co_return response.has_value();
}

ovx::runtime::Task<Outcome> launch_portal(ovx::host::AppHandle app, LaunchPortalInput input,
                                          std::shared_ptr<const Services> services) {
  const std::string key = input.debug_text();
  OVX_LOG_INFO(target, "Launch monitor for: {}", key);
  if (auto local = ensure_main_window_is_local(*app); !local) co_return fail(display_text(local.error()));
  // Answers a repeat before the credential checks and the network are touched. The slot is not
  // taken yet, so a launch that fails further down has nothing to release.
  if (is_navigating(key)) {
    OVX_LOG_INFO(target, "{}", repeat_text);
    co_return nullptr;
  }

  auto url = network::parse_absolute_url(input.url);
  if (!url) co_return fail(std::string(untrusted_url_text));
  auto host = validate_trusted_url(*url);
  if (!host) co_return fail(std::string(untrusted_url_text));
  grant_download_capabilities(*app, *host, input.url);

  if (input.profile_is_local) {
    // An empty result means the profile is proven and the launch goes on; a value is the finished
    // answer for the page.
    auto refused = co_await prove_local_profile(*app, input, *services);
    if (refused) co_return std::move(*refused);
  }

  auto config = app->state<ConfigState>();
  if (!config) ovx::base::fatal("the configuration state was never registered");
  // The requested URL is the starting choice; a configured start URL replaces it if it parses, and
  // one that does not parse leaves it as it is.
  network::Url target_url = *url;
  bool use_system_browser = false;
  std::optional<std::string> start_url;
  {
    // The block limits the lock to these assignments. What is needed later is copied out, because
    // the lock must be free before the listener switch and the awaits that follow.
    std::unique_lock lock(config->mutex);
    config::RuntimeConfig& runtime = config->value.runtime;
    runtime.profile_name = input.profile_name;
    runtime.profile_is_local = input.profile_is_local;
    runtime.use_as_default_keldrane_profile = input.use_as_default_keldrane_profile;
    if (runtime.start_url) {
      if (auto start = network::parse_absolute_url(*runtime.start_url)) target_url = *start;
    }
    use_system_browser = runtime.use_system_browser_for_login;
    start_url = runtime.start_url;
  }
  // Another instance serves the profile and now shows it; this one exits and must not navigate.
  if (services->switch_listener_channel && services->switch_listener_channel(app, start_url, input.profile_name)) {
    co_return nullptr;
  }

  if (!app->get_window("main")) ovx::base::fatal("the main window is gone");
  // The earlier check covered `input.url`; the target may have come from the configured start URL
  // instead, so it has to pass on its own.
  auto target_trusted = validate_trusted_url(target_url);
  if (!target_trusted) {
    logging::log_warning_text("Invalid start URL: ", display_text(target_trusted.error()));
    co_return fail(display_text(target_trusted.error()));
  }

  // The embedded interface over https is served by the window itself: nothing to reach there.
  const bool probe = url->host != ovx::host::asset_https_host && (url->scheme == "https" || url->scheme == "http");
  if (probe) {
    auto get = services->reachability_get(url->text());
    auto reached = co_await ovx::runtime::timeout(reachability_limit, std::move(get));
    // The first test is the time limit running out, the second a probe that finished without an
    // answer. Both are reported as no connection.
    if (!reached || !*reached) {
      co_return fail(fmt::format(
          "Could not connect to {}. Please ensure network connectivity exists to this address as it is", url->text()));
    }
  }

  // Placed after the probe, so a launch to an unreachable site does not change the render client's
  // default.
  apply_default_profile_choice(input, *services);

  if (use_system_browser) {
    oauth::PkcePair pair = oauth::generate_pkce_pair();
    target_url.fragment = fragment_encode("kcmProfile=" + input.profile_name);
    // The lock is taken anew because it was released before the awaits. Verifier and challenge are
    // stored under the same hold, so a reader with the lock cannot see halves of two different
    // pairs.
    std::unique_lock lock(config->mutex);
    config->value.runtime.pkce_code_verifier = std::string(pair.code_verifier.reveal());
    config->value.runtime.pkce_code_challenge = std::move(pair.code_challenge);
  }

  // Another equal launch may have passed the early peek while this one was awaiting, so the claim
  // decides which of them navigates. No await follows it.
  if (!begin_navigating_launch(key)) {
    OVX_LOG_INFO(target, "{}", repeat_text);
    co_return nullptr;
  }
  // Looked up again, because the window may have closed during the awaits since the first lookup.
  auto main = app->get_window("main");
  if (!main) ovx::base::fatal("the main window is gone");
  const std::string target_text = target_url.text();
  if (auto navigated = main->evaluate_script(internet_connection::navigation_script(target_text)); !navigated) {
    logging::log_error_text("Error navigating to Studio", ovx::host::display_text(navigated.error()));
    // Without this the user's next try with the same input would be taken for a repeat and
    // ignored.
    clear_navigating_launch();
    co_return fail(std::string(ovx::host::display_text(navigated.error())));
  }
  OVX_LOG_INFO(target, "Logging into {}", target_text);
  if (services->start_dadudiv_load_check) services->start_dadudiv_load_check();
  co_return nullptr;
}

}  // namespace zarn::commands
