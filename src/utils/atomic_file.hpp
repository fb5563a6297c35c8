// Rewrites whole files so that a reader sees either the old or the new content, never a part:
// the platform's atomic writer (platform/base/atomic_file.hpp: a temporary file in the target's
// directory, flushed and renamed, a linked target written through its link, stale temporaries of
// killed writers removed), with the application's error type. Thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "src/utils/io_error.hpp"

namespace zarn::utils {

// An existing target keeps its permission bits; a new one gets 0666 less the umask. Errors:
// invalid input "Path has no parent directory" (empty path or the root), "Path has no file name"
// (a path ending in ".."), "<path> is not a regular file; it was left as it is" (a device, FIFO or
// socket at the target or behind its link), the readers' "file is larger than 16777216 bytes", or
// the operating system's error of the failing step.
[[nodiscard]] std::expected<void, IoError> write_file_atomically(const std::filesystem::path& path,
                                                                 std::string_view bytes);

// The same, for files holding secrets: a new target is created 0600, and an existing target is
// narrowed to 0600.
[[nodiscard]] std::expected<void, IoError> write_private_file_atomically(const std::filesystem::path& path,
                                                                         std::string_view bytes);

}  // namespace zarn::utils
