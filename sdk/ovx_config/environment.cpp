/*
 * Reads credentials and a region out of the environment afresh on each call. Every read passes
 * through `env_get`, which tells an unset variable from one that is not UTF-8; `required` and
 * `optional_trimmed` put their own blank rules on top. `load` reads the required values first,
 * stops when one cannot be had, and wipes its local key, secret and token once they are no longer
 * needed.
 */
#include "sdk/ovx_config/environment.hpp"

#include "platform/base/encoding.hpp"
#include "platform/base/secret.hpp"
#include "sdk/ovx_runtime/env_config/detail_text.hpp"

namespace ovx_config::environment {

namespace {

using ovx_credential_types::CredentialsError;
using ovx_runtime::env_config::detail::trim_unicode_whitespace;

// Overwrites the characters in place and leaves the length as it was, so the string must not be
// used as a value afterwards.
void wipe(std::string& s) { ovx::base::secure_wipe(s.data(), s.size()); }

// A required value: blank counts as unset.
std::expected<std::string, EnvLookupError> required(const ovx::base::Environment& env, std::string_view name) {
  auto value = env_get(env, name);
  // Trimming serves the blank test only: "  " counts as unset, while " k " is returned with its
  // blanks. A failed lookup skips the test and keeps its own error.
  if (value && trim_unicode_whitespace(*value).empty()) return std::unexpected(NotPresent{});
  return value;
}

// An optional value, trimmed; none when unreadable or empty after trimming.
std::optional<std::string> optional_trimmed(const ovx::base::Environment& env, std::string_view name) {
  auto value = env_get(env, name);
  if (!value) return std::nullopt;
  // The view points into `value`, so the result has to be copied out before this function returns.
  std::string_view trimmed = trim_unicode_whitespace(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

CredentialsError to_error(const EnvLookupError& e, std::string_view name) {
  // The variable's name reaches the error only in the non-UTF-8 case; the text for an unset one
  // stays general.
  if (std::holds_alternative<NotPresent>(e))
    return CredentialsError::not_loaded(ovx_fernix_types::message_error("environment variable not set"));
  return CredentialsError::unhandled(ovx_fernix_types::box_error(EnvVarNotUnicode(name)));
}

}  // namespace

std::expected<std::string, EnvLookupError> env_get(const ovx::base::Environment& env, std::string_view name) {
  std::optional<std::string> raw = env.get(name);
  if (!raw) return std::unexpected(NotPresent{});
  // The check has to sit here, before the bytes can reach a caller that might print them. Rejected
  // bytes are wiped because they may be a misencoded secret.
  if (!ovx::base::is_valid_utf8(*raw)) {
    wipe(*raw);
    return std::unexpected(NotUnicode{});
  }
  return std::move(*raw);
}

void EnvVarNotUnicode::display(std::string& out) const {
  out += "environment variable `";
  out += m_name;
  out += "` is not valid UTF-8";
}

ovx_fernix_types::WriteResult EnvVarNotUnicode::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("NotUnicode").field("name", m_name).finish();
}

ovx_fernix_types::WriteResult EnvironmentVariableCredentialsProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("EnvironmentVariableCredentialsProvider").field("env", provider_config::EnvText{*m_env}).finish();
}

ovx_credential_types::CredentialsResult EnvironmentVariableCredentialsProvider::load() const {
  const ovx::base::Environment& env = *m_env;
  auto access_key = required(env, "OVX_ACCESS_KEY_ID");
  if (!access_key) return std::unexpected(to_error(access_key.error(), "OVX_ACCESS_KEY_ID"));
  std::string_view secret_name = "OVX_SECRET_ACCESS_KEY";
  auto secret = required(env, secret_name);
  // Any failure of the first name leads here, whether unset, blank or not UTF-8. `secret_name`
  // moves along with the lookup, so a final error describes the second variable, not the first.
  if (!secret) {
    secret_name = "SECRET_ACCESS_KEY";
    secret = required(env, secret_name);
  }
  if (!secret) {
    // The access key was already read when the secret failed, so this early return needs its own
    // wipe.
    wipe(*access_key);
    return std::unexpected(to_error(secret.error(), secret_name));
  }
  // An unreadable or blank token or account simply stays out of the credentials; neither can make
  // the load fail.
  std::optional<std::string> token = optional_trimmed(env, "OVX_SESSION_TOKEN");
  std::optional<std::string> account = optional_trimmed(env, "OVX_ACCOUNT_ID");
  ovx_credential_types::CredentialsBuilder builder;
  builder.access_key_id(*access_key).secret_access_key(*secret).provider_name("EnvironmentVariable");
  if (token) builder.session_token(*token);
  if (account) builder.account_id(ovx_credential_types::AccountId{*account});
  // The wipes run before `build`, so they rely on the setters above having taken their own copies
  // of the text.
  wipe(*access_key);
  wipe(*secret);
  if (token) wipe(*token);
  ovx_credential_types::Credentials credentials = builder.build();
  credentials.features_mut().push_back(ovx_credential_types::CredentialFeature::credentials_env_vars);
  return credentials;
}

ovx_credential_types::ProvideCredentials EnvironmentVariableCredentialsProvider::credentials() const {
  return ovx_credential_types::ProvideCredentials::ready(load());
}

ovx_fernix_types::WriteResult EnvironmentVariableRegionProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("EnvironmentVariableRegionProvider").field("env", provider_config::EnvText{*m_env}).finish();
}

meta::region::ProvideRegionFuture EnvironmentVariableRegionProvider::region() const {
  auto value = env_get(*m_env, "OVX_REGION");
  // Falls back only when the first variable is unset or not UTF-8. An empty OVX_REGION is a value,
  // so it wins over a filled OVX_DEFAULT_REGION.
  if (!value) value = env_get(*m_env, "OVX_DEFAULT_REGION");
  if (!value) return meta::region::ProvideRegionFuture::ready(std::nullopt);
  return meta::region::ProvideRegionFuture::ready(ovx_types::Region{std::move(*value)});
}

}  // namespace ovx_config::environment
