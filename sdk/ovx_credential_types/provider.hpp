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
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_credential_types {

using ovx_fernix_types::BoxError;

namespace detail {
// The five kinds shared by the two provider error types; only their names and texts differ.
enum class ProviderErrorKind { not_loaded, provider_timed_out, invalid_configuration, provider_error, unhandled };
}  // namespace detail

class CredentialsError final : public ovx_fernix_types::StdError {
 public:
  using Kind = detail::ProviderErrorKind;
  // The provider is not set up here (no file, no variable): the chain moves on to the next one.
  static CredentialsError not_loaded(BoxError source) { return CredentialsError(Kind::not_loaded, std::move(source)); }
  static CredentialsError provider_timed_out(ovx::base::Duration after) {
    CredentialsError e(Kind::provider_timed_out, nullptr);
    e.m_timeout = after;
    return e;
  }
  static CredentialsError invalid_configuration(BoxError source) { return CredentialsError(Kind::invalid_configuration, std::move(source)); }
  static CredentialsError provider_error(BoxError source) { return CredentialsError(Kind::provider_error, std::move(source)); }
  static CredentialsError unhandled(BoxError source) { return CredentialsError(Kind::unhandled, std::move(source)); }

  [[nodiscard]] Kind kind() const { return m_kind; }
  [[nodiscard]] ovx::base::Duration timeout_duration() const { return m_timeout; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  CredentialsError(Kind kind, BoxError source) : m_kind(kind), m_source(std::move(source)) {}
  Kind m_kind;
  BoxError m_source;
  ovx::base::Duration m_timeout;
};

class AccessTokenError final : public ovx_fernix_types::StdError {
 public:
  using Kind = detail::ProviderErrorKind;
  static AccessTokenError token_not_loaded(BoxError source) { return AccessTokenError(Kind::not_loaded, std::move(source)); }
  static AccessTokenError provider_timed_out(ovx::base::Duration after) {
    AccessTokenError e(Kind::provider_timed_out, nullptr);
    e.m_timeout = after;
    return e;
  }
  static AccessTokenError invalid_configuration(BoxError source) { return AccessTokenError(Kind::invalid_configuration, std::move(source)); }
  static AccessTokenError provider_error(BoxError source) { return AccessTokenError(Kind::provider_error, std::move(source)); }
  static AccessTokenError unhandled(BoxError source) { return AccessTokenError(Kind::unhandled, std::move(source)); }

  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  AccessTokenError(Kind kind, BoxError source) : m_kind(kind), m_source(std::move(source)) {}
  Kind m_kind;
  BoxError m_source;
  ovx::base::Duration m_timeout;
};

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

// The identity cache partition of a resolver: each new shared provider gets its own number.
struct IdentityCachePartition {
  uint64_t id;
  static IdentityCachePartition new_partition();
  bool operator==(const IdentityCachePartition&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("IdentityCachePartition").value(id).finish(); }
};

class SharedCredentialsProvider {
 public:
  explicit SharedCredentialsProvider(std::shared_ptr<const CredentialsProvider> provider)
      : m_provider(std::move(provider)), m_partition(IdentityCachePartition::new_partition()) {}
  template <class P>
  static SharedCredentialsProvider make(P provider) {
    return SharedCredentialsProvider(std::make_shared<const P>(std::move(provider)));
  }

  [[nodiscard]] ProvideCredentials credentials() const { return m_provider->credentials(); }
  [[nodiscard]] IdentityCachePartition cache_partition() const { return m_partition; }
  // Awaits the provider and converts its credentials into an identity; a provider failure comes
  // back boxed, its text and cause unchanged.
  [[nodiscard]] ovx::runtime::Task<std::expected<ovx_fernix_runtime_api::client::identity::Identity, BoxError>>
  resolve_identity() const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  std::shared_ptr<const CredentialsProvider> m_provider;
  IdentityCachePartition m_partition;
};

}  // namespace ovx_credential_types
