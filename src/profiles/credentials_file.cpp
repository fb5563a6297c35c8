#include "src/profiles/credentials_file.hpp"

#include <fmt/format.h>

#include "platform/base/json_reader.hpp"
#include "platform/base/json_writer.hpp"
#include "platform/base/secret_file.hpp"
#include "platform/base/system_time.hpp"
#include "src/profiles/shared_config.hpp"

namespace zarn::profiles {

std::string format_rfc3339_utc(const UtcInstant& instant) {
  // Plain arithmetic, not gmtime_r: that loads the local time zone file first, and get-credentials
  // (before every cloud-CLI call) prints this.
  const ovx::base::CivilTime t = ovx::base::civil_time_from_unix(instant.seconds);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.date.year, t.date.month, t.date.day, t.hour,
                                t.minute, t.second);
  uint32_t ns = instant.nanoseconds;
  if (ns != 0) {
    if (ns % 1'000'000 == 0)
      out += fmt::format(".{:03}", ns / 1'000'000);
    else if (ns % 1'000 == 0)
      out += fmt::format(".{:06}", ns / 1'000);
    else
      out += fmt::format(".{:09}", ns);
  }
  return out + "Z";
}

std::expected<UtcInstant, Error> parse_rfc3339(std::string_view text) {
  auto instant = ovx::base::parse_rfc3339(text);
  if (!instant) {
    return std::unexpected(Error{.kind = ErrorKind::invalid_date_time,
                                 .subject = std::string(text),
                                 .detail = std::string(ovx::base::display_text(instant.error()))});
  }
  return UtcInstant{instant->unix_seconds(), instant->subsec_nanos()};
}

std::expected<CredentialProcessOutput, Error> read_credential_process_output(std::string_view text) {
  using namespace ovx::base::json;
  static constexpr std::string_view record_name = "CredentialProcessOutput";
  CredentialProcessOutput out;
  Reader r(text);
  auto seen = r.read_struct(record_name,
                            {"Version", "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration", "AccountId"},
                            [&](Reader& m, size_t index) -> Result<void> {
                              auto assign = [&m](auto& to) -> Result<void> {
                                auto v = [&] {
                                  if constexpr (std::is_same_v<std::decay_t<decltype(to)>, ovx::base::SecretString>) {
                                    return m.read_secret_string();
                                  } else {
                                    return m.read_string();
                                  }
                                }();
                                if (!v) return std::unexpected(v.error());
                                to = std::move(*v);
                                return {};
                              };
                              switch (index) {
                                case 0: {
                                  auto v = m.read_unsigned("u8", 255);
                                  if (!v) return std::unexpected(v.error());
                                  out.version = uint8_t(*v);
                                  return {};
                                }
                                case 1: return assign(out.access_key_id);
                                case 2: return assign(out.secret_access_key);
                                case 3: return assign(out.session_token);
                                case 4: {
                                  auto v = m.read_string();
                                  if (!v) {
                                    std::string message = v.error().message();
                                    constexpr std::string_view text = "expected a string";
                                    if (message.ends_with(text)) {
                                      message.replace(message.size() - text.size(), text.size(),
                                                      "expected an RFC 3339 formatted date and time string");
                                    }
                                    return std::unexpected(ovx::base::json::Error(std::move(message), v.error().position()));
                                  }
                                  auto instant = parse_rfc3339(*v);
                                  if (!instant) return std::unexpected(m.error(display_text(instant.error())));
                                  out.expiration = *instant;
                                  return {};
                                }
                                default: return assign(out.account_id);
                              }
                            });
  auto refused = [](const ovx::base::json::Error& e) { return std::unexpected(Error{.kind = ErrorKind::invalid_record, .detail = e.text()}); };
  if (!seen) return refused(seen.error());
  if (auto end = r.finish(); !end) return refused(end.error());
  // The positional form may leave out AccountId alone.
  if (seen->from_array && seen->array_length < 5) return refused(r.invalid_length(seen->array_length, record_name, 6));
  static constexpr std::string_view required[] = {"Version", "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"};
  for (size_t k = 0; k < 5; ++k)
    if (!seen->present[k]) return refused(r.missing_field(required[k]));
  return out;
}

void write_credential_process_output_2(const CredentialProcessOutput& output, ovx::base::SecretString& buffer) {
  // The whole document holds the secret key and the session token: it is written straight into
  // the wiping buffer (whose growth wipes what it leaves), never through a plain string.
  ovx::base::json::Writer w(buffer);
  w.begin_object();
  w.key("Version").unsigned_integer(output.version);
  w.key("AccessKeyId").string(output.access_key_id);
  w.key("SecretAccessKey").string(output.secret_access_key.reveal());
  w.key("SessionToken").string(output.session_token.reveal());
  w.key("Expiration").string(format_rfc3339_utc(output.expiration));
  if (!output.account_id.empty()) w.key("AccountId").string(output.account_id);
  w.end_object();
}

std::expected<std::filesystem::path, Error> credentials_file_path(const std::filesystem::path& dir,
                                                                  std::string_view profile_name) {
  if (!is_valid_profile_name(profile_name)) return std::unexpected(invalid_profile_name(profile_name));
  return dir / fmt::format("credentials_{}.json", profile_name);
}

std::expected<ovx::base::SecretString, StoredCredentialsFault> read_stored_credentials(
    const std::filesystem::path& dir, std::string_view profile_name, ovx::base::SystemTime now) {
  auto path = credentials_file_path(dir, profile_name);
  if (!path) return std::unexpected(StoredCredentialsFault::unknown);
  auto content = ovx::base::read_secret_file(*path);
  if (!content) return std::unexpected(StoredCredentialsFault::unknown);
  auto document = read_credential_process_output(content->reveal());
  if (!document) return std::unexpected(StoredCredentialsFault::unknown);
  const UtcInstant& expiration = document->expiration;
  if (now.unix_seconds() != expiration.seconds ? now.unix_seconds() > expiration.seconds
                                               : now.subsec_nanos() > expiration.nanoseconds) {
    return std::unexpected(StoredCredentialsFault::expired);
  }
  ovx::base::SecretString text;
  write_credential_process_output_2(*document, text);
  return text;
}

}  // namespace zarn::profiles
