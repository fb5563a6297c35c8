// The update check that follows a sign-in, and the install task that follows the user's Yes.
//
// The check runs on an operating-system thread of its own (the sign-in starts it and does not
// wait), with a private runtime for its requests; it blocks on the update-available prompt. The
// install task runs detached on the application's runtime; its dialogs and the restart run on
// the runtime's blocking pool, never on a worker. Log target `zarn::updater`; telemetry messages
// begin with "authenticated_check_for_updates.".
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/base/environment.hpp"
#include "platform/base/system_time.hpp"
#include "platform/host/app.hpp"
#include "platform/runtime/executor.hpp"
#include "src/profiles/credentials_file.hpp"
#include "src/updater/manifest_request.hpp"
#include "src/updater/updater.hpp"

namespace zarn::updater {

inline constexpr std::string_view telemetry_prefix = "authenticated_check_for_updates.";

// What the check and the task take from their surroundings; the defaults are the program's.
struct UpdateFlowOptions {
  ovx::base::Environment* environment = &ovx::base::process_environment();
  // The minisign public key (base64 of the key file); none: the build's,
  // webui::updater_public_key(). An empty key checks for no updates.
  std::optional<std::string> public_key;
  // The application's runtime, which runs the install task.
  std::function<ovx::runtime::Executor&()> runtime;  // null: utils::app_runtime
  // The TLS client's layer of every request; null: the system's roots.
  std::shared_ptr<ovx::http::StreamLayer> tls;
  // Restarts the application after "Restart now"; null: utils::restart_app.
  std::function<void(ovx::host::AppHandle)> restart;
};

inline constexpr std::string_view no_update_key_warning =
    "This build has no update public key (OVX_UPDATE_PUBLIC_KEY_FILE): it checks for no updates";

// At start: warns (`no_update_key_warning`) when `public_key` is empty.
void warn_if_no_update_key(std::string_view public_key);

// The check after a sign-in; runs to its end on the calling thread. Without a public key it
// sends nothing.
void authenticated_check_for_updates(ovx::host::AppHandle app, std::string profile, std::string base_url,
                                     std::string region, UpdateFlowOptions options = {});

// Starts `authenticated_check_for_updates` on a detached operating-system thread named
// "update-check"; the error is the operating system's reason the thread could not start.
std::expected<void, std::error_code> spawn_update_check(const ovx::host::AppHandle& app, const std::string& profile,
                                                        const std::string& base_url, const std::string& region,
                                                        UpdateFlowOptions options);
// `spawn_update_check` with the program's defaults. Fits the sign-in command's
// `Services::start_update_check`.
std::expected<void, std::error_code> start_update_check(const ovx::host::AppHandle& app, const std::string& profile,
                                                        const std::string& base_url, const std::string& region);

// APPIMAGE is set and valid UTF-8 (an empty value counts).
bool is_running_from_appimage(const ovx::base::Environment& env);

// The credentials the sign-in cached; none on any read or parse failure, which is not logged.
std::optional<profiles::CredentialProcessOutput> read_cached_credentials(const std::filesystem::path& file);

// The updater for one signed request to `url`; fails with updater_url_unparsable,
// updater_header_invalid or updater_not_buildable (worded "parse updater URL", "set headers on
// updater builder", "build updater"), each logged first.
std::expected<Updater, Error> configure_updater_builder(ovx::host::App& app, const std::string& url,
                                                        const SignedUpdateHeaders& headers,
                                                        const UpdateFlowOptions& options);

// The install task's body: re-check through the updater, download, verify, install, offer the
// restart; every failure ends in the update-failed dialog.
ovx::runtime::Task<void> updater_plugin_download_and_install(ovx::host::AppHandle app, std::string url,
                                                             std::filesystem::path credentials_file,
                                                             std::string region, std::string version,
                                                             UpdateFlowOptions options);

// The re-check with fresh signed headers; every failure is already reported.
ovx::runtime::Task<std::optional<std::pair<Updater, Update>>> updater_plugin_check(
    ovx::host::App& app, const std::string& url, const std::filesystem::path& credentials_file,
    const std::string& region, const UpdateFlowOptions& options);

class PendingUpdate;

// The application's final exit: installs the update the slot still holds, if any; `restarting`
// tells whether the program runs anew next. A failure is logged.
void install_pending_update_on_exit(PendingUpdate& pending, bool restarting);

// A compact summary of an updater error for logs and telemetry, without URLs or secrets.
std::string describe_http_error_kind(const UpdaterError& error);
// A timeout of, or a failure to connect to, the HTTP client.
bool is_network_error(const UpdaterError& error);

// --- Reporters.
void report_update_check_error(bool network, std::optional<std::string> event_type, std::string message);
void log_update_request_build_error(std::string_view error);
void log_missing_update_credentials();
void log_update_check_plugin_error(const UpdaterError& error);
void report_update_install_error(std::string_view version, const UpdaterError& error,
                                 ovx::base::SystemTime response_time, ovx::base::SystemTime download_time,
                                 uint64_t downloaded, std::optional<uint64_t> content_length);

}  // namespace zarn::updater
