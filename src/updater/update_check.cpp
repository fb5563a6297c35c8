/*
 * Runs the update check from start to finish. A detached thread signs and fetches the manifest,
 * judges the answer and asks the user; after a yes, a coroutine on the longer-lived runtime checks
 * again through the Updater, downloads, installs and offers a restart. A download kept from
 * earlier skips that and is installed at once or, through PendingUpdate, on exit. Installations
 * share one mutex. Failures go to the log and, apart from those at exit and some early local ones,
 * to telemetry, with texts reduced so that URLs and signed header names stay out.
 */
#include "src/updater/update_check.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"
#include "platform/base/secret_file.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_fernix_runtime_api/http/headers.hpp"
#include "src/constants/constants.hpp"
#include "src/localization/localization.hpp"
#include "src/telemetry/telemetry_events.hpp"
#include "src/updater/dialogs.hpp"
#include "src/updater/pending_update.hpp"
#include "src/updater/update_response.hpp"
#include "src/utils/app_runtime.hpp"
#include "src/utils/exit_utilities.hpp"
#include "webui/context/app_context.hpp"

namespace zarn::updater {

namespace {

std::string prefixed(std::string_view text) { return std::string(telemetry_prefix) + std::string(text); }

void record_error(std::string message, std::optional<std::string> type) {
  telemetry::lock_telemetry()->record_error_event(std::move(message), std::move(type));
}

// A key set in the options wins even when it is empty, and an empty key stops
// authenticated_check_for_updates before any request.
std::string public_key_of(const UpdateFlowOptions& options) {
  return options.public_key ? *options.public_key : std::string(webui::updater_public_key());
}

// Returns a reference, so the executor has to outlive the tasks spawned on it.
ovx::runtime::Executor& runtime_of(const UpdateFlowOptions& options) {
  return options.runtime ? options.runtime() : utils::app_runtime();
}

// Rust's descriptions of the I/O error kinds, which the summaries have always used.
std::string_view io_kind_text(const std::error_code& e) {
  // Only the number is compared, not the category, so the code has to carry an errno value.
  switch (e.value()) {
    case ENOENT:
      return "entity not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EEXIST:
      return "entity already exists";
    case ENOSPC:
      return "no storage space";
    case EROFS:
      return "read-only filesystem or storage medium";
    case EXDEV:
      return "cross-device link or rename";
    case EINTR:
      return "operation interrupted";
    case EISDIR:
      return "is a directory";
    case ENOTDIR:
      return "not a directory";
    default:
      return "uncategorized error";
  }
}

std::string remove_all(std::string text, std::string_view what) {
  // An empty search text would match at the same place forever and erase nothing. With any other
  // text each pass shortens the string, so the loop ends.
  if (what.empty()) return text;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

std::string utc_text(ovx::base::SystemTime t) {
  return profiles::format_rfc3339_utc({t.unix_seconds(), t.subsec_nanos()});
}

// Two installations must not replace the AppImage at the same time.
std::mutex g_install_mutex;

// The lock is held for the whole installation, signature check and file work included, so a second
// caller waits here. updater_plugin_download_and_install takes the same mutex itself, as it holds
// no DownloadedUpdate.
std::expected<void, UpdaterError> install_downloaded(const DownloadedUpdate& downloaded) {
  std::lock_guard lock(g_install_mutex);
  return downloaded.updater.install(downloaded.update, downloaded.package);
}

void restart(const ovx::host::AppHandle& app, const UpdateFlowOptions& options) {
  if (options.restart) {
    options.restart(app);
  } else {
    utils::restart_app(app);
  }
}

// An update downloaded before: "Restart now" installs it and restarts, "Remind me later" keeps it
// for the exit. Runs on the check's thread.
void offer_downloaded_update(const ovx::host::AppHandle& app, PendingUpdate& pending, DownloadedUpdate downloaded,
                             const UpdateFlowOptions& options) {
  const std::string version = downloaded.update.version;
  OVX_LOG_INFO(target, "Version {} is already downloaded", version);
  // A no hands the download back to PendingUpdate, where install_pending_update_on_exit finds it.
  // Without the put it would be destroyed with this call and the update would have to be
  // downloaded again.
  if (!prompt_restart_after_update(*app, ready_to_install_text(version))) {
    pending.put(std::move(downloaded));
    return;
  }
  // After a failed installation the download is not put back, so the same package is not tried
  // again at exit.
  if (auto installed = install_downloaded(downloaded); !installed) {
    report_update_install_error(version, installed.error(), downloaded.response_time, downloaded.download_time,
                                downloaded.downloaded, downloaded.content_length);
    show_update_failed_dialog(*app, version);
    return;
  }
  OVX_LOG_INFO(target, "Installed version {}", clean_version_text(version));
  restart(app, options);
}

}  // namespace

void warn_if_no_update_key(std::string_view public_key) {
  if (public_key.empty()) OVX_LOG_WARN(target, "{}", no_update_key_warning);
}

// A value that is not valid UTF-8 counts as not running from an AppImage, because the path is
// later carried as text.
bool is_running_from_appimage(const ovx::base::Environment& env) {
  auto value = env.get("APPIMAGE");
  return value && ovx::base::is_valid_utf8(*value);
}

// An unreadable file and unparsable content both give nullopt, so callers report the two alike as
// missing credentials.
std::optional<profiles::CredentialProcessOutput> read_cached_credentials(const std::filesystem::path& file) {
  auto text = ovx::base::read_secret_file(file);
  if (!text) return std::nullopt;
  auto parsed = profiles::read_credential_process_output(text->reveal());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Covers failures to reach the server in time or at all. A bad status or a broken body does not
// count, so report_update_check_error logs these as errors and not as warnings.
bool is_network_error(const UpdaterError& error) {
  if (error.kind != UpdaterError::Kind::network || !error.http) return false;
  auto k = error.http->kind;
  return k == ovx::http::ErrorKind::timeout || k == ovx::http::ErrorKind::connect || k == ovx::http::ErrorKind::dns;
}

// Reduces an error to a short label for log and telemetry. Where free text is included, it is
// filtered first; kinds that are not listed give just their name.
std::string describe_http_error_kind(const UpdaterError& error) {
  const std::string name(error.kind_name());
  using K = UpdaterError::Kind;
  switch (error.kind) {
    // ENOSPC, for example, gives the kind's name followed by ": io no storage space (os 28)". A
    // code of zero leaves out the number.
    case K::io: {
      std::string out = fmt::format("{}: io {}", name, io_kind_text(error.os));
      if (error.os.value() != 0) out += fmt::format(" (os {})", error.os.value());
      return out;
    }
    case K::network:
    case K::status: {
      // Up to two labels are joined with a plus. A timeout while reading the body gives
      // "timeout+body", a failed name lookup gives "connect", and a network error without HTTP
      // details gives "unclassified".
      std::vector<std::string> labels;
      if (error.kind == K::status) {
        labels.push_back(fmt::format("status {}", error.status));
      } else if (error.http) {
        using H = ovx::http::ErrorKind;
        const H k = error.http->kind;
        if (k == H::timeout) labels.push_back("timeout");
        if (k == H::connect || k == H::dns) labels.push_back("connect");
        // Then the one kind of the client's own: what it was doing when it failed.
        if (error.in_body) {
          labels.push_back("body");
        } else if (k == H::user) {
          labels.push_back("builder");
        } else if (k == H::protocol) {
          labels.push_back("decode");
        } else if (k == H::io || k == H::incomplete) {
          labels.push_back("request");
        }
      }
      std::string joined;
      for (const auto& l : labels) joined += (joined.empty() ? "" : "+") + l;
      return fmt::format("{}: {}", name, joined.empty() ? "unclassified" : joined);
    }
    case K::manifest:
    case K::insecure_url:
    case K::archive:
    case K::url:
    case K::too_large: {
      // A message with a URL or a signed header name is dropped whole, not trimmed, and only the
      // kind's name remains.
      if (!is_displayable_error_text(error.message)) return name;
      std::string text = error.message;
      // The install report separates its fields with commas, so a comma inside a message would
      // look like a new field. Bytes outside printable ASCII become spaces one by one, so "é"
      // leaves two. The casts matter where char is signed: such bytes would be negative there.
      for (char& c : text) {
        if (c == ',') c = ';';
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = ' ';
      }
      return fmt::format("{}: {}", name, truncate_for_display(text));
    }
    default:
      return name;
  }
}

// Splits failures by cause: network trouble is a warning and a log event under a fixed name,
// anything else an error event. event_type is therefore unused when network is true. Logging comes
// first because the message is moved away afterwards.
void report_update_check_error(bool network, std::optional<std::string> event_type, std::string message) {
  if (network) {
    OVX_LOG_WARN(target, "{}", message);
    telemetry::lock_telemetry()->record_log_event(std::move(message), "updater_network");
  } else {
    OVX_LOG_ERROR(target, "{}", message);
    record_error(std::move(message), std::move(event_type));
  }
}

void log_update_request_build_error(std::string_view error) {
  std::string message =
      prefixed(fmt::format(" Error building request to check for available updates. Error: {}", error));
  OVX_LOG_ERROR(target, "{}", message);
  record_error(std::move(message), "updater");
}

void log_missing_update_credentials() {
  std::string message = prefixed(" Error obtaining credentials to check for available updates");
  OVX_LOG_ERROR(target, "{}", message);
  record_error(std::move(message), "updater");
}

void log_update_check_plugin_error(const UpdaterError& error) {
  report_update_check_error(
      is_network_error(error), "updater",
      prefixed(fmt::format(" Error checking for available updates. ErrorKind: {}", describe_http_error_kind(error))));
}

void report_update_install_error(std::string_view version, const UpdaterError& error,
                                 ovx::base::SystemTime response_time, ovx::base::SystemTime download_time,
                                 uint64_t downloaded, std::optional<uint64_t> content_length) {
  // Shows how far the download got: 500 bytes of 2000 gives "500/2000", and without an announced
  // length "500/unknown". A failure after a full download shows two equal numbers.
  const std::string bytes = content_length ? fmt::format("{}/{}", downloaded, *content_length)
                                           : fmt::format("{}/unknown", downloaded);
  // The event carries no type here, unlike those of the check, which use "updater".
  report_update_check_error(
      is_network_error(error), std::nullopt,
      prefixed(fmt::format(" Error downloading or installing updates for KCM version {}. ErrorKind: {}, "
                           "response_timestamp: {}, download_timestamp: {}, bytes: {}",
                           clean_version_text(version), describe_http_error_kind(error), utc_text(response_time),
                           utc_text(download_time), bytes)));
}

std::expected<Updater, Error> configure_updater_builder(ovx::host::App& app, const std::string& url,
                                                        const SignedUpdateHeaders& headers,
                                                        const UpdateFlowOptions& options) {
  // Parsing is only a test, as the URL goes on as text. It gives a bad URL its own error before an
  // Updater exists.
  auto uri = ovx::http::parse_uri(url);
  if (!uri) {
    OVX_LOG_ERROR(target, "Failed to parse updater URL '{}': {}", url, uri.error().display());
    return std::unexpected(Error{.kind = Error::Kind::updater_url_unparsable});
  }
  UpdaterOptions o;
  o.endpoints = {url};
  const std::pair<std::string, std::string> values[] = {{"authorization", headers.authorization},
                                                        {"x-vqz-security-token", headers.security_token},
                                                        {"x-vqz-date", headers.date}};
  for (const auto& [name, value] : values) {
    // Values are tested before they are stored, and the log names the header but not its value,
    // since the value comes from the credentials.
    if (!ovx_fernix_runtime_api::http::is_valid_header_value(value)) {
      OVX_LOG_ERROR(target, "Failed to set headers on updater builder: invalid value of {}", name);
      return std::unexpected(Error{.kind = Error::Kind::updater_header_invalid});
    }
    o.headers.emplace_back(name, value);
  }
  o.timeout = ovx::base::Duration::seconds(120);
  o.public_key = public_key_of(options);
  o.current_version = app.package_info().version;
  o.tls = options.tls;
  // The path is needed as the file to replace, so an empty one is refused as well. It is read from
  // the environment in the options, which lets a caller supply its own.
  auto appimage = options.environment->get("APPIMAGE");
  if (!appimage || appimage->empty() || !ovx::base::is_valid_utf8(*appimage)) {
    OVX_LOG_ERROR(target, "Failed to build updater: the running AppImage is not known");
    return std::unexpected(Error{.kind = Error::Kind::updater_not_buildable});
  }
  o.appimage = *appimage;
  return Updater(std::move(o));
}

// Repeats the check through the Updater once the user has accepted, reading the credentials and
// signing again instead of reusing the first request's headers. Each failure is reported in here,
// so nullopt only tells the caller to show the dialog. The parameters are references, so the
// caller has to keep them alive until the await ends.
ovx::runtime::Task<std::optional<std::pair<Updater, Update>>> updater_plugin_check(
    ovx::host::App& app, const std::string& url, const std::filesystem::path& credentials_file,
    const std::string& region, const UpdateFlowOptions& options) {
  auto credentials = read_cached_credentials(credentials_file);
  if (!credentials) {
    log_missing_update_credentials();
    co_return std::nullopt;
  }
  auto headers = sign_update_request(url, region, credentials->access_key_id, credentials->secret_access_key.reveal(),
                                     credentials->session_token.reveal());
  if (!headers) {
    log_update_request_build_error(display_text(headers.error()));
    co_return std::nullopt;
  }
  auto updater = configure_updater_builder(app, url, *headers, options);
  if (!updater) {
    record_error(prefixed("Failed to " + display_text(updater.error())), "updater");
    co_return std::nullopt;
  }
  auto offered = co_await updater->check();
  if (!offered) {
    log_update_check_plugin_error(offered.error());
    co_return std::nullopt;
  }
  // The server may have withdrawn the update while the prompt was open. That is recorded as an
  // error, since the user is waiting for an installation.
  if (!*offered) {
    std::string message = prefixed("Update no longer offered after the user accepted it");
    OVX_LOG_ERROR(target, "{}", message);
    record_error(std::move(message), "updater");
    co_return std::nullopt;
  }
  // The Updater goes back with the update because the download and the installation need the
  // options it was built with.
  co_return std::make_pair(std::move(*updater), std::move(**offered));
}

// Takes its parameters by value because the thread that spawns it ends right away; the copies live
// in the coroutine's frame across every await. Each failure past this point ends in the failure
// dialog.
ovx::runtime::Task<void> updater_plugin_download_and_install(ovx::host::AppHandle app, std::string url,
                                                             std::filesystem::path credentials_file,
                                                             std::string region, std::string version,
                                                             UpdateFlowOptions options) {
  // Taken before the second check, while download_time is taken after it. Both are used only in
  // the install error report.
  const ovx::base::SystemTime response_time = ovx::base::SystemTime::now();
  // Every callable below is named before its await: g++ 12 copies a lambda built inside a
  // co_await expression bytewise and destroys both copies.
  auto failed_dialog = [&]() -> ovx::runtime::Task<void> {
    // The dialog blocks until it is closed, so it runs on the blocking pool, with its own copies
    // of app and version.
    auto show = [app, version] { show_update_failed_dialog(*app, version); };
    co_await ovx::runtime::spawn_blocking(std::move(show));
  };
  auto checked = co_await updater_plugin_check(*app, url, credentials_file, region, options);
  if (!checked) {
    co_await failed_dialog();
    co_return;
  }
  auto& [updater, update] = *checked;
  const ovx::base::SystemTime download_time = ovx::base::SystemTime::now();
  std::optional<uint64_t> content_length;
  uint64_t downloaded = 0;
  ChunkCallback on_chunk = [&](size_t chunk, std::optional<uint64_t> length) {
    // The sum stops at UINT64_MAX instead of wrapping round. The test subtracts rather than adds,
    // so it cannot overflow itself: with 10 counted and a chunk of 5, 5 is not above UINT64_MAX -
    // 10, and the sum is 15.
    downloaded = chunk > UINT64_MAX - downloaded ? UINT64_MAX : downloaded + chunk;
    content_length = length;
  };
  auto package = co_await updater.download(update, std::move(on_chunk));
  // Starts out as success. A failed download is moved into it, so both stages share the one error
  // path below.
  std::expected<void, UpdaterError> installed;
  if (!package) {
    installed = std::unexpected(std::move(package.error()));
  } else {
    // Verification and the file work take the pool, not a worker.
    auto install = [&updater, &update, &package] {
      // The lock is taken inside the pool job, so waiting for another installation blocks no
      // worker and the mutex is not held across an await, after which the coroutine could resume
      // on another thread.
      std::lock_guard lock(g_install_mutex);
      return updater.install(update, *package);
    };
    installed = co_await ovx::runtime::spawn_blocking(std::move(install));
  }
  if (!installed) {
    report_update_install_error(version, installed.error(), response_time, download_time, downloaded, content_length);
    co_await failed_dialog();
    co_return;
  }
  OVX_LOG_INFO(target, "Installed version {}", clean_version_text(update.version));
  std::string text = localization::lookup_translation(localization::current_locale(), "updater.installation-successful");
  auto prompt = [app, text = std::move(text)]() mutable { return prompt_restart_after_update(*app, std::move(text)); };
  // Declining the restart undoes nothing: the new file is already in place and this process simply
  // goes on running.
  if (!co_await ovx::runtime::spawn_blocking(std::move(prompt))) co_return;
  // The restart waits for telemetry, which must not happen on a worker.
  auto restart_now = [app, &options] { restart(app, options); };
  co_await ovx::runtime::spawn_blocking(std::move(restart_now));
}

// Blocks on the request and on the dialogs, so it needs a thread of its own; spawn_update_check
// provides it. The local tests for AppImage, key, cache directory and credentials come first, so a
// build or profile that cannot update sends no request.
void authenticated_check_for_updates(ovx::host::AppHandle app, std::string profile, std::string base_url,
                                     std::string region, UpdateFlowOptions options) {
  if (!is_running_from_appimage(*options.environment)) return;
  // Nothing could be verified: no request at all.
  if (public_key_of(options).empty()) {
    OVX_LOG_INFO(target, "Not checking for updates: this build has no update public key");
    return;
  }
  const std::string current_version = app->package_info().version;
  // base_url has to end with a slash, as nothing is put between it and the path. The same URL is
  // signed, fetched and later handed to the Updater as its endpoint.
  const std::string url =
      base_url + "applications/keldrane-deriz-oreviro/version/" + "linux" + "/" + "x86_64" + "/" + current_version;
  OVX_LOG_INFO(target, "Checking '{}' for updates", url);
  const auto cache_dir = app->paths().app_cache_dir();
  if (!cache_dir) {
    OVX_LOG_ERROR(target, "Failed to resolve app cache dir for update check");
    return;
  }
  auto credentials_file = profiles::credentials_file_path(*cache_dir, profile);
  std::optional<profiles::CredentialProcessOutput> credentials;
  // A missing path and unreadable credentials take the same exit. Past that exit credentials_file
  // is known to hold a path, which the spawn further down dereferences without a test.
  if (credentials_file) credentials = read_cached_credentials(*credentials_file);
  if (!credentials) {
    log_missing_update_credentials();
    return;
  }
  // This runtime serves only the fetch below and ends with this function, so the download is
  // spawned on the one from runtime_of instead.
  std::optional<ovx::runtime::Runtime> runtime;
  try {
    runtime.emplace(ovx::runtime::RuntimeOptions{.workers = 2});
  } catch (const std::exception& e) {
    OVX_LOG_ERROR(target, "Failed to create the async runtime for the update check: {}", e.what());
    return;
  }
  auto headers = sign_update_request(url, region, credentials->access_key_id, credentials->secret_access_key.reveal(),
                                     credentials->session_token.reveal());
  if (!headers) {
    log_update_request_build_error(display_text(headers.error()));
    return;
  }
  FetchOptions fetch_options;
  fetch_options.tls = options.tls;
  auto answer = runtime->block_on(fetch_update_manifest(url, *headers, fetch_options));
  if (!answer) {
    const auto k = answer.error().kind;
    const bool network = k == ovx::http::ErrorKind::timeout || k == ovx::http::ErrorKind::connect ||
                         k == ovx::http::ErrorKind::dns;
    // The error's text must not carry the URL.
    std::string error = remove_all(answer.error().display(), url);
    report_update_check_error(network, "updater", prefixed("Error checking for updates. Error: " + error));
    return;
  }
  auto outcome = parse_update_response(answer->status, answer->body, current_version);
  // NoUpdate and Invalid both return, which leaves UpdateAvailable as the only alternative when
  // std::get is reached; a new outcome would need its own branch before it.
  if (std::holds_alternative<NoUpdate>(outcome)) {
    OVX_LOG_INFO(target, "Version {} is up to date", current_version);
    return;
  }
  if (auto* invalid = std::get_if<Invalid>(&outcome)) {
    std::string message = "Update check response could not be parsed: " + invalid->message;
    OVX_LOG_ERROR(target, "{}", message);
    record_error(prefixed(message), "updater");
    return;
  }
  const std::string latest = std::get<UpdateAvailable>(outcome).version;
  OVX_LOG_INFO(target, "An update to version {} is available", latest);
  if (!app->get_window("main")) {
    OVX_LOG_ERROR(target, "Main window not found, cannot show update prompt");
    return;
  }
  if (!is_running_from_appimage(*options.environment)) {
    OVX_LOG_INFO(target, "Update cannot auto install version {}", latest);
    show_manual_install_dialog(*app, current_version, latest);
    return;
  }
  // A download kept for this very version is offered directly, without asking for a second
  // download. With none kept for it, the flow goes on to the normal prompt.
  if (auto pending = app->state<PendingUpdate>()) {
    if (auto downloaded = pending->take_pending_update_for_version(latest)) {
      offer_downloaded_update(app, *pending, std::move(*downloaded), options);
      return;
    }
  }
  if (prompt_update_available(*app, current_version, latest)) {
    // runtime_of reads options before the argument moves it away, because C++17 evaluates the
    // object of a call before its arguments. The task is detached, so nobody waits for its result
    // and it reports its own failures.
    runtime_of(options)
        .spawn(updater_plugin_download_and_install(app, url, *credentials_file, region, latest, std::move(options)))
        .detach();
    return;
  }
  OVX_LOG_INFO(target, "Update to version {} declined", latest);
}

}  // namespace zarn::updater

namespace zarn::updater {

// Returns an error only if the thread cannot be started. Whatever the check itself runs into goes
// to the log, telemetry or a dialog, not to this caller.
std::expected<void, std::error_code> spawn_update_check(const ovx::host::AppHandle& app, const std::string& profile,
                                                        const std::string& base_url, const std::string& region,
                                                        UpdateFlowOptions options) {
  try {
    // Everything is captured by value because the detached thread can outlive the caller's
    // references, and mutable lets the copies be moved on. The thread name has 12 characters;
    // Linux allows 15.
    std::thread([app, profile, base_url, region, options = std::move(options)]() mutable {
      ::pthread_setname_np(::pthread_self(), "update-check");
      authenticated_check_for_updates(std::move(app), std::move(profile), std::move(base_url), std::move(region),
                                      std::move(options));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
  return {};
}

std::expected<void, std::error_code> start_update_check(const ovx::host::AppHandle& app, const std::string& profile,
                                                        const std::string& base_url, const std::string& region) {
  return spawn_update_check(app, profile, base_url, region, UpdateFlowOptions{});
}

}  // namespace zarn::updater

namespace zarn::updater {

// Works on the caller's thread, and waits on the install mutex if another installation is still
// running. The flag is stored even when nothing is pending. A failure is only logged, with no
// dialog and no telemetry event, and the exit goes on.
void install_pending_update_on_exit(PendingUpdate& pending, bool restarting) {
  pending.restart_on_exit = restarting;
  auto downloaded = pending.take();
  if (!downloaded) return;
  OVX_LOG_INFO(target, "Installing version {} on exit, relaunching: {}", clean_version_text(downloaded->update.version),
               pending.restart_on_exit.load());
  if (auto installed = install_downloaded(*downloaded); !installed) {
    OVX_LOG_ERROR(target, "Error installing update on exit: {}", describe_http_error_kind(installed.error()));
  }
}

}  // namespace zarn::updater
