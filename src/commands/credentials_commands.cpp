#include "src/commands/credentials_commands.hpp"

#include <chrono>

#include <fmt/format.h>

#include "platform/base/log.hpp"
#include "platform/base/secret.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/commands/portal_launch.hpp"
#include "src/commands/profile_commands.hpp"
#include "src/logging/logging.hpp"
#include "src/profiles/client_config.hpp"
#include "src/profiles/console_login.hpp"
#include "src/profiles/credentials_file.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/telemetry/telemetry_events.hpp"
#include "src/utils/atomic_file.hpp"

namespace zarn::commands {
namespace {

void wipe(std::string& secret) {
  ovx::base::secure_wipe(secret.data(), secret.size());
  secret.clear();
}

// The credential-process document, in a wiping buffer.
ovx::base::SecretString credentials_document(const SetCredentialsInput& input, const profiles::UtcInstant& expiration) {
  const profiles::CredentialProcessOutput output{
      1, input.access_key, input.secret_key.clone(), input.session_token.clone(), expiration, input.account_id};
  ovx::base::SecretString document;
  profiles::write_credential_process_output_2(output, document);
  return document;
}

std::expected<std::filesystem::path, Error> write_credentials_file(const std::filesystem::path& cache_dir,
                                                                  const std::string& profile_name,
                                                                  const ovx::base::SecretString& document) {
  auto path = profiles::credentials_file_path(cache_dir, profile_name);
  if (!path) return std::unexpected(Error{.kind = Error::Kind::credentials_path_invalid, .cause = std::move(path.error())});
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) return std::unexpected(Error{.kind = Error::Kind::cache_directory_failed, .path = cache_dir, .os_error = ec});
  auto written = utils::write_private_file_atomically(*path, document.reveal());
  if (!written) return std::unexpected(Error{.kind = Error::Kind::credentials_write_failed, .cause = std::move(written.error())});
  return *path;
}

}  // namespace

Outcome set_credentials(const ovx::host::AppHandle& app, ConfigState& config, const SetCredentialsInput& input,
                        const std::filesystem::path& cache_dir, const Services& services) {
  auto expiration = logging::log_error(profiles::parse_rfc3339(input.expiration), "Error parsing expiration time");
  if (!expiration) return fail(expiration.error());
  const ovx::base::SecretString document = credentials_document(input, *expiration);

  ovx::host::WindowPtr main = app->get_window("main");
  if (!main) return fail("Main window not found");
  auto url = main->url();
  if (!url) return fail(fmt::format("Failed to get window URL: {}", ovx::host::display_text(url.error())));

  std::unique_lock lock(config.mutex);
  config::AggregateConfig& state = config.value;
  const std::string profile_name = state.runtime.profile_name;
  state.runtime.connection_state = config::Connected{profile_name};
  state.runtime.pkce_code_verifier.reset();
  state.runtime.pkce_code_challenge.reset();
  state.runtime.start_url = *url;

  auto credentials_path =
      logging::log_error(write_credentials_file(cache_dir, profile_name, document), "Error writing credentials file");
  if (!credentials_path) return fail(credentials_path.error());

  if (!state.runtime.has_written_profile_to_ovx_config) {
    OVX_LOG_INFO(target, "Writing Profile to .ovx/config");
    std::optional<profiles::Error> shared_config_error;
    auto created = create_dadudiv_profile({profile_name, input.region, input.user_id, input.identity_store_id},
                                          {input.dadudiv_id, input.dadudiv_url, input.subdomain}, state.disk,
                                          std::nullopt, state.runtime.use_as_default_keldrane_profile == true,
                                          state.runtime.config_file_path, *credentials_path, services,
                                          &shared_config_error);
    // A shared configuration that could not be rewritten (it stays as it was) is a profile the
    // cloud's tools will not find: the page hears of it as of any other failed write, and the next
    // call tries again.
    std::optional<std::string> write_error;
    if (shared_config_error) {
      write_error = profiles::display_text(*shared_config_error);
    } else if (!created) {
      write_error = display_text(created.error());
    }
    if (!write_error) {
      state.runtime.has_written_profile_to_ovx_config = true;
    } else {
      OVX_LOG_ERROR(target, "Failed to write OVX config: {}", *write_error);
      app->emit("ovx-config-write-error", Json{{"error", *write_error}, {"path", "~/.ovx/config"}});
    }
  }

  telemetry::lock_telemetry()->set_dadudiv_id(input.dadudiv_id);
  telemetry::lock_telemetry()->set_region(input.region);
  telemetry::lock_telemetry()->record_app_login_event();

  if (state.disk.enable_updates && services.start_update_check) {
    auto started = services.start_update_check(app, profile_name, input.dadudiv_api_url_base, input.region);
    if (!started) OVX_LOG_ERROR(target, "Failed to spawn update-check thread: {}", started.error().message());
  }

  const bool minimize = std::exchange(state.runtime.should_minimize_after_login, false);
  config::AggregateConfig snapshot = state;
  lock.unlock();

  if (minimize) {
    if (auto window = app->get_window("main")) (void)window->minimize();
  }
  if (services.update_ui_for_connection_state) services.update_ui_for_connection_state(app, snapshot);
  return JsonText{config::config_to_json_text(snapshot.disk)};
}

Outcome reset_ui(const ovx::host::AppHandle& app, ConfigState& config, const Services& services, bool creds_expired) {
  // Read before the lock: the shared configuration is another process's file.
  std::optional<std::string> default_profile;
  if (auto doc = profiles::read_client_config(*services.environment)) {
    default_profile = profiles::read_default_profile_name(*doc);
  } else if (!doc.error().is_not_found()) {
    OVX_LOG_ERROR(target, "{}", profiles::display_text(doc.error()));
  }
  std::unique_lock lock(config.mutex);
  config::RuntimeConfig& runtime = config.value.runtime;
  runtime.connection_state = config::Disconnected{};
  runtime.has_written_profile_to_ovx_config = false;
  runtime.start_url.reset();
  runtime.default_keldrane_profile = std::move(default_profile);
  config::AggregateConfig snapshot = config.value;
  lock.unlock();
  // The same launch may run again once the page is back at its start.
  clear_navigating_launch();
  // The monitor site's credentials ran out while the user may be looking elsewhere.
  if (creds_expired) {
    if (auto window = app->get_window("main")) {
      logging::log_error(window->request_user_attention(ovx::host::Attention::informational),
                         "Failed to request user attention for expired credentials");
    }
  }
  if (services.update_ui_for_connection_state) services.update_ui_for_connection_state(app, snapshot);
  return nullptr;
}

Outcome complete_console_login_profile(const ovx::host::AppHandle& app, const std::string& profile_name,
                                       const std::string& region, const ConsoleLoginCredentials& credentials,
                                       std::optional<bool> use_as_default, const Services& services) {
  if (auto local = ensure_main_window_is_local(*app); !local) return fail(display_text(local.error()));
  profiles::TokenResponse token;
  token.access_token = {credentials.access_key_id, std::string(credentials.secret_access_key.reveal()),
                        std::string(credentials.session_token.reveal()), credentials.account_id, std::nullopt};
  token.token_type = credentials.token_type;
  token.refresh_token = std::string(credentials.refresh_token.reveal());
  token.id_token = std::string(credentials.id_token.reveal());
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto saved = profiles::save_console_login_profile(*services.environment, profile_name, region, token,
                                                    credentials.dpop_key_pem.reveal(), credentials.login_session_qrn,
                                                    credentials.account_id, now.count());
  for (std::string* secret : {&token.access_token.secret_access_key, &token.access_token.session_token,
                              &token.refresh_token, &token.id_token}) {
    wipe(*secret);
  }
  if (!saved) return fail(fmt::format("Failed to create profile: {}", profiles::display_text(saved.error())));

  if (use_as_default == true) {
    const ovx::base::Environment& env = *services.environment;
    (void)logging::log_error(
        profiles::write_client_config(profiles::resolve_home_dir(env) / ".keldrane", profiles::current_executable_path(env),
                                      profile_name, true),
        "Error updating Keldrane config");
  }
  return nullptr;
}

}  // namespace zarn::commands
