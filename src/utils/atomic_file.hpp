// Rewrites whole files so that a reader sees either the old or the new content, never a part.
// Thread-safe: every call uses a temporary file of its own.
//
// The content goes to "." + name + ".tmp." + a fresh UUID in the target's directory, created
// exclusively (never following a link), is flushed to stable storage, and is renamed over the
// target; the directory is then flushed so the rename survives a crash. On any failure the
// temporary file is removed and the target is unchanged. An existing target keeps its permission
// bits; a new one gets 0666 less the umask, or 0600 for the private variant.
//
// A writer killed before its rename leaves its temporary file behind: every write first removes
// the temporary files of this writer in the target's directory (by their name pattern) that have
// not been touched for `stale_temporary_age`.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

#include "src/utils/io_error.hpp"

namespace zarn::utils {

inline constexpr std::chrono::seconds stale_temporary_age{60};

// Errors: invalid input "Path has no parent directory" (empty path or the root), "Path has no file
// name" (a path ending in ".."), or the operating system's error of the failing step.
[[nodiscard]] std::expected<void, IoError> write_file_atomically(const std::filesystem::path& path,
                                                                 std::string_view bytes);

// The same, for files holding secrets: a new target is created 0600, and an existing target is
// narrowed to 0600.
[[nodiscard]] std::expected<void, IoError> write_private_file_atomically(const std::filesystem::path& path,
                                                                         std::string_view bytes);

}  // namespace zarn::utils
