// The one credentials value of the system, the marks that say how credentials were obtained, and
// the conversion into the identity that request signers consume.
//
// `Credentials` is a handle: an immutable, shared record (access key id, secret access key, session
// token, account id, expiry, provider name) whose secret texts are wiped when the last handle goes,
// plus a small property map private to each handle. Copies share the record and clone the map. The
// record may be read from any thread; a handle's map is changed by its one owner.
//
// Secrets never print: the debug text shows "** redacted **" for the secret key and leaves the
// session token out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/secret.hpp"
#include "platform/base/system_time.hpp"
#include "sdk/ovx_fernix_runtime_api/client/identity.hpp"
#include "sdk/ovx_fernix_types/config_bag.hpp"
#include "sdk/ovx_fernix_types/type_erasure.hpp"

namespace ovx_credential_types {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

struct AccountId {
  std::string inner;
  bool operator==(const AccountId&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("AccountId").field("inner", inner).finish(); }
};

// How a set of credentials was obtained, in value order; one byte each.
enum class CredentialFeature : uint8_t {
  resolved_account_id,
  credentials_code,
  credentials_env_vars,
  credentials_env_vars_quarn_web_id_token,
  credentials_quarn_assume_role,
  credentials_quarn_assume_role_saml,
  credentials_quarn_assume_role_web_id,
  credentials_quarn_federation_token,
  credentials_quarn_session_token,
  credentials_profile,
  credentials_profile_source_profile,
  credentials_profile_named_provider,
  credentials_profile_quarn_web_id_token,
  credentials_profile_pellan,
  credentials_pellan,
  credentials_profile_process,
  credentials_process,
  credentials_http,
  credentials_nmqs,
  bearer_service_env_vars,
  brisklane_bucket,
  credentials_profile_login,
  credentials_login,
};
std::string_view feature_name(CredentialFeature f);
WriteResult write_diagnostic(DiagnosticWriter& w, CredentialFeature f);
using CredentialFeatures = std::vector<CredentialFeature>;

class Credentials {
 public:
  Credentials(std::string_view access_key_id, std::string_view secret_access_key,
              std::optional<std::string_view> session_token, std::optional<ovx::base::SystemTime> expiry,
              std::string_view provider_name);
  // Shares the record; the property map is cloned.
  Credentials(const Credentials& other);
  Credentials& operator=(const Credentials& other);
  Credentials(Credentials&&) noexcept = default;
  Credentials& operator=(Credentials&&) noexcept = default;

  [[nodiscard]] std::string_view access_key_id() const { return m_record->access_key_id.reveal(); }
  [[nodiscard]] std::string_view secret_access_key() const { return m_record->secret_access_key.reveal(); }
  [[nodiscard]] std::optional<std::string_view> session_token() const;
  [[nodiscard]] const std::optional<ovx::base::SystemTime>& expiry() const { return m_record->expires_after; }
  [[nodiscard]] const std::optional<AccountId>& account_id() const { return m_record->account_id; }
  [[nodiscard]] std::string_view provider_name() const { return m_record->provider_name; }

  // The value stored for T, or null.
  template <class T>
  [[nodiscard]] const T* get_property() const {
    auto it = m_properties.find(ovx_fernix_types::type_key<T>());
    return it == m_properties.end() ? nullptr : it->second.template downcast_ref<T>();
  }
  // Stores a copyable value for its type, replacing an older one.
  template <class T>
    requires std::is_copy_constructible_v<T>
  void set_property(T value) {
    m_properties.insert_or_assign(ovx_fernix_types::type_key<T>(), ovx_fernix_types::erase_value_cloneable(std::move(value)));
  }
  // The feature list for appending, created empty when absent.
  CredentialFeatures& features_mut();

  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  friend class CredentialsBuilder;
  struct Record {
    ovx::base::SecretString access_key_id;
    ovx::base::SecretString secret_access_key;
    std::optional<ovx::base::SecretString> session_token;
    std::optional<AccountId> account_id;
    std::optional<ovx::base::SystemTime> expires_after;
    std::string_view provider_name;
  };
  using PropertyMap = std::unordered_map<ovx_fernix_types::TypeKey, ovx_fernix_types::TypeErasedBox,
                                         ovx_fernix_types::SeededTypeKeyHash>;
  static PropertyMap new_map(size_t capacity = 0);

  explicit Credentials(std::shared_ptr<const Record> record) : m_record(std::move(record)), m_properties(new_map()) {}

  std::shared_ptr<const Record> m_record;
  PropertyMap m_properties;
};

// Every field unset at first. The three text fields are wiped when the builder goes.
class CredentialsBuilder {
 public:
  CredentialsBuilder& access_key_id(std::string_view v) { m_access_key_id.emplace(v); return *this; }
  CredentialsBuilder& secret_access_key(std::string_view v) { m_secret.emplace(v); return *this; }
  CredentialsBuilder& session_token(std::optional<std::string_view> v);
  CredentialsBuilder& account_id(std::optional<AccountId> v) { m_account_id = std::move(v); return *this; }
  CredentialsBuilder& expiry(std::optional<ovx::base::SystemTime> v) { m_expiry = v; return *this; }
  CredentialsBuilder& provider_name(std::string_view static_name) { m_provider = static_name; return *this; }
  // A missing access key id, secret access key or provider name is the caller's bug and stops the
  // program, naming the first one missing.
  [[nodiscard]] Credentials build();

 private:
  std::optional<ovx::base::SecretString> m_access_key_id, m_secret, m_token;
  std::optional<AccountId> m_account_id;
  std::optional<ovx::base::SystemTime> m_expiry;
  std::optional<std::string_view> m_provider;
};

// The identity the signer consumes: the credentials as data, their expiry as expiration, the
// account id as a property, and the feature marks (plus ResolvedAccountId) in a frozen layer named
// "IdentityResolutionFeatureIdTracking".
[[nodiscard]] ovx_fernix_runtime_api::client::identity::Identity identity_from_credentials(Credentials credentials);

}  // namespace ovx_credential_types

template <>
inline constexpr bool ovx_fernix_types::store_append_v<ovx_credential_types::CredentialFeature> = true;
