#include "src/commands/local_credentials.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/runtime/blocking.hpp"
#include "src/commands/credentials_commands.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/logging/logging.hpp"
#include "src/profiles/credential_records.hpp"

namespace zarn::commands {

ovx::runtime::Task<Outcome> get_local_credentials(ovx::host::AppHandle app, std::shared_ptr<ConfigState> config,
                                                  std::shared_ptr<KCMCredentials> local, Services services) {
  {
    std::shared_lock lock(config->mutex);
    const auto& features = config->value.runtime.features;
    if (std::ranges::find(features, "local-credentials") == features.end()) co_return fail(std::string(invalid_command_text));
  }
  auto guard = co_await local->mutex.lock();
  if (!local->chain) co_return fail("Programming error: No local credentials selected");
  auto pending = local->chain->credentials();
  auto credentials = co_await pending;
  if (!credentials) {
    std::string text = credentials.error().to_string();
    logging::log_warning_text("Error retrieving credentials for OVX Profile", text);
    co_return fail(std::move(text));
  }
  ovx::host::WindowPtr main = app->get_window("main");
  if (!main) co_return fail("Main window not found");
  auto url = main->url();
  if (!url) co_return fail(fmt::format("Failed to get window URL: {}", ovx::host::display_text(url.error())));

  config::AggregateConfig snapshot;
  {
    std::unique_lock lock(config->mutex);
    config::RuntimeConfig& runtime = config->value.runtime;
    runtime.connection_state = config::Connected{runtime.profile_name};
    runtime.pkce_code_verifier.reset();
    runtime.pkce_code_challenge.reset();
    runtime.start_url = std::move(*url);
    snapshot = config->value;
  }
  if (services.update_ui_for_connection_state) services.update_ui_for_connection_state(app, snapshot);

  profiles::LocalCredentialsResult result;
  result.access_key_id = credentials->access_key_id();
  result.secret_access_key = credentials->secret_access_key();
  if (auto token = credentials->session_token()) result.session_token = std::string(*token);
  if (const auto& expiry = credentials->expiry()) {
    // Whole seconds times 1000 plus the truncated milliseconds of the fraction.
    result.expiration_millis = expiry->unix_seconds() * 1000 + expiry->subsec_nanos() / 1'000'000;
  }
  std::string text = profiles::write_local_credentials_result(result);
  ovx::base::secure_wipe(result.secret_access_key.data(), result.secret_access_key.size());
  guard.unlock();
  co_return JsonText{std::move(text)};
}

ovx::runtime::Task<Outcome> reset_ui_and_local_credentials(ovx::host::AppHandle app, std::shared_ptr<ConfigState> config,
                                                           std::shared_ptr<KCMCredentials> local, Services services,
                                                           bool creds_expired) {
  {
    auto guard = co_await local->mutex.lock();
    local->chain.reset();
  }
  auto reset = [app, config, services, creds_expired] { return reset_ui(app, *config, services, creds_expired); };
  co_return co_await ovx::runtime::spawn_blocking(std::move(reset));
}

}  // namespace zarn::commands
