// The file commands that the monitor site may call: save bytes to a new file, open a folder in the
// file manager, open the download folder, and read a download-status file that the render client
// writes.
//
// Paths from a page are outside input: no path may contain a ".." piece (with "/" or a backslash
// as separator), a save never overwrites anything (the file is created exclusively, a taken name
// moves to the next numbered name), and a folder is opened only when it is an existing directory
// given as an absolute path. Thread-safe; `save_binary_file` blocks on the file system.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/environment.hpp"
#include "platform/runtime/task.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/commands/file_records.hpp"

namespace zarn::commands {

// How long a status-file read may take, counted from the start of the read.
inline constexpr std::chrono::seconds status_file_read_limit{5};
inline constexpr std::string_view status_file_suffix = "_download_status.json";

// `empty_path`, `parent_directory_component`, and with `must_name_file` `path_names_no_file`;
// the path is not trimmed.
[[nodiscard]] std::expected<void, Error> validate_command_path(std::string_view path, bool must_name_file);

// No ".." component, a final name in UTF-8 that ends with "_download_status.json".
bool is_download_status_file_path(std::string_view path);

// The name with "(n)" before its last extension: report(1).zip, a.tar(1).gz, README(1), (1).bashrc.
std::string numbered_file_name(std::string_view name, uint32_t n);

// The operating system's text for an errno value, as the file and download commands report it.
std::string os_error_text(int error);

// The desktop's download directory: the XDG user directory DOWNLOAD as user-dirs.dirs in the
// configuration directory names it; nothing when there is no such entry.
std::optional<std::filesystem::path> user_download_directory(const ovx::base::Environment& env);

// Writes the decoded base64 `data` to a new file at `path` or at its next free numbered name;
// answers the path written.
Outcome save_binary_file(const SaveBinaryFile& input);

// Starts the opener program with the path and does not wait for it.
Outcome open_folder(const OpenFolder& input, const Services& services);

// Opens the download directory; failures are logged, the answer is always null.
Outcome open_download_folder(const Services& services);

// Never fails: the answer reports through `exists` and `errorKind`. The file access runs on the
// blocking pool, under the time limit.
ovx::runtime::Task<Outcome> read_download_status_file(ReadDownloadStatusFile input,
                                                      std::chrono::nanoseconds limit = status_file_read_limit);

}  // namespace zarn::commands
