// Guards of the start against an unsuitable environment: the application image's own libraries
// are taken out of the dynamic-loader variables, the system CA bundle is checked inside an image,
// the web engine's version is compared with the minimum once the window exists, and a window
// framework that cannot be built stops the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/environment.hpp"
#include "platform/host/app.hpp"

namespace zarn::utils {

inline constexpr std::string_view cert_target = "zarn::utils::cert_utilities";
inline constexpr std::string_view webview_target = "zarn::utils::webview_utilities";
inline constexpr std::string_view system_ca_bundle_path = "/etc/ssl/certs/ca-certificates.crt";
inline constexpr std::string_view minimum_webview_version = "2.16.0";
inline constexpr std::string_view webview_unsupported_title = "OVX Keldrane Zadud monitor";

// Inside an image (APPIMAGE set and not empty) drops the entries of LD_LIBRARY_PATH and
// LD_PRELOAD that are APPDIR or lie under it; an empty variable (or one left empty) is removed.
// Only while the process has a single thread.
void clean_appimage_environment(ovx::base::Environment& env);

// False only inside an image whose system CA bundle `ls` cannot find (logged). `ls_program` is
// for tests.
bool check_ca_certificates(const ovx::base::Environment& env, const std::string& ls_program = "ls");

// Dotted numeric versions compared part by part; none when either does not read.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Logs the environment line and, for an engine older than the minimum (or one whose version
// cannot be read), returns at once and leaves a task of the application runtime to show the
// translated "webview-unsupported" message in the desktop's message dialog; once the user
// closed it, the task stops the process through the fatal path. Main thread, window "main"
// existing.
void check_webview_version(const ovx::host::AppHandle& app, std::string app_version,
                           const ovx::base::Environment& env = ovx::base::process_environment());

[[noreturn]] void report_framework_start_failure(std::string_view error);

// Removes what writers killed before their rename left beside the files this application writes
// (the atomic writer's rule, platform/base/atomic_file.hpp): in the settings directory, the shared
// configuration's, the login cache's, the render client's configuration's and the cache directory
// of the credential documents. A temporary may hold a whole secret document, and the writer tidies
// a directory only when it writes there again. Before anything writes.
void remove_stale_temporaries(const ovx::base::Environment& env, std::string_view app_identifier);

}  // namespace zarn::utils
