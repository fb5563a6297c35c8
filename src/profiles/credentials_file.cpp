#include "src/profiles/credentials_file.hpp"

#include <fmt/format.h>

#include "platform/base/json_reader.hpp"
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

std::expected<UtcInstant, Error> parse_rfc3339(std::string_view t) {
  auto bad = [&](std::string_view why) {
    return std::unexpected(Error{.kind = ErrorKind::invalid_date_time, .subject = std::string(t), .detail = std::string(why)});
  };
  size_t i = 0;
  auto digits = [&](size_t n) -> std::optional<unsigned> {
    if (i + n > t.size()) return std::nullopt;
    unsigned v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = t[i + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + unsigned(c - '0');
    }
    i += n;
    return v;
  };
  auto expect = [&](std::string_view options) {
    if (i < t.size() && options.find(t[i]) != std::string_view::npos) return ++i, true;
    return false;
  };
  auto year = digits(4);
  if (!year || !expect("-")) return bad("expected a year");
  auto month = digits(2);
  if (!month || !expect("-")) return bad("expected a month");
  auto day = digits(2);
  if (!day || !expect("Tt ")) return bad("expected a day");
  auto hour = digits(2);
  if (!hour || !expect(":")) return bad("expected an hour");
  auto minute = digits(2);
  if (!minute || !expect(":")) return bad("expected a minute");
  auto second = digits(2);
  if (!second) return bad("expected a second");
  if (*month < 1 || *month > 12) return bad("month out of range");
  if (*day < 1 || *day > ovx::base::days_in_month(*year, *month) || *hour > 23 || *minute > 59 || *second > 60) return bad("field out of range");
  uint32_t nanos = 0;
  if (expect(".")) {
    size_t start = i, scale = 1'000'000'000;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      if (i - start < 9) nanos += uint32_t(unsigned(t[i] - '0') * (scale /= 10));
      ++i;
    }
    if (i == start) return bad("expected fraction digits");
  }
  int64_t offset = 0;
  if (!expect("Zz")) {
    if (i >= t.size() || (t[i] != '+' && t[i] != '-')) return bad("expected an offset");
    int sign = t[i++] == '-' ? -1 : 1;
    auto oh = digits(2);
    if (!oh || !expect(":")) return bad("expected an offset hour");
    auto om = digits(2);
    if (!om || *oh > 23 || *om > 59) return bad("offset out of range");
    offset = sign * int64_t(*oh * 3600 + *om * 60);
  }
  if (i != t.size()) return bad("trailing characters");
  int64_t seconds = ovx::base::days_from_civil({*year, *month, *day}) * 86400 + *hour * 3600 + *minute * 60 +
                    std::min(*second, 59u) - offset;
  return UtcInstant{seconds, nanos};
}

std::expected<CredentialProcessOutput, Error> read_credential_process_output(std::string_view text) {
  using namespace ovx::base::json;
  static constexpr std::string_view record_name = "CredentialProcessOutput";
  CredentialProcessOutput out;
  Reader r(text);
  auto seen = r.read_struct(record_name,
                            {"Version", "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration", "AccountId"},
                            [&](Reader& m, size_t index) -> Result<void> {
                              auto assign = [&m](std::string& to) -> Result<void> {
                                auto v = m.read_string();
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

namespace {

// Appends `text` as a JSON string literal, run by run, so no copy of it is made outside `out`.
void append_json_string(ovx::base::SecretString& out, std::string_view text) {
  out.append("\"");
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view escaped;
    char control[7] = {'\\', 'u', '0', '0', 0, 0, 0};
    switch (c) {
      case '"': escaped = "\\\""; break;
      case '\\': escaped = "\\\\"; break;
      case '\b': escaped = "\\b"; break;
      case '\f': escaped = "\\f"; break;
      case '\n': escaped = "\\n"; break;
      case '\r': escaped = "\\r"; break;
      case '\t': escaped = "\\t"; break;
      default:
        if (c >= 0x20) continue;
        control[4] = "0123456789abcdef"[c >> 4];
        control[5] = "0123456789abcdef"[c & 0xf];
        escaped = std::string_view(control, 6);
    }
    out.append(text.substr(run, i - run));
    out.append(escaped);
    run = i + 1;
  }
  out.append(text.substr(run));
  out.append("\"");
}

}  // namespace

void write_credential_process_output_2(const CredentialProcessOutput& output, ovx::base::SecretString& buffer) {
  // The whole document holds the secret key and the session token: it is written straight into
  // the wiping buffer (whose growth wipes what it leaves), never through a plain string.
  buffer.append("{\"Version\":");
  buffer.append(std::to_string(output.version));
  buffer.append(",\"AccessKeyId\":");
  append_json_string(buffer, output.access_key_id);
  buffer.append(",\"SecretAccessKey\":");
  append_json_string(buffer, output.secret_access_key);
  buffer.append(",\"SessionToken\":");
  append_json_string(buffer, output.session_token);
  buffer.append(",\"Expiration\":");
  append_json_string(buffer, format_rfc3339_utc(output.expiration));
  if (!output.account_id.empty()) {
    buffer.append(",\"AccountId\":");
    append_json_string(buffer, output.account_id);
  }
  buffer.append("}");
}

void wipe_secrets(CredentialProcessOutput& output) {
  ovx::base::secure_wipe(output.secret_access_key.data(), output.secret_access_key.size());
  ovx::base::secure_wipe(output.session_token.data(), output.session_token.size());
  output.secret_access_key.clear();
  output.session_token.clear();
}

std::expected<std::filesystem::path, Error> credentials_file_path(const std::filesystem::path& dir,
                                                                  std::string_view profile_name) {
  if (!is_valid_profile_name(profile_name)) return std::unexpected(invalid_profile_name(profile_name));
  return dir / fmt::format("credentials_{}.json", profile_name);
}

}  // namespace zarn::profiles
