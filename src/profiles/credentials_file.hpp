// The per-profile credentials file "credentials_<profile>.json" in the application's cache
// directory, holding the credential-process document that the profile's credential_process prints
// (the command line's get-credentials prints the same text). The file holds secrets: it is
// written 0600, atomically.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/secret.hpp"
#include "platform/base/system_time.hpp"
#include "src/profiles/error.hpp"

namespace zarn::profiles {

// An instant in UTC: seconds since the Unix epoch and the nanoseconds within that second.
struct UtcInstant {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

// Move-only: the secret key and the session token live in wiping storage, so every copy of
// them is wiped when it is released, on every path.
struct CredentialProcessOutput {
  uint8_t version = 1;
  std::string access_key_id;
  ovx::base::SecretString secret_access_key;
  ovx::base::SecretString session_token;
  UtcInstant expiration;
  std::string account_id;  // empty: the member is left out
};

// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9 digits only when the sub-second
// part is not zero (the shortest of those that is exact), then "Z".
std::string format_rfc3339_utc(const UtcInstant& instant);

// An RFC 3339 date-time with any offset ("Z", "z", "+hh:mm", "-hh:mm") and up to nine fraction
// digits, as the UTC instant. Error: invalid_date_time, naming the fault.
[[nodiscard]] std::expected<UtcInstant, Error> parse_rfc3339(std::string_view text);

// Appends the compact document: Version, AccessKeyId, SecretAccessKey, SessionToken, Expiration,
// then AccountId when not empty; no white space, no final line feed. Written straight into the
// wiping buffer: no other copy of the secrets is made on the way.
void write_credential_process_output_2(const CredentialProcessOutput& output, ovx::base::SecretString& buffer);

// The document read back (get-credentials prints it again through the writer). Unknown members
// are skipped; AccountId may be absent. The secrets are decoded straight into wiping storage.
// Error: invalid_record.
[[nodiscard]] std::expected<CredentialProcessOutput, Error> read_credential_process_output(std::string_view text);

// Refuses a name that is not a valid profile name, which would make another path.
[[nodiscard]] std::expected<std::filesystem::path, Error> credentials_file_path(const std::filesystem::path& dir,
                                                                                std::string_view profile_name);

// Why get-credentials has no document to print. `unknown`: the name cannot be a file name, or
// the file is missing, unreadable or malformed; `expired`: its expiration is before `now` (an
// expiration equal to `now` still counts as valid).
enum class StoredCredentialsFault { unknown, expired };

// The stored document of `profile` in `dir`, rewritten by the writer for printing. The file's
// text, the record and the result all live in wiping storage, so no path (the refusals included)
// leaves a secret in freed memory.
[[nodiscard]] std::expected<ovx::base::SecretString, StoredCredentialsFault> read_stored_credentials(
    const std::filesystem::path& dir, std::string_view profile_name, ovx::base::SystemTime now);

}  // namespace zarn::profiles
