// Keeping a file the application cannot use: it is renamed aside under a time-stamped name in its
// own directory, so a later save never overwrites what the user had. Thread-safe.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/base/system_time.hpp"
#include "src/utils/io_error.hpp"

namespace zarn::utils {

// Beside `path`: its file name + ".corrupt-" + the UTC time as "20250302T140509.123Z".
std::filesystem::path corrupt_copy_path(const std::filesystem::path& path, ovx::base::SystemTime now);

// Renames `path` to `corrupt_copy_path(path, now)`; the new path, or the rename's error.
[[nodiscard]] std::expected<std::filesystem::path, IoError> move_aside(const std::filesystem::path& path,
                                                                       ovx::base::SystemTime now);

}  // namespace zarn::utils
