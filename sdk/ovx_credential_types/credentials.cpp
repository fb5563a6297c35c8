/*
 * Builds, copies and prints credentials, and converts them into the identity that signers use.
 * Both ways of making a value, the public constructor and CredentialsBuilder::build(), fill a
 * mutable record first and then freeze it behind a pointer to const, so handles can share it
 * without locking. What may change later, such as the feature marks, sits in the property map of
 * each handle. identity_from_credentials reads those marks and the account id before it gives the
 * handle away as the identity's data.
 */
#include "sdk/ovx_credential_types/credentials.hpp"

#include <random>

#include "platform/base/fatal.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"

namespace ovx_credential_types {

namespace {
// Indexed by the numeric value of CredentialFeature, without a bounds check, so the order must
// match the enum exactly. For example, credentials_profile_quarn_web_id_token has value 12 and
// picks "CredentialsProfileQuarnWebIdToken". A new mark needs its name at the same position here.
constexpr std::string_view feature_names[] = {
    "ResolvedAccountId",
    "CredentialsCode",
    "CredentialsEnvVars",
    "CredentialsEnvVarsQuarnWebIdToken",
    "CredentialsQuarnAssumeRole",
    "CredentialsQuarnAssumeRoleSaml",
    "CredentialsQuarnAssumeRoleWebId",
    "CredentialsQuarnFederationToken",
    "CredentialsQuarnSessionToken",
    "CredentialsProfile",
    "CredentialsProfileSourceProfile",
    "CredentialsProfileNamedProvider",
    "CredentialsProfileQuarnWebIdToken",
    "CredentialsProfilePellan",
    "CredentialsPellan",
    "CredentialsProfileProcess",
    "CredentialsProcess",
    "CredentialsHttp",
    "CredentialsNmqs",
    "BearerServiceEnvVars",
    "BrisklaneBucket",
    "CredentialsProfileLogin",
    "CredentialsLogin",
};
}  // namespace

std::string_view feature_name(CredentialFeature f) { return feature_names[static_cast<size_t>(f)]; }
WriteResult write_diagnostic(DiagnosticWriter& w, CredentialFeature f) { return w.write(feature_name(f)); }

Credentials::PropertyMap Credentials::new_map(size_t capacity) {
  // A fresh seed per map, so no caller can come to rely on an iteration order.
  thread_local std::mt19937_64 seeds{std::random_device{}()};
  PropertyMap map(capacity, ovx_fernix_types::SeededTypeKeyHash{seeds()});
  return map;
}

// The key texts and the token are copied into the record, but provider_name is kept as a view: its
// characters must outlive every handle sharing the record, as a string literal does. The account
// id stays unset; only the builder can supply one.
Credentials::Credentials(std::string_view access_key_id, std::string_view secret_access_key,
                         std::optional<std::string_view> session_token, std::optional<ovx::base::SystemTime> expiry,
                         std::string_view provider_name)
    : m_properties(new_map()) {
  auto record = std::make_shared<Record>();
  record->access_key_id = ovx::base::SecretString(access_key_id);
  record->secret_access_key = ovx::base::SecretString(secret_access_key);
  if (session_token) record->session_token.emplace(*session_token);
  record->expires_after = expiry;
  record->provider_name = provider_name;
  m_record = std::move(record);
}

Credentials::Credentials(const Credentials& other) : m_record(other.m_record), m_properties(new_map(other.m_properties.size())) {
  for (const auto& [key, box] : other.m_properties) {
    // Both set_property and features_mut store values through erase_value_cloneable, so a failed
    // clone means that rule was broken, and the program stops rather than dropping a property
    // silently.
    auto copy = box.try_clone();
    if (!copy) ovx::base::fatal("values are guaranteed to implement `Clone` via `set_property`");
    m_properties.emplace(key, std::move(*copy));
  }
}

Credentials& Credentials::operator=(const Credentials& other) {
  // The temporary selects the move assignment, so this does not call itself. The full copy exists
  // before the target changes, so an exception while copying leaves the target as it was.
  if (this != &other) *this = Credentials(other);
  return *this;
}

std::optional<std::string_view> Credentials::session_token() const {
  if (!m_record->session_token) return std::nullopt;
  return m_record->session_token->reveal();
}

// The reference points into this handle's map and holds until the stored list is replaced or the
// handle is assigned to. Copies made earlier have their own list and do not see what is appended.
CredentialFeatures& Credentials::features_mut() {
  auto key = ovx_fernix_types::type_key<CredentialFeatures>();
  auto it = m_properties.find(key);
  if (it == m_properties.end() || it->second.downcast_ref<CredentialFeatures>() == nullptr) {
    it = m_properties.insert_or_assign(key, ovx_fernix_types::erase_value_cloneable(CredentialFeatures{})).first;
  }
  return *it->second.downcast_mut<CredentialFeatures>();
}

WriteResult Credentials::write_diagnostic(DiagnosticWriter& w) const {
  auto record = w.record("Credentials");
  record.field("provider_name", m_record->provider_name)
      .field("access_key_id", m_record->access_key_id.reveal())
      .field("secret_access_key", ovx_fernix_types::redacted_marker)
      .field_with("expires_after", [&](DiagnosticWriter& e) -> WriteResult {
        if (!m_record->expires_after) return ovx_fernix_types::write_quoted(e, "never");
        const auto& at = *m_record->expires_after;
        // Times from the epoch on print as RFC 3339 in whole seconds, so second 0 gives
        // 1970-01-01T00:00:00Z. Earlier times, and those the formatter rejects, fall through to
        // the system-time form.
        if (at.unix_seconds() >= 0) {
          auto text = ovx_fernix_types::DateTime::from_secs(at.unix_seconds()).fmt(ovx_fernix_types::TimestampFormat::rfc3339);
          if (text) return ovx_fernix_types::write_quoted(e, *text);
        }
        return ovx_fernix_types::write_system_time(e, at);
      });
  if (m_record->account_id) record.field("account_id", m_record->account_id->inner);
  size_t index = 0;
  // Numbers follow the map's iteration order, which depends on its seed, so property_0 may be a
  // different property in two copies of one value. Each value prints through its own diagnostic,
  // so a type stored here must keep secrets out of it.
  for (const auto& [key, box] : m_properties) {
    record.field_with("property_" + std::to_string(index++),
                      [&](DiagnosticWriter& p) { return box.write_value_diagnostic(p); });
  }
  return record.finish();
}

CredentialsBuilder& CredentialsBuilder::session_token(std::optional<std::string_view> v) {
  // Assigning over the old token's buffer wipes it when it is released.
  if (v) {
    m_token.emplace(*v);
  } else {
    m_token.reset();
  }
  return *this;
}

// Moves the texts and the account id out, so a builder yields one value. The checks test only
// whether a field was set and would not notice emptied text on a second call.
Credentials CredentialsBuilder::build() {
  if (!m_access_key_id) ovx::base::fatal("required field `access_key_id` missing");
  if (!m_secret) ovx::base::fatal("required field `secret_access_key` missing");
  if (!m_provider) ovx::base::fatal("required field `provider_name` missing");
  auto record = std::make_shared<Credentials::Record>();
  record->access_key_id = std::move(*m_access_key_id);
  record->secret_access_key = std::move(*m_secret);
  record->session_token = std::move(m_token);
  record->account_id = std::move(m_account_id);
  record->expires_after = m_expiry;
  record->provider_name = *m_provider;
  return Credentials(std::shared_ptr<const Credentials::Record>(std::move(record)));
}

ovx_fernix_runtime_api::client::identity::Identity identity_from_credentials(Credentials credentials) {
  ovx_fernix_runtime_api::client::identity::IdentityBuilder builder;
  const auto& account = credentials.account_id();
  if (account) builder.property(*account);
  builder.expiration(credentials.expiry());
  const CredentialFeatures* features = credentials.get_property<CredentialFeatures>();
  if (features != nullptr || account) {
    ovx_fernix_types::Layer layer("IdentityResolutionFeatureIdTracking");
    // The marks keep their list order and the account mark comes last. With no list and no account
    // id, the identity gets no layer at all.
    if (features != nullptr)
      for (CredentialFeature f : *features) layer.append(f);
    if (account) layer.append(CredentialFeature::resolved_account_id);
    builder.property(std::move(layer).freeze());
  }
  // Has to come last: account and features both refer into this handle.
  builder.data(std::move(credentials));
  // The data is always set, so building cannot fail.
  return *std::move(builder).build();
}

}  // namespace ovx_credential_types
