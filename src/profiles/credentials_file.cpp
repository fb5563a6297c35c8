#include "src/profiles/credentials_file.hpp"

#include <ctime>

#include <fmt/format.h>

#include "platform/base/json_writer.hpp"
#include "src/profiles/shared_config.hpp"

namespace zarn::profiles {

std::string format_rfc3339_utc(const UtcInstant& instant) {
  std::time_t t = static_cast<std::time_t>(instant.seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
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

void write_credential_process_output_2(const CredentialProcessOutput& output, std::string& buffer) {
  ovx::base::json::Writer w;
  w.begin_object();
  w.key("Version").unsigned_integer(output.version);
  w.key("AccessKeyId").string(output.access_key_id);
  w.key("SecretAccessKey").string(output.secret_access_key);
  w.key("SessionToken").string(output.session_token);
  w.key("Expiration").string(format_rfc3339_utc(output.expiration));
  if (!output.account_id.empty()) w.key("AccountId").string(output.account_id);
  w.end_object();
  buffer += w.text();
}

std::expected<std::filesystem::path, std::string> credentials_file_path(const std::filesystem::path& dir,
                                                                        std::string_view profile_name) {
  if (!is_valid_profile_name(profile_name)) return std::unexpected(invalid_profile_name_text(profile_name));
  return dir / fmt::format("credentials_{}.json", profile_name);
}

}  // namespace zarn::profiles
