#include "src/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/runtime/blocking.hpp"
#include "src/commands/connectivity_commands.hpp"
#include "src/commands/credentials_commands.hpp"
#include "src/commands/downloads.hpp"
#include "src/commands/file_commands.hpp"
#include "src/commands/http_clients.hpp"
#include "src/commands/job_submission.hpp"
#include "src/commands/local_credentials.hpp"
#include "src/commands/studio_validation.hpp"
#include "src/commands/profile_commands.hpp"
#include "src/localization/localization.hpp"
#include "src/utils/exit_utilities.hpp"
#include "src/commands/network_commands.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/commands/portal_launch.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/profiles/credential_records.hpp"
#include "src/signin/attempts.hpp"

namespace zarn::commands {
namespace {

// Takes one argument or answers its error: the first failing argument is the answer.
#define ZARN_TAKE(name, expression)          \
  auto name = (expression);                  \
  if (!name) return fail(name.error())

// --- Entries: the arguments in the table's order, then the body.

Outcome get_qesk_config_entry(Context& c) {
  auto config = c.state<ConfigState>();
  ZARN_TAKE(input, c.arg("input", read_get_qesk_config_arg));
  return get_qesk_config(*config, *input, c.services());
}

Outcome set_autologin_entry(Context& c) {
  ZARN_TAKE(auto_login, c.arg("autoLogin", read_bool_arg));
  return set_autologin(*auto_login, *c.state<ConfigState>());
}

Outcome set_start_animation_entry(Context& c) {
  auto config = c.state<ConfigState>();
  ZARN_TAKE(input, c.arg("input", read_start_animation_arg));
  return set_start_animation(*config, *input);
}

Outcome update_qesk_application_settings_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_application_settings_arg));
  return update_qesk_application_settings(c.app(), *input, *c.state<ConfigState>(), c.services());
}

Outcome get_user_preferences_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_get_user_preferences_input_arg));
  return get_user_preferences(*input, *c.state<ConfigState>(), *c.state<PreferencesState>());
}

Outcome set_user_preferences_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_set_user_preferences_input_arg));
  return set_user_preferences(*input, *c.state<ConfigState>(), *c.state<PreferencesState>());
}

Outcome clear_user_preferences_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_clear_user_preferences_input_arg));
  return clear_user_preferences(*input, *c.state<ConfigState>(), *c.state<PreferencesState>());
}

Outcome save_binary_file_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_save_binary_file_arg));
  return save_binary_file(*input);
}

Outcome open_folder_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_open_folder_arg));
  return open_folder(*input, c.services());
}

Outcome open_download_folder_entry(Context& c) { return open_download_folder(c.services()); }

ovx::runtime::Task<Outcome> read_download_status_file_entry(Context c) {
  auto input = c.arg("input", read_read_download_status_file_arg);
  if (!input) co_return fail(input.error());
  co_return co_await read_download_status_file(std::move(*input));
}

Outcome get_ovx_profiles_entry(Context& c) { return get_ovx_profiles(c.services()); }

Outcome delete_qesk_profile_entry(Context& c) {
  ZARN_TAKE(profile_name, c.arg("profileName", read_text_arg));
  ZARN_TAKE(cache_dir, c.app()->paths().app_cache_dir());
  auto config = c.state<ConfigState>();
  auto preferences = c.state<PreferencesState>();
  return delete_qesk_profile(*profile_name, *config, *preferences, *cache_dir, c.services());
}

Outcome update_qesk_profile_settings_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_profile_settings_arg));
  return update_qesk_profile_settings(*input, *c.state<ConfigState>(), c.services());
}

Outcome get_keldrane_home_dir_entry(Context& c) { return get_keldrane_home_dir(c.services()); }

Outcome set_session_info_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_set_session_info_input_arg));
  return set_session_info(c.app(), *input, c.services());
}

Outcome clear_data_and_exit_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_logout_and_clear_data_input_arg));
  ZARN_TAKE(cache_dir, c.app()->paths().app_cache_dir());
  auto config = c.state<ConfigState>();
  auto preferences = c.state<PreferencesState>();
  return clear_data_and_exit(c.app(), *config, *preferences, *cache_dir, c.services());
}

ovx::runtime::Task<Outcome> reset_ui_entry(Context c) {
  auto input = c.arg("input", read_reset_ui_arg);
  if (!input) co_return fail(input.error());
  co_return co_await reset_ui_and_local_credentials(c.app(), c.state<ConfigState>(), c.state<KCMCredentials>(),
                                                    c.services(), input->creds_expired);
}

ovx::runtime::Task<Outcome> get_local_credentials_entry(Context c) {
  auto config = c.state<ConfigState>();
  auto local = c.state<KCMCredentials>();
  auto input = c.arg("input", read_get_local_credentials_input_arg);
  if (!input) co_return fail(input.error());
  co_return co_await get_local_credentials(c.app(), std::move(config), std::move(local), c.services());
}

ovx::runtime::Task<Outcome> initiate_console_login_entry(Context c) {
  auto profile_name = c.arg("profileName", read_text_arg);
  if (!profile_name) co_return fail(profile_name.error());
  auto region = c.arg("region", read_text_arg);
  if (!region) co_return fail(region.error());
  auto attempt_id = c.arg("attemptId", read_text_arg);
  if (!attempt_id) co_return fail(attempt_id.error());
  ConsoleLoginServices services = c.services().console_login;
  services.environment = c.services().environment;
  auto answer = co_await initiate_console_login(c.app(), std::move(*profile_name), std::move(*region),
                                                std::move(*attempt_id), std::move(services));
  if (!answer) co_return std::unexpected(Failure{JsonText{profiles::write_console_login_error(answer.error())}});
  co_return JsonText{profiles::write_console_login_result(*answer)};
}

Outcome cancel_console_login_entry(Context& c) {
  ZARN_TAKE(attempt_id, c.arg("attemptId", read_text_arg));
  if (auto local = ensure_main_window_is_local(*c.app()); !local) {
    OVX_LOG_ERROR(target, "Refusing to cancel a Console sign-in requested from a non-local origin: {}", display_text(local.error()));
    return false;
  }
  return cancel_console_login_attempt(*c.state<ActiveConsoleLogins>(), *attempt_id);
}

Outcome set_credentials_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_set_credentials_input_arg));
  ZARN_TAKE(cache_dir, c.app()->paths().app_cache_dir());
  auto config = c.state<ConfigState>();
  return set_credentials(c.app(), *config, *input, *cache_dir, c.services());
}

Outcome complete_console_login_profile_entry(Context& c) {
  ZARN_TAKE(profile_name, c.arg("profileName", read_text_arg));
  ZARN_TAKE(region, c.arg("region", read_text_arg));
  ZARN_TAKE(credentials, c.arg("credentials", read_console_login_credentials_arg));
  ZARN_TAKE(use_as_default, c.optional_flag_arg("useAsDefaultKeldraneProfile"));
  return complete_console_login_profile(c.app(), *profile_name, *region, *credentials, *use_as_default, c.services());
}

// The calling web view; one that has closed since shows no local page.
#define ZARN_TAKE_WEBVIEW(name)                                    \
  auto name = c.webview();                                         \
  if (!name) return fail(std::string(invalid_command_text))

Outcome get_network_settings_entry(Context& c) {
  ZARN_TAKE_WEBVIEW(webview);
  return get_network_settings(*webview, c.services());
}

Outcome save_network_settings_entry(Context& c) {
  ZARN_TAKE_WEBVIEW(webview);
  ZARN_TAKE(settings, c.arg("settings", network::read_network_settings_arg));
  return save_network_settings(*webview, *settings, c.services());
}

Outcome open_network_settings_entry(Context& c) { return open_network_settings(*c.app(), c.services()); }

Outcome restart_to_apply_network_settings_entry(Context& c) {
  ZARN_TAKE_WEBVIEW(webview);
  return restart_to_apply_network_settings(c.app(), *webview);
}

ovx::runtime::Task<Outcome> run_network_diagnostics_entry(Context c) {
  auto webview = c.webview();
  auto input = c.arg("input", network::read_run_network_diagnostics_input_arg);
  if (!input) co_return fail(input.error());
  auto config = c.state<ConfigState>();
  co_return co_await run_network_diagnostics(std::move(webview), std::move(*input), std::move(config),
                                             c.app()->package_info().version);
}

ovx::runtime::Task<Outcome> check_network_status_entry(Context c) {
  co_return co_await check_network_status(c.state<ConfigState>());
}

ovx::runtime::Task<Outcome> launch_portal_entry(Context c) {
  auto input = c.arg("input", read_launch_portal_input_arg);
  if (!input) co_return fail(input.error());
  (void)c.state<ConfigState>();
  (void)c.state<KCMCredentials>();
  co_return co_await launch_portal(c.app(), std::move(*input), c.shared_services());
}

ovx::runtime::Task<Outcome> validate_studio_entry(Context c) {
  auto input = c.arg("input", read_validate_studio_arg);
  if (!input) co_return fail(input.error());
  co_return co_await validate_studio(std::move(*input), c.shared_services());
}

Outcome is_url_trusted_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_is_url_trusted_arg));
  return is_url_trusted(*input);
}

ovx::runtime::Task<Outcome> download_entry(Context c) {
  auto input = c.arg("input", read_download_arg);
  if (!input) co_return fail(input.error());
  co_return co_await download(c.app(), std::move(*input), c.shared_services());
}

Outcome save_log_entry(Context& c) {
  ZARN_TAKE(input, c.arg("input", read_save_log_arg));
  return save_log(c.app(), *input, c.services());
}

Outcome submit_job_bundle_entry(Context& c) { return submit_job_bundle_command(c.app(), c.services()); }

#undef ZARN_TAKE_WEBVIEW
#undef ZARN_TAKE

// Bodies that write files or wait on the preferences lock file run on the runtime's blocking
// pool, so that a slow disk or another process holding the lock never stalls the window.
const std::vector<CommandSpec> table = {
    {"get_qesk_config", Runs::inline_call, get_qesk_config_entry},
    {"set_autologin", Runs::task, set_autologin_entry},
    {"set_start_animation", Runs::inline_call, set_start_animation_entry},
    {"update_qesk_application_settings", Runs::task, update_qesk_application_settings_entry},
    {"get_user_preferences", Runs::task, get_user_preferences_entry},
    {"set_user_preferences", Runs::task, set_user_preferences_entry},
    {"clear_user_preferences", Runs::task, clear_user_preferences_entry},
    {"get_network_settings", Runs::inline_call, get_network_settings_entry},
    {"save_network_settings", Runs::inline_call, save_network_settings_entry},
    {"open_network_settings", Runs::inline_call, open_network_settings_entry},
    {"restart_to_apply_network_settings", Runs::inline_call, restart_to_apply_network_settings_entry},
    {"run_network_diagnostics", Runs::task, nullptr, run_network_diagnostics_entry},
    {"check_network_status", Runs::task, nullptr, check_network_status_entry},
    {"launch_portal", Runs::task, nullptr, launch_portal_entry},
    {"reset_ui", Runs::task, nullptr, reset_ui_entry},
    {"get_ovx_profiles", Runs::task, get_ovx_profiles_entry},
    {"delete_qesk_profile", Runs::task, delete_qesk_profile_entry},
    {"update_qesk_profile_settings", Runs::task, update_qesk_profile_settings_entry},
    {"get_keldrane_home_dir", Runs::inline_call, get_keldrane_home_dir_entry},
    {"set_session_info", Runs::task, set_session_info_entry},
    {"clear_data_and_exit", Runs::task, clear_data_and_exit_entry},
    {"set_credentials", Runs::task, set_credentials_entry},
    {"get_local_credentials", Runs::task, nullptr, get_local_credentials_entry},
    {"initiate_console_login", Runs::task, nullptr, initiate_console_login_entry},
    {"cancel_console_login", Runs::inline_call, cancel_console_login_entry},
    {"complete_console_login_profile", Runs::task, complete_console_login_profile_entry},
    {"validate_studio", Runs::task, nullptr, validate_studio_entry},
    {"is_url_trusted", Runs::inline_call, is_url_trusted_entry},
    {"download", Runs::task, nullptr, download_entry},
    {"save_log", Runs::task, save_log_entry},
    {"save_binary_file", Runs::task, save_binary_file_entry},
    {"open_folder", Runs::inline_call, open_folder_entry},
    {"open_download_folder", Runs::inline_call, open_download_folder_entry},
    {"read_download_status_file", Runs::task, nullptr, read_download_status_file_entry},
    {"submit_job_bundle", Runs::task, submit_job_bundle_entry},
};

constexpr size_t shortest_name = 8, longest_name = 33;

// Indexes into `table` by name length.
const std::array<std::vector<const CommandSpec*>, longest_name + 1>& by_length() {
  static const auto index = [] {
    std::array<std::vector<const CommandSpec*>, longest_name + 1> out;
    for (const CommandSpec& spec : table) {
      if (spec.name.size() < shortest_name || spec.name.size() > longest_name)
        ovx::base::fatal("a command name outside the lengths the dispatcher indexes");
      out[spec.name.size()].push_back(&spec);
    }
    return out;
  }();
  return index;
}

// A record's text as the JSON value the bridge carries, or the parser's error.
auto parse_record(const std::string& text) { return Json::parse(text); }

ovx::runtime::Task<void> run_blocking_command(SyncBody body, Context context, ovx::host::Responder responder) {
  auto run = [body, context = std::move(context)]() mutable { return body(context); };
  Outcome outcome = co_await ovx::runtime::spawn_blocking(std::move(run));
  answer(responder, std::move(outcome));
}

ovx::runtime::Task<void> run_async_command(AsyncBody body, Context context, ovx::host::Responder responder) {
  Outcome outcome = co_await body(std::move(context));
  answer(responder, std::move(outcome));
}

}  // namespace

const std::vector<CommandSpec>& command_table() { return table; }

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < shortest_name || name.size() > longest_name) return nullptr;
  for (const CommandSpec* spec : by_length()[name.size()]) {
    if (spec->name == name) return spec;
  }
  return nullptr;
}

Services default_services() {
  Services s;
  s.normalize_preferred_locale = localization::normalize_preferred_locale;
  s.http_client_options = default_http_client_options;
  s.reachability_get = connectivity_get;
  s.exit_app = [](const ovx::host::AppHandle& app, int code) { utils::exit_app(app, code); };
  return s;
}

Context::Context(ovx::host::AppHandle app, ovx::host::Invocation call, std::shared_ptr<const Services> services)
    : m_app(std::move(app)), m_call(std::move(call)), m_services(std::move(services)) {}

Context::~Context() {
  if (Json* payload = std::get_if<Json>(&m_call.payload)) payload->wipe_texts();
}

ovx::host::WindowPtr Context::webview() const { return m_app->get_window(m_call.window_label); }

std::expected<const Json*, Error> Context::raw_arg(std::string_view key) const {
  const Json* payload = m_call.json();
  if (!payload) return std::unexpected(argument_error(Error::Kind::bytes_payload, key));
  if (payload->is_object()) {
    auto found = payload->find(key);
    if (found != payload->end()) return &*found;
  }
  return std::unexpected(argument_error(Error::Kind::missing_key, key));
}

std::expected<std::optional<bool>, Error> Context::optional_flag_arg(std::string_view key) const {
  const Json* payload = m_call.json();
  if (payload && payload->is_object() && !payload->contains(key)) return std::optional<bool>();
  return arg(key, read_optional_bool_arg);
}

Error Context::argument_error(Error::Kind kind, std::string_view key, Error::Cause cause) const {
  return Error{.kind = kind, .command = m_call.command, .key = std::string(key), .cause = std::move(cause)};
}

void Context::missing_state(const char* type) {
  ovx::base::fatal(fmt::format("a command asked for managed state that was never registered: {}", type));
}

void answer(ovx::host::Responder& responder, Outcome outcome) {
  if (!outcome) {
    std::visit(
        [&responder](auto& error) {
          if constexpr (std::is_same_v<std::decay_t<decltype(error)>, std::string>) {
            responder.reject(Json(std::move(error)));
          } else {
            // Parsed into the bridge's value, whose objects keep their keys sorted.
            auto parsed = parse_record(error.text);
            responder.reject(parsed ? std::move(*parsed) : Json(std::string(parsed.error().text())));
          }
        },
        outcome.error().error);
    return;
  }
  std::visit(
      [&responder](auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, JsonText>) {
          auto parsed = parse_record(value.text);
          // A record may carry credentials (a sign-in's tokens, the local credentials): once read
          // into the bridge's value, its text is wiped before the block is freed.
          ovx::base::secure_wipe(value.text.data(), value.text.size());
          if (parsed) {
            responder.resolve(std::move(*parsed));
          } else {
            responder.reject(Json(std::string(parsed.error().text())));
          }
        } else {
          responder.resolve(Json(std::move(value)));
        }
      },
      *outcome);
}

Dispatcher::Dispatcher(ovx::runtime::Executor& runtime, Services services)
    : m_runtime(runtime), m_services(std::make_shared<const Services>(std::move(services))) {}

void Dispatcher::attach(const ovx::host::AppHandle& app) {
  std::lock_guard lock(m_mutex);
  m_app = app;
}

bool Dispatcher::dispatch_command(ovx::host::Invocation& call, ovx::host::Responder& responder) {
  const CommandSpec* spec = find_command(call.command);
  if (!spec || !spec->served()) return false;
  ovx::host::AppHandle app;
  {
    std::lock_guard lock(m_mutex);
    app = m_app.lock();
  }
  if (!app) ovx::base::fatal("the command dispatcher was installed without its application");
  Context context(std::move(app), std::move(call), m_services);
  if (spec->runs == Runs::inline_call) {
    answer(responder, spec->body(context));
  } else if (spec->async_body) {
    m_runtime.spawn(run_async_command(spec->async_body, std::move(context), std::move(responder))).detach();
  } else {
    m_runtime.spawn(run_blocking_command(spec->body, std::move(context), std::move(responder))).detach();
  }
  return true;
}

ovx::host::CommandHandler Dispatcher::handler() {
  return [self = shared_from_this()](ovx::host::Invocation& call, ovx::host::Responder& responder) {
    return self->dispatch_command(call, responder);
  };
}

}  // namespace zarn::commands
