// What the single-sign-on and console-login token caches share: the writer of their files, the
// texts of a failed file operation, the move of a decoded secret into a wiping buffer, and the
// refresh throttle. Pure functions but the writer, which is thread-safe: every write uses a
// temporary file of its own.
//
// The writer is the platform's atomic writer (ovx::base::write_file_atomically): a reader sees
// the old file or the new one, never a part; the target ends 0600 whatever its bits were; a
// linked target is written through the link. The directory is never created.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/file_system.hpp"
#include "platform/base/secret.hpp"
#include "platform/base/system_time.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_fernix_types/io_error.hpp"
#include "sdk/ovx_fernix_types/maybe_owned.hpp"

namespace ovx_config::cache_file {

// Writes `content` to `path` as resolved by `fs`. Errors: the failing step's system error (a path
// that `fs` refuses, a missing directory, no permission).
[[nodiscard]] std::expected<void, std::error_code> write_private_file_atomically(const ovx::base::FileSystem& fs,
                                                                                 const std::filesystem::path& path,
                                                                                 std::string_view content);

// The texts both caches' errors share: "failed to {what} `{path}`" and "missing field `{field}` in
// cached {kind} token file".
void write_io_error_text(std::string& out, std::string_view what, const std::filesystem::path& path);
void write_missing_field_text(std::string& out, std::string_view field, std::string_view kind);

// The text in a wiping buffer; an owned decoding (one that held escapes) is zeroed once copied.
[[nodiscard]] ovx::base::SecretString into_secret(ovx_fernix_types::MaybeOwned text);

// True when no refresh was attempted yet or at least 30 seconds passed since `last`. A clock set
// back behind `last` leaves no elapsed time to measure: the attempt is then allowed, and the
// throttle starts again from the new reading.
[[nodiscard]] bool min_time_passed(std::optional<ovx::base::SystemTime> last, ovx::base::SystemTime now);

// True when `expiry` lies within the 300-second buffer of `now` or before it.
[[nodiscard]] bool expires_soon(ovx::base::SystemTime expiry, ovx::base::SystemTime now);

}  // namespace ovx_config::cache_file
