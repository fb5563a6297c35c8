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
#include "src/profiles/error.hpp"

namespace zarn::profiles {

// An instant in UTC: seconds since the Unix epoch and the nanoseconds within that second.
struct UtcInstant {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

struct CredentialProcessOutput {
  uint8_t version = 1;
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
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

// Overwrites the secret key and the session token with zeros and empties them.
void wipe_secrets(CredentialProcessOutput& output);

// The document read back (get-credentials prints it again through the writer). Unknown members
// are skipped; AccountId may be absent. Error: invalid_record.
[[nodiscard]] std::expected<CredentialProcessOutput, Error> read_credential_process_output(std::string_view text);

// Refuses a name that is not a valid profile name, which would make another path.
[[nodiscard]] std::expected<std::filesystem::path, Error> credentials_file_path(const std::filesystem::path& dir,
                                                                                std::string_view profile_name);

}  // namespace zarn::profiles
