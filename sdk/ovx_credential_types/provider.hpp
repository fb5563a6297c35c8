// The errors of credentials providers and bearer-token providers, the provider interface, and the
// shared handle through which the request orchestrator resolves credentials into an identity.
//
// A provider answers with a `NowOrLater`: ready when the answer is at hand, a task when it must be
// awaited. Providers are shared between tasks and threads; their own state is their business.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/system_time.hpp"
#include "platform/runtime/task.hpp"
#include "sdk/ovx_credential_types/credentials.hpp"
#include "sdk/ovx_fernix_async/future/now_or_later.hpp"
#include "sdk/ovx_fernix_runtime_api/client/identity_resolver.hpp"
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_credential_types {

using ovx_fernix_types::BoxError;

// The five kinds shared by the two provider error types; only their names and texts differ.
enum class ProviderErrorKind { not_loaded, provider_timed_out, invalid_configuration, provider_error, unhandled };

struct CredentialsErrorTexts {
  static constexpr std::string_view not_loaded_name = "CredentialsNotLoaded";
  // Only this kind's source prints in the optional form (None or Some(...)).
  static constexpr bool not_loaded_source_optional = true;
  static constexpr std::string_view timed_out = "credentials provider timed out after ";
  static constexpr std::string_view texts[] = {"the credential provider was not enabled", "",
                                               "the credentials provider was not properly configured",
                                               "an error occurred while loading credentials", "unexpected credentials error"};
};
struct AccessTokenErrorTexts {
  static constexpr std::string_view not_loaded_name = "TokenNotLoaded";
  static constexpr bool not_loaded_source_optional = false;
  static constexpr std::string_view timed_out = "access token provider timed out after ";
  // The missing blank in the last text is the established wording; callers may match on it.
  static constexpr std::string_view texts[] = {"the access token provider was not enabled", "",
                                               "the access token provider was not properly configured",
                                               "an error occurred while loading an access token",
                                               "unexpected access token providererror"};
};

// The error of a credentials provider (`CredentialsError`) or of a bearer-token provider
// (`AccessTokenError`); instantiated for those two only.
template <class Texts>
class BasicProviderError final : public ovx_fernix_types::StdError {
 public:
  using Kind = ProviderErrorKind;
  // The provider is not set up here (no file, no variable): a chain moves on to the next one.
  static BasicProviderError not_loaded(BoxError source) { return BasicProviderError(Kind::not_loaded, std::move(source)); }
  static BasicProviderError provider_timed_out(ovx::base::Duration after) {
    BasicProviderError e(Kind::provider_timed_out, nullptr);
    e.m_timeout = after;
    return e;
  }
  static BasicProviderError invalid_configuration(BoxError source) {
    return BasicProviderError(Kind::invalid_configuration, std::move(source));
  }
  static BasicProviderError provider_error(BoxError source) { return BasicProviderError(Kind::provider_error, std::move(source)); }
  static BasicProviderError unhandled(BoxError source) { return BasicProviderError(Kind::unhandled, std::move(source)); }

  [[nodiscard]] Kind kind() const { return m_kind; }
  [[nodiscard]] ovx::base::Duration timeout_duration() const { return m_timeout; }
  // The cause is never part of the text; callers walk the chain for it.
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  // `Kind(Kind { source: ... })`, or the timeout record for the timed-out kind.
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  BasicProviderError(Kind kind, BoxError source) : m_kind(kind), m_source(std::move(source)) {}
  Kind m_kind;
  BoxError m_source;
  ovx::base::Duration m_timeout;
};

extern template class BasicProviderError<CredentialsErrorTexts>;
extern template class BasicProviderError<AccessTokenErrorTexts>;
using CredentialsError = BasicProviderError<CredentialsErrorTexts>;
using AccessTokenError = BasicProviderError<AccessTokenErrorTexts>;

using CredentialsResult = std::expected<Credentials, CredentialsError>;
using ProvideCredentials = ovx_fernix_async::NowOrLater<CredentialsResult>;

// Slots: the diagnostic text, `credentials`, `credentials_on_interrupt`.
class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual ProvideCredentials credentials() const = 0;
  // What to fall back on when a resolution is interrupted; nothing unless a provider says so.
  [[nodiscard]] virtual std::optional<Credentials> credentials_on_interrupt() const { return std::nullopt; }
};

// A credentials value standing where a provider is expected: answers it, ready.
class StaticCredentialsProvider final : public CredentialsProvider {
 public:
  explicit StaticCredentialsProvider(Credentials credentials) : m_credentials(std::move(credentials)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return m_credentials.write_diagnostic(w); }
  ProvideCredentials credentials() const override { return ProvideCredentials::ready(m_credentials); }

 private:
  Credentials m_credentials;
};

// A provider behind a shared handle, with the identity-cache partition it was given when the
// handle was made. It is itself a credentials provider and serves as the identity resolver of
// credentials; copies share the provider and the partition.
class SharedCredentialsProvider final : public CredentialsProvider,
                                        public ovx_fernix_runtime_api::client::identity::IdentityResolver {
 public:
  using IdentityCachePartition = ovx_fernix_runtime_api::client::identity::IdentityCachePartition;
  explicit SharedCredentialsProvider(std::shared_ptr<const CredentialsProvider> provider)
      : m_provider(std::move(provider)), m_partition(IdentityCachePartition::new_partition()) {}
  template <class P>
  static SharedCredentialsProvider make(P provider) {
    return SharedCredentialsProvider(std::make_shared<const P>(std::move(provider)));
  }

  ProvideCredentials credentials() const override { return m_provider->credentials(); }
  std::optional<Credentials> credentials_on_interrupt() const override { return m_provider->credentials_on_interrupt(); }

  // The identity-resolver operations, in their slot order.
  // Awaits the provider and converts its credentials into an identity; a provider failure comes
  // back boxed, its text and cause unchanged.
  ovx_fernix_runtime_api::client::identity::IdentityFuture resolve(
      const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents& components,
      const ovx_fernix_types::ConfigBag& bag) const override;
  // A credentials provider offers no identity to fall back on.
  std::optional<ovx_fernix_runtime_api::client::identity::Identity> identity_on_interrupt() const override {
    return std::nullopt;
  }
  // The identities live in the runtime components' identity cache.
  ovx_fernix_runtime_api::client::identity::CacheLocation cache_location() const override {
    return ovx_fernix_runtime_api::client::identity::CacheLocation::components_cache;
  }
  // Always the partition the handle was made with.
  std::optional<IdentityCachePartition> cache_partition() const override { return m_partition; }

  // The resolver handle registered in the runtime components; it keeps this handle's partition.
  [[nodiscard]] ovx_fernix_runtime_api::client::identity::SharedIdentityResolver as_identity_resolver() const;

  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::shared_ptr<const CredentialsProvider> m_provider;
  IdentityCachePartition m_partition;
};

}  // namespace ovx_credential_types
