/*
 * Resolves single client settings from the environment and the profile sections. Each setting
 * pairs a variable name and a profile key with a validator that turns the text into a typed value,
 * and hands them to a common lookup. What happens to a bad value differs: retry_config and
 * resolve_profile_setting return the error to the caller, while the other settings log a warning
 * and carry on as if nothing had been set. The parsers keep the rejected text in their error, so
 * that the message can quote it.
 */
#include "sdk/ovx_config/default_provider/settings.hpp"

#include "platform/base/log.hpp"
#include "platform/http/uri.hpp"

namespace ovx_config::default_provider {
namespace {

namespace log = ovx::base::log;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;
using ovx_runtime::env_config::Validator;

// Only a is folded, so b must already be lower case: "TRUE" against "true" is equal, the other way
// round is not. Letters outside ASCII are compared byte by byte, whatever the locale.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The result is a view into the caller's text and must not outlive it. In "  a b " the first kept
// index is 2 and the last is 4, so three characters remain, "a b"; inner white space stays.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(ws);
  // Text that is empty or all white space ends here, so the search from the end below always finds
  // a character.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The module becomes the last part of the log target, so warnings can be filtered by setting. The
// error is turned into text only if that target is enabled.
void warn(std::string_view module, std::string_view message, const EnvConfigError& err) {
  std::string target = "ovx_config::default_provider::" + std::string(module);
  if (log::enabled(log::Level::warning, target))
    log::write(log::Level::warning, target, std::string(message), {{"err", ovx_fernix_types::error_with_context(err)}});
}

// The lookup with its validation; a rejected value is warned about and gives none.
template <class T>
std::optional<T> lookup(SettingLookup l, const Environment& env, const EnvConfigSections* sections,
                        const Validator<T>& validate, std::string_view module, std::string_view message) {
  // The result has two layers: an error for a rejected value, and an empty optional when no value
  // was found. The return type has room for only one of them, so a caller of lookup cannot tell a
  // rejected value from an unset one. Code that needs the difference calls the validating function
  // itself, as app_name does.
  auto r = ovx_runtime::env_config::validate_env_config_value<T>(l, env, sections, validate);
  if (!r) {
    warn(module, message, r.error());
    return std::nullopt;
  }
  return std::move(*r);
}

// Lets a parser keep its own error type while a validator returns the common boxed one; a good
// value passes through unchanged.
template <class T, class E>
std::expected<T, BoxError> boxed(std::expected<T, E> r) {
  if (!r) return std::unexpected(ovx_fernix_types::box_error(std::move(r.error())));
  return std::move(*r);
}

const Validator<bool> bool_validator = [](std::string_view t) { return boxed(parse_bool(t)); };
// Not used for the maximum number of attempts, which has a validator of its own because it refuses
// 0 as well.
const Validator<uint32_t> u32_validator = [](std::string_view t) { return boxed(parse_u32(t)); };

std::optional<bool> flag(std::string env_var, std::string key, const Environment& env, const EnvConfigSections* sections,
                         std::string_view module, std::string_view message) {
  return lookup<bool>({std::move(env_var), std::move(key), std::nullopt}, env, sections, bool_validator, module, message);
}

}  // namespace

void InvalidBooleanValue::display(std::string& out) const { out += value + " is not a valid boolean"; }
WriteResult InvalidBooleanValue::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("InvalidBooleanValue").field("value", value).finish();
}

// Accepts the two words in any letter case and nothing else: "True" passes, while "1", "yes" and "
// true" with its leading space are errors. Nothing is trimmed here.
std::expected<bool, InvalidBooleanValue> parse_bool(std::string_view text) {
  if (ascii_equal_ignoring_case(text, "true")) return true;
  if (ascii_equal_ignoring_case(text, "false")) return false;
  return std::unexpected(InvalidBooleanValue(std::string(text)));
}

void InvalidUintValue::display(std::string& out) const { out += value + " is not a valid u32"; }
WriteResult InvalidUintValue::write_diagnostic(DiagnosticWriter& w) const { return w.record("InvalidUintValue").field("value", value).finish(); }
void InvalidUrlValue::display(std::string& out) const { out += value + " is not a valid URL"; }
WriteResult InvalidUrlValue::write_diagnostic(DiagnosticWriter& w) const { return w.record("InvalidUrlValue").field("value", value).finish(); }

std::expected<uint32_t, InvalidUintValue> parse_u32(std::string_view text) {
  // One leading plus sign is allowed. A second one, or a minus sign, reaches the loop and fails
  // there as a non-digit.
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  uint64_t v = 0;
  // Catches the empty text and a lone "+", for which the loop would not run and 0 would be
  // returned.
  bool ok = !digits.empty();
  for (char c : digits) {
    // The digit test comes first, so the subtraction never sees another character. Checking the
    // limit at every digit keeps v within 32 bits before the next multiplication, so the 64-bit
    // sum cannot wrap however long the text is. For "4294967296" v is 429496729 before the last
    // digit and 4294967296 after it, one over the limit.
    if (c < '0' || c > '9' || (v = v * 10 + static_cast<uint64_t>(c - '0')) > UINT32_MAX) {
      ok = false;
      break;
    }
  }
  if (!ok) return std::unexpected(InvalidUintValue(std::string(text)));
  return static_cast<uint32_t>(v);
}

void InvalidSigningRegionSet::display(std::string& out) const { out += "Empty value in `" + value + "`."; }
WriteResult InvalidSigningRegionSet::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("InvalidSigningRegionSet").field("value", value).finish();
}

// Normalizes the list instead of only checking it: " a , ,b," becomes "a,b". Order and duplicates
// are kept. Blank entries are dropped, and only a text without a single name, such as "" or " , ",
// is an error.
std::expected<std::string, InvalidSigningRegionSet> parse_signing_region_set(std::string_view text) {
  std::string out;
  // The loop ends after a piece with no comma behind it, so the last name is handled like the
  // others. After a trailing comma start equals the size of the text, which substr accepts and
  // answers with an empty piece.
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    std::string_view name = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!name.empty()) {
      if (!out.empty()) out += ',';
      out += name;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.empty()) return std::unexpected(InvalidSigningRegionSet(std::string(text)));
  return out;
}

// Has no error case: blank entries are left out, and a text of commas alone gives an empty list.
// The order of the names is kept, since it expresses the preference.
std::vector<std::string> parse_auth_scheme_preference(std::string_view text) {
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    std::string_view piece = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    std::string name;
    for (char c : piece.substr(0, piece.find('#')))
      if (c != ' ' && c != '\t') name += c;
    // Spaces and tabs inside a name were removed above, not just those around it, so "a b, ,c"
    // gives "ab" and "c".
    if (!name.empty()) out.push_back(std::move(name));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Returns the error without logging it, so the caller decides whether a bad value is fatal. An
// empty optional means that nothing was set.
std::expected<std::optional<bool>, EnvConfigError> resolve_profile_setting(const SettingLookup& l, const Environment& env,
                                                                           const EnvConfigSections* sections) {
  return ovx_runtime::env_config::validate_env_config_value<bool>(l, env, sections, bool_validator);
}

// No default is applied: the caller gets none both for an unset and for a rejected value.
std::optional<bool> use_fips(const Environment& env, const EnvConfigSections* sections) {
  return flag("OVX_USE_FIPS_ENDPOINT", "use_fips_endpoint", env, sections, "use_fips", "invalid value for FIPS setting");
}

std::optional<bool> use_dual_stack(const Environment& env, const EnvConfigSections* sections) {
  return flag("OVX_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint", env, sections, "use_dual_stack",
              "invalid value for dual-stack setting");
}

std::optional<ovx_types::AppName> app_name(const Environment& env, const EnvConfigSections* sections) {
  const Validator<ovx_types::AppName> validate = [](std::string_view t) { return boxed(ovx_types::AppName::make(std::string(t))); };
  constexpr std::string_view message = "invalid value for App Name setting";
  // Validated directly and not through lookup, because a rejected value and a missing one lead to
  // different steps below.
  auto current = ovx_runtime::env_config::validate_env_config_value<ovx_types::AppName>(
      {"OVX_SDK_UA_APP_ID", "sdk_ua_app_id", std::nullopt}, env, sections, validate);
  // A rejected value ends the search: the hyphenated key is not tried in its place.
  if (!current) {
    warn("app_name", message, current.error());
    return std::nullopt;
  }
  if (*current) return std::move(*current);
  // Reached only when the first lookup found nothing. This spelling of the key has no environment
  // variable.
  return lookup<ovx_types::AppName>({std::nullopt, "sdk-ua-app-id", std::nullopt}, env, sections, validate, "app_name", message);
}

std::optional<bool> disable_request_compression(const Environment& env, const EnvConfigSections* sections) {
  return flag("OVX_DISABLE_REQUEST_COMPRESSION", "disable_request_compression", env, sections, "disable_request_compression",
              "invalid value for `disable request compression` setting");
}

std::optional<bool> disable_clock_skew_correction(const Environment& env, const EnvConfigSections* sections) {
  return flag("OVX_DISABLE_CLOCK_SKEW_CORRECTION", "disable_clock_skew_correction", env, sections,
              "disable_clock_skew_correction", "invalid value for `disable clock skew correction` setting");
}

// The whole 32-bit range is accepted, 0 included; no upper bound is applied here.
std::optional<uint32_t> request_min_compression_size_bytes(const Environment& env, const EnvConfigSections* sections) {
  return lookup<uint32_t>({"OVX_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "request_min_compression_size_bytes", std::nullopt}, env,
                          sections, u32_validator, "request_min_compression_size_bytes",
                          "invalid value for `request minimum compression size bytes` setting");
}

namespace retry_config {

// The underlying parse error is not part of this text; it is kept in m_source, which the
// diagnostic form shows.
void RetryConfigError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::invalid_retry_mode: out += "invalid retry configuration"; return;
    case Kind::max_attempts_must_not_be_zero:
      out += "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an integer greater than or "
             "equal to one.";
      return;
    case Kind::failed_to_parse_max_attempts: out += "failed to parse max attempts"; return;
  }
}

WriteResult RetryConfigError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("RetryConfigError")
      .field_with("kind",
                  [&](DiagnosticWriter& k) -> WriteResult {
                    switch (m_kind) {
                      case Kind::invalid_retry_mode: return k.record("InvalidRetryMode").field("source", m_source).finish();
                      // This kind is created without a source, so it is written as a bare name and
                      // not as a record.
                      case Kind::max_attempts_must_not_be_zero: return k.write("MaxAttemptsMustNotBeZero");
                      case Kind::failed_to_parse_max_attempts:
                        return k.record("FailedToParseMaxAttempts").field("source", m_source).finish();
                    }
                    return k.write("");
                  })
      .finish();
}

// Stops at the first bad value: with both settings wrong, the caller sees the error for the
// attempts and the mode is not looked up.
std::expected<ovx_fernix_types::retry::RetryConfig, EnvConfigError> retry_config(const Environment& env,
                                                                                  const EnvConfigSections* sections) {
  using ovx_fernix_types::retry::RetryConfig;
  using ovx_fernix_types::retry::RetryMode;
  // Two kinds of failure are kept apart. "abc" fails to parse and carries the number error as its
  // source; "0" parses and is then refused, as are "00" and "+0", because the test is on the
  // number and not on the text.
  const Validator<uint32_t> attempts = [](std::string_view t) -> std::expected<uint32_t, BoxError> {
    auto n = parse_u32(t);
    if (!n)
      return std::unexpected(ovx_fernix_types::box_error(RetryConfigError(
          RetryConfigError::Kind::failed_to_parse_max_attempts, ovx_fernix_types::box_error(std::move(n.error())))));
    if (*n == 0)
      return std::unexpected(ovx_fernix_types::box_error(RetryConfigError(RetryConfigError::Kind::max_attempts_must_not_be_zero, nullptr)));
    return *n;
  };
  const Validator<RetryMode> mode = [](std::string_view t) -> std::expected<RetryMode, BoxError> {
    // The mode is trimmed before it is matched. The attempts are not, so " 5" is an error there.
    auto m = ovx_fernix_types::retry::retry_mode_from_str(trim(t));
    if (!m)
      return std::unexpected(ovx_fernix_types::box_error(
          RetryConfigError(RetryConfigError::Kind::invalid_retry_mode, ovx_fernix_types::box_error(std::move(m.error())))));
    return *m;
  };
  auto max_attempts = ovx_runtime::env_config::validate_env_config_value<uint32_t>(
      {"OVX_MAX_ATTEMPTS", "max_attempts", std::nullopt}, env, sections, attempts);
  if (!max_attempts) return std::unexpected(std::move(max_attempts.error()));
  auto retry_mode =
      ovx_runtime::env_config::validate_env_config_value<RetryMode>({"OVX_RETRY_MODE", "retry_mode", std::nullopt}, env, sections, mode);
  if (!retry_mode) return std::unexpected(std::move(retry_mode.error()));

  RetryConfig config;
  config.mode = retry_mode->value_or(RetryMode::standard);
  // Applies only when no value was found; a rejected one has already returned above.
  config.max_attempts = max_attempts->value_or(3);
  ovx_fernix_types::retry::RetrySpec spec;
  spec.version = ovx_fernix_types::retry::RetrySpecVersion::v2_1;
  // Read from the environment alone, without a profile key and without validation. Only "true", in
  // any letter case, has an effect; another value such as "1" is ignored without a warning. The
  // switch changes just the initial backoff, as the version is set either way.
  auto switch_2026 = env.get("OVX_NEW_RETRIES_2026");
  if (switch_2026 && ascii_equal_ignoring_case(*switch_2026, "true"))
    spec.non_throttling_initial_backoff = ovx::base::Duration::millis(50);
  config.retry_spec = spec;
  return config;
}

}  // namespace retry_config

// Unset and rejected values both come out as false, so the configured URLs stay in use unless the
// flag is plainly true.
bool ignore_configured_endpoint_urls(const Environment& env, const EnvConfigSections* sections) {
  return flag("OVX_IGNORE_CONFIGURED_ENDPOINT_URLS", "ignore_configured_endpoint_urls", env, sections,
              "ignore_configured_endpoint_urls", "invalid value for 'ignore configured endpoint URLs' setting")
      .value_or(false);
}

FoundEndpointUrl endpoint_url(const Environment& env, const EnvConfigSections* sections) {
  SettingLookup l{"OVX_ENDPOINT_URL", "endpoint_url", std::nullopt};
  // Loaded without a validator, because the place where the value was found is needed below, for
  // the warning and for the origin. The ignore flag is not consulted here.
  auto found = ovx_runtime::env_config::load_env_config_value(l, env, sections);
  if (!found) return {std::nullopt, ovx_types::Origin::unknown()};
  if (!ovx::http::parse_uri(found->first)) {
    // The error is built by hand with the place the value came from, so that the warning has the
    // same form as those of the validated settings.
    warn("endpoint_url", "invalid value for endpoint URL setting",
         EnvConfigError(found->second.to_string(), ovx_fernix_types::box_error(InvalidUrlValue(found->first))));
    return {std::nullopt, ovx_types::Origin::unknown()};
  }
  // Scope and location are judged separately. A URL found under a service in a profile gives a
  // profile-file origin with service scope; one from a variable that names no service gives an
  // environment origin with shared scope.
  auto scope = found->second.scope.service_id ? ovx_types::OriginScope::service : ovx_types::OriginScope::shared;
  auto origin = found->second.location.profile_name ? ovx_types::Origin::profile_file(scope)
                                                    : ovx_types::Origin::environment_variable(scope);
  return {std::move(found->first), origin};
}

std::optional<ovx_fernix_types::RequestChecksumCalculation> request_checksum_calculation(const Environment& env,
                                                                                         const EnvConfigSections* sections) {
  const Validator<ovx_fernix_types::RequestChecksumCalculation> v = [](std::string_view t) {
    return boxed(ovx_fernix_types::request_checksum_calculation_from_str(t));
  };
  // The value type is deduced from the declared type of v. The module name "checksums" is shared
  // with the response setting, so the two warnings differ only in their message and error.
  return lookup(SettingLookup{"OVX_REQUEST_CHECKSUM_CALCULATION", "request_checksum_calculation", std::nullopt}, env, sections, v,
                "checksums", "invalid value for request_checksum_calculation setting");
}

std::optional<ovx_fernix_types::ResponseChecksumValidation> response_checksum_validation(const Environment& env,
                                                                                         const EnvConfigSections* sections) {
  const Validator<ovx_fernix_types::ResponseChecksumValidation> v = [](std::string_view t) {
    return boxed(ovx_fernix_types::response_checksum_validation_from_str(t));
  };
  return lookup(SettingLookup{"OVX_RESPONSE_CHECKSUM_VALIDATION", "response_checksum_validation", std::nullopt}, env, sections, v,
                "checksums", "invalid value for response_checksum_validation setting");
}

std::optional<ovx_types::AccountIdEndpointMode> account_id_endpoint_mode(const Environment& env,
                                                                        const EnvConfigSections* sections) {
  const Validator<ovx_types::AccountIdEndpointMode> v = [](std::string_view t) {
    return boxed(ovx_types::account_id_endpoint_mode_from_str(t));
  };
  return lookup(SettingLookup{"OVX_ACCOUNT_ID_ENDPOINT_MODE", "account_id_endpoint_mode", std::nullopt}, env, sections, v,
                "account_id_endpoint_mode", "invalid value for `AccountIdEndpointMode`");
}

std::optional<std::vector<std::string>> auth_scheme_preference(const Environment& env, const EnvConfigSections* sections) {
  const Validator<std::vector<std::string>> v = [](std::string_view t) -> std::expected<std::vector<std::string>, BoxError> {
    // The parser cannot fail, so this validator rejects nothing, and a value without any name
    // yields an empty list and not none.
    return parse_auth_scheme_preference(t);
  };
  return lookup(SettingLookup{"OVX_AUTH_SCHEME_PREFERENCE", "auth_scheme_preference", std::nullopt}, env, sections, v,
                "auth_scheme_preference", "invalid value for `AuthSchemePreference`");
}

// The result is the normalized comma-separated text, not a list. A value that names no region is
// warned about and dropped.
std::optional<std::string> sigv4a_signing_region_set(const Environment& env, const EnvConfigSections* sections) {
  const Validator<std::string> v = [](std::string_view t) { return boxed(parse_signing_region_set(t)); };
  return lookup(SettingLookup{"OVX_SIGV4A_SIGNING_REGION_SET", "sigv4a_signing_region_set", std::nullopt}, env, sections, v,
                "sigv4a_signing_region_set", "invalid value for sigv4a signing region set");
}

}  // namespace ovx_config::default_provider
