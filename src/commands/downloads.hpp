// The monitor site's two ways of putting a file into the user's download directory: `download`
// fetches an https URL, `save_log` writes a text the page hands over. Both report only through the
// events "download-started", "download-saving", "download-complete" and "download-failed" (payload
// `DownloadEvent`) and always answer null once the work has ended.
//
// Neither ever overwrites: a target is created with O_EXCL, and a taken name moves to the next
// numbered name. A download streams its body into a temporary file beside the target and renames
// it onto the target only once the whole body has arrived, so a failed or cut download leaves no
// file under the target name. Paths a running download has chosen stay reserved for the process,
// so two concurrent downloads of one URL get two names.
//
// Threads: `download` is a task on the runtime; `save_log` blocks on the file system (run it on
// the blocking pool). The reserved paths are one list behind a mutex.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/runtime/task.hpp"
#include "src/commands/dispatcher.hpp"

namespace zarn::commands {

inline constexpr std::string_view download_started_event = "download-started";
inline constexpr std::string_view download_saving_event = "download-saving";
inline constexpr std::string_view download_complete_event = "download-complete";
inline constexpr std::string_view download_failed_event = "download-failed";

// An absolute https URL with a host whose path holds more than slashes.
bool is_valid_download_url(std::string_view url);
// The last "/"-separated piece of the URL's path, escapes kept; for a URL that
// is_valid_download_url accepted.
std::string download_file_name(std::string_view url);
// `invalid_log_file_name` unless the name is one normal path component that is not blank and
// holds no "/", backslash or NUL.
[[nodiscard]] std::expected<void, Error> validate_log_file_name(std::string_view name);
// 20 characters drawn uniformly from A-Z, a-z and 0-9.
std::string new_download_id();

ovx::runtime::Task<Outcome> download(ovx::host::AppHandle app, Download input, std::shared_ptr<const Services> services);
Outcome save_log(const ovx::host::AppHandle& app, const SaveLog& input, const Services& services);

}  // namespace zarn::commands
