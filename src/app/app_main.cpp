#include "src/app/app_main.hpp"

#include <execinfo.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/host/engine_environment.hpp"
#include "platform/runtime/process.hpp"
#include "src/app/cli.hpp"
#include "src/app/scheme_handler.hpp"
#include "src/app/startup_checks.hpp"
#include "src/app/window_layer.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/localization/localization.hpp"
#include "src/logging/logging.hpp"
#include "src/network/internet_connection.hpp"
#include "src/network/startup.hpp"
#include "src/profiles/browser_check.hpp"
#include "src/profiles/client_config.hpp"
#include "src/profiles/console_login.hpp"
#include "src/profiles/credentials_file.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/telemetry/telemetry.hpp"
#include "src/user_preferences/user_preferences.hpp"
#include "src/utils/app_runtime.hpp"
#include "src/utils/exit_utilities.hpp"
#include "webui/context/app_context.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
using ovx::base::Environment;

// What the generated application context gives the sequence.
struct AppContext {
  std::string version;
  std::string identifier;
  ovx::host::PackageInfo package;
};

AppContext build_context() {
  AppContext context;
  context.version = webui::app_version.empty() ? "0.0.0" : std::string(webui::app_version);
  context.identifier = std::string(webui::app_identifier);
  context.package = webui::package_description();
  return context;
}

// Builds the context on a thread with an 8 MiB stack, as the generated tables need.
AppContext build_context_on_large_stack() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* argument) -> void* {
    auto* j = static_cast<Job*>(argument);
    try {
      j->context = build_context();
    } catch (...) {
      // Left empty: the main thread reports it.
    }
    return nullptr;
  };
  if (::pthread_create(&thread, &attributes, body, &job) != 0) {
    ovx::base::fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  ::pthread_join(thread, nullptr);
  if (!job.context) {
    utils::print_error_line("error: the generated application context panicked during creation");
    std::_Exit(101);
  }
  return std::move(*job.context);
}

void make_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) ovx::base::fatal("could not create the directory " + dir.string() + ": " + ec.message());
}

void record_log_event(std::string message, std::string name) {
  telemetry::lock_telemetry()->record_log_event(std::move(message), std::move(name));
}

void report_preferences_state(const user_preferences::PreferencesLoadState& state) {
  if (std::holds_alternative<user_preferences::Corrupt>(state)) {
    telemetry::lock_telemetry()->record_error_event("Moved an unreadable preferences file aside",
                                                    "user-preferences-corrupt");
  } else if (const auto* unreadable = std::get_if<user_preferences::Unreadable>(&state)) {
    record_log_event("Could not read the preferences file: " + unreadable->error, "user_preferences_unreadable");
  } else if (const auto* newer = std::get_if<user_preferences::NewerVersion>(&state)) {
    record_log_event("Preferences file has version " + std::to_string(newer->version) + "; writes are disabled",
                     "user_preferences_newer_version");
  }
}

void report_network_settings() {
  network::AppliedNetworkState state = network::network_state_snapshot();
  if (state.load_error) {
    OVX_LOG_ERROR(target, "Could not read network settings, starting without them: {}", *state.load_error);
  }
  if (!state.applied.empty()) {
    std::string names;
    for (const std::string& name : state.applied) names += (names.empty() ? "" : ", ") + name;
    OVX_LOG_INFO(target, "Applied from network settings: {}", names);
  }
}

// PATH as the user's interactive login shell sets it; unchanged on any failure.
void take_path_from_login_shell(Environment& env) {
  auto shell = env.get_non_empty("SHELL");
  if (!shell) return;
  constexpr std::string_view marker = "__OVX_LOGIN_PATH__";
  ovx::runtime::Command command(*shell);
  command.arg("-i").arg("-l").arg("-c").arg("printf '%s%s%s' " + std::string(marker) + " \"$PATH\" " + std::string(marker));
  command.set_stdin(ovx::runtime::Stdio::null)
      .set_stdout(ovx::runtime::Stdio::pipe)
      .set_stderr(ovx::runtime::Stdio::null);
  auto child = command.spawn();
  if (!child) return;
  auto read = [](ovx::runtime::Child child) -> ovx::runtime::Task<std::optional<std::string>> {
    auto out = child.take_stdout();
    auto work = [](ovx::runtime::Pipe pipe) -> ovx::runtime::Task<std::expected<std::string, std::error_code>> {
      co_return co_await pipe.read_to_end();
    };
    auto text = co_await ovx::runtime::timeout(std::chrono::seconds(5), work(std::move(*out)));
    if (!text || !*text) {
      (void)child.kill();
      co_return std::nullopt;
    }
    (void)co_await child.wait();
    co_return std::move(**text);
  };
  auto text = utils::app_runtime().block_on(read(std::move(*child)));
  if (!text) return;
  size_t start = text->find(marker);
  if (start == std::string::npos) return;
  start += marker.size();
  size_t end = text->find(marker, start);
  if (end == std::string::npos || end == start || !ovx::base::is_valid_utf8(text->substr(start, end - start))) return;
  env.set("PATH", text->substr(start, end - start));
}

[[noreturn]] void logout(const std::string& profile, const protocol::IPCProtocolHandler& handler,
                         std::string_view identifier, const Environment& env) {
  utils::print_line("Logging out of profile " + profile);
  if (protocol::send_logout_command(handler, profile)) {
    OVX_LOG_INFO(target,
                 "Another Keldrane Zadud monitor instance is running for this profile and logout has been communicated");
    utils::exit_process(0);
  }
  OVX_LOG_INFO(target, "Logging out of profile {}", profile);
  if (auto path = profiles::credentials_file_path(cli::system_cache_dir_join(env, identifier), profile)) {
    std::error_code ec;
    fs::remove(*path, ec);
  }
  profiles::clear_console_login_session_logged(env, profile);
  utils::exit_process(0);
}

}  // namespace

void report_scheme_registration(std::expected<void, utils::IoError> registered) {
  if (registered) return;
  if (protocol::is_error_of_type(registered.error())) {
    OVX_LOG_WARN(target, "Error registering scheme handler: {}", registered.error().display_text());
    record_log_event(registered.error().display_text(), "scheme_handler_tools_missing");
  } else {
    (void)logging::log_error(std::move(registered), "Error registering scheme handler: ");
  }
}

namespace {

// The running registration; whoever drops the last handle waits for it.
struct SchemeRegistration {
  std::thread thread;
  ~SchemeRegistration() {
    if (thread.joinable()) thread.join();
  }
};

// Registers the URL scheme with the desktop; the answer waits until that is done. Its desktop
// tools take tens of milliseconds (xdg-mime is a shell script that starts a dozen programs) and
// nothing on the way to the window needs them, so a start that goes straight to the window runs
// them on a thread of their own meanwhile. Every other start registers here, before its
// subcommand or its hand-over to a running instance, which may end the process.
std::function<void()> register_scheme(protocol::IPCProtocolHandler& handler, const Environment& env, bool in_background) {
  if (!in_background) {
    report_scheme_registration(handler.register_scheme(std::string(scheme), env));
    return [] {};
  }
  handler.set_scheme(std::string(scheme));
  auto running = std::make_shared<SchemeRegistration>();
  try {
    running->thread = std::thread(
        [&env] { report_scheme_registration(protocol::register_scheme_with_desktop(scheme, env)); });
  } catch (const std::system_error&) {
    report_scheme_registration(protocol::register_scheme_with_desktop(scheme, env));
  }
  return [running] {
    if (running->thread.joinable()) running->thread.join();
  };
}

void act_on_subcommand(const cli::Continue& outcome, config::AggregateConfig& config,
                       const protocol::IPCProtocolHandler& handler, std::string_view identifier, const Environment& env) {
  if (!outcome.command) return;
  if (const auto* login = std::get_if<cli::Login>(&*outcome.command)) {
    bool known = config.disk.profiles.contains(login->profile) ||
                 profiles::profile_has_login_session(env, login->profile).value_or(false);
    if (!known) {
      utils::print_line(login->profile +
                        " is not known to Keldrane Zadud monitor. Please login to Keldrane Zadud monitor and create "
                        "this profile");
      utils::exit_process(1);
    }
    utils::print_line("Logging into " + login->profile);
    config.runtime.autologin_profile_name = login->profile;
    config.runtime.should_minimize_after_login = true;
    config.runtime.play_start_animation = false;
  } else if (const auto* out = std::get_if<cli::Logout>(&*outcome.command)) {
    logout(out->profile, handler, identifier, env);
  } else if (const auto* url = std::get_if<cli::HandleUrl>(&*outcome.command)) {
    auto launch = protocol::parse_uri_string(handler, url->url);
    if (!launch) {
      // Answered on standard error alone, like the other refusals of the command line: the desktop
      // may hand over any number of such URLs, and each would otherwise leave a log file.
      OVX_LOG_ERROR(cli::target, "Unknown URL command");
      logging::discard_log();
      utils::print_error_line("Unknown URL command");
      utils::exit_process(1, utils::command_line_exit_wait);
    }
    config.runtime.autologin_profile_name = launch->profile;
    config.runtime.start_url = launch->url;
  }
}

std::string backtrace_text() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "\n  " + std::to_string(i) + ": " + (symbols ? symbols[i] : "?");
  }
  std::free(symbols);
  return text;
}

void fatal_hook(std::string_view message) { panic_hook(message); }

}  // namespace

std::vector<std::string> feature_list() {
  return {"jobdownload", "jobdownload-overwrite", "jobdownload-include", "jobdownload-region", "settingsv1",
          "download",    "openfolder",            "localization",        "session-info",       "download-status",
          "local-credentials", "ovx-console-login", "network-diagnostics", "user-preferences-file"};
}

void panic_hook(std::string_view message) {
  // A fatal error while this hook runs (the exit itself failing) must not loop back into it.
  static std::atomic<bool> entered{false};
  if (entered.exchange(true)) std::_Exit(101);
  std::string text = message.empty() ? std::string("Non string panic message") : std::string(message);
  std::string report = "Panic: message:" + text + " raw:panicked: " + text + " trace:" + backtrace_text();
  // The log may not exist (no usable home) and is not where a user looks first: the reason goes
  // to standard error as well, without the trace.
  utils::print_error_line("error: " + text);
  OVX_LOG_ERROR(target, "{}", report);
  telemetry::lock_telemetry()->record_error_event(report, "panic");
  utils::exit_process(101);
}

int app_main(std::span<const std::string> args, const TestHooks& hooks) {
  Environment& env = ovx::base::process_environment();
  ovx::host::prepare_engine_environment(env);
  utils::clean_appimage_environment(env);
  network::apply_network_settings_at_startup();

  auto telemetry_client = [&] {
    telemetry::TelemetryOptions options;
    options.runtime = []() -> ovx::runtime::Executor& { return utils::app_runtime(); };
    options.webview_version = std::string(webview_build_version());
    if (hooks.telemetry_endpoint) {
      options.endpoint = [endpoint = *hooks.telemetry_endpoint](std::optional<std::string_view>) { return endpoint; };
    }
    return std::make_shared<telemetry::Telemetry>(std::move(options));
  }();
  telemetry::install_telemetry(telemetry_client);
  telemetry::lock_telemetry()->start();

  ovx::base::set_fatal_hook(fatal_hook);
  std::set_terminate([] {
    std::string message;
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
      }
    }
    panic_hook(message);
  });

  AppContext context = build_context_on_large_stack();
  const std::string& version = context.version;
  // The log directory is the first place resolved: a start without a home says that it lacks it.
  logging::LoggingHandle logging = logging::init_logging(env);
  utils::remove_stale_temporaries(env, context.identifier);

  make_directory(cli::system_cache_dir_join(env, context.identifier));
  const fs::path config_dir = config::config_dir(env);
  make_directory(config_dir);
  const fs::path settings_path = config_dir / "settings.json";
  config::ZARNConfig settings = config::load_at_startup(settings_path);

  std::optional<std::string> autologin;
  if (settings.auto_login_to_recent_profile && settings.most_recent_profile) autologin = settings.most_recent_profile;

  std::optional<std::string> default_profile;
  if (auto client_config = profiles::read_client_config(env)) {
    default_profile = profiles::read_default_profile_name(*client_config);
  }
  std::string user_type = telemetry::lock_telemetry()->user_type();

  config::AggregateConfig aggregate;
  config::RuntimeConfig& runtime = aggregate.runtime;
  runtime.config_file_path = settings_path;
  runtime.default_keldrane_profile = default_profile;
  runtime.log_file_path = logging.log_file;
  runtime.autologin_profile_name = autologin;
  runtime.features = feature_list();
  runtime.desktop_base_url = "app://localhost/";
  runtime.telemetry_user_type = user_type;
  runtime.keldrane_cli_config = {false, std::nullopt};
  runtime.has_update_public_key = !webui::updater_public_key().empty();
  aggregate.disk = std::move(settings);

  auto preferences = user_preferences::UserPreferences::open(config_dir / "user-preferences.json");
  report_preferences_state(preferences.load_state());
  report_network_settings();

  telemetry::lock_telemetry()->configure(version, aggregate.disk.app_instance_id, aggregate.disk.enable_telemetry);
  {
    auto guard = telemetry::lock_telemetry();
    telemetry_client->detect_glibc_version();
  }
  if (hooks.after_telemetry_configured) hooks.after_telemetry_configured();

  cli::CommandLineOutcome outcome = cli::parse_command_line(args, version, context.identifier, env);
  if (!std::holds_alternative<cli::Continue>(outcome)) {
    cli::create_profile_from_cli(std::move(outcome), context.identifier, aggregate, env);
  }

  take_path_from_login_shell(env);

  localization::LocaleChoice locale =
      localization::resolve_locale(aggregate.disk.preferred_locale, localization::system_locale(env), "linux");
  const std::string effective_locale = locale.preference == "default" ? locale.default_locale : locale.preference;
  aggregate.disk.preferred_locale = locale.preference;
  runtime.default_locale = locale.default_locale;

  auto cache_root = cli::system_cache_dir(env);
  if (!cache_root) ovx::base::fatal("Failed to determine system cache directory");
  auto handler = protocol::new_ipc_protocol_handler(*cache_root);
  const bool straight_to_window = !std::get<cli::Continue>(outcome).command && !runtime.autologin_profile_name;
  std::function<void()> scheme_registered = register_scheme(*handler, env, straight_to_window);

  act_on_subcommand(std::get<cli::Continue>(outcome), aggregate, *handler, context.identifier, env);

  runtime.keldrane_cli_config = config::KeldraneCliConfigStatus{};
  telemetry::lock_telemetry()->set_keldrane_version(runtime.keldrane_cli_config.version.value_or(""));
  runtime.ca_certs_exist = utils::check_ca_certificates(env);
  runtime.is_appimage_on_incompatible_distro = internet_connection::is_appimage_on_incompatible_distro(env);

  if (runtime.autologin_profile_name) {
    OVX_LOG_INFO(target, "Attempting to see if existing instance is running..");
    if (protocol::check_existing_instance(*handler, *runtime.autologin_profile_name, runtime.start_url,
                                          runtime.should_minimize_after_login)) {
      OVX_LOG_INFO(target,
                   "Existing process has been sent to foreground. This instance of Keldrane Zadud monitor will now "
                   "close");
      utils::exit_process(0);
    }
  }

  if (logging.logger) {
    logging.logger->flush_queue();
    logging.logger.reset();
  }
  telemetry::lock_telemetry()->record_app_start_event();
  runtime.is_snap_default_browser = utils::app_runtime().block_on(profiles::is_snap_default_browser(env));

  std::vector<config::NameValuePair> warnings;
  if (!runtime.ca_certs_exist) {
    warnings.push_back(config::make_name_value_pair(
        "ca_certificates_missing", std::string(utils::system_ca_bundle_path) + " does not exist"));
  }
  if (runtime.is_appimage_on_incompatible_distro) {
    warnings.push_back(config::make_name_value_pair(
        "appimage_incompatible_distro", "AppImage launched on Ubuntu 22.04, where its TLS stack cannot load profiles"));
  }
  for (const auto& [name, message] : warnings) {
    OVX_LOG_WARN(target, "{}", message);
    record_log_event(message, name);
  }

  WindowStart start{context.identifier,
                    context.package,
                    version,
                    effective_locale,
                    std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
                    std::move(aggregate),
                    std::move(preferences),
                    std::move(handler),
                    hooks.after_setup,
                    std::move(scheme_registered)};
  const WindowLayer& layer = hooks.window_layer ? *hooks.window_layer : load_window_layer();
  {
    auto guard = telemetry::lock_telemetry();
    telemetry_client->set_webview_version(layer.webview_version());
  }
  return layer.run_window(std::move(start));
}

}  // namespace zarn::app
