// Bearer tokens, the interface of their providers and the shared handle through which clients and
// the shared configuration hold a token provider.
//
// A token's text is a secret: it lives in a wiping buffer and never appears in a diagnostic text.
// Providers are shared between tasks and threads; their own state is their business.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/base/secret.hpp"
#include "platform/base/system_time.hpp"
#include "sdk/ovx_credential_types/provider.hpp"

namespace ovx_credential_types {

// A bearer token and when it stops being valid (none: never, as far as the provider knows).
// Copies share the wiped text.
class Token {
 public:
  Token(std::string_view token, std::optional<ovx::base::SystemTime> expiration)
      : m_token(std::make_shared<const ovx::base::SecretString>(token)), m_expiration(expiration) {}
  [[nodiscard]] std::string_view token() const { return m_token->reveal(); }
  [[nodiscard]] const std::optional<ovx::base::SystemTime>& expiration() const { return m_expiration; }
  // Token { token: "** redacted **", expiration: ... }
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  std::shared_ptr<const ovx::base::SecretString> m_token;
  std::optional<ovx::base::SystemTime> m_expiration;
};

using TokenResult = std::expected<Token, AccessTokenError>;
using ProvideToken = ovx_fernix_async::NowOrLater<TokenResult>;

// Slots: the diagnostic text, `provide_token`.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual ProvideToken provide_token() const = 0;
};

// A token provider behind a shared handle, with the identity-cache partition it was given when the
// handle was made (from the same process-wide counter as credentials providers). Copies share the
// provider and the partition.
class SharedTokenProvider final : public TokenProvider {
 public:
  using IdentityCachePartition = ovx_fernix_runtime_api::client::identity::IdentityCachePartition;
  explicit SharedTokenProvider(std::shared_ptr<const TokenProvider> provider)
      : m_provider(std::move(provider)), m_partition(IdentityCachePartition::new_partition()) {}
  template <class P>
  static SharedTokenProvider make(P provider) {
    return SharedTokenProvider(std::make_shared<const P>(std::move(provider)));
  }
  ProvideToken provide_token() const override { return m_provider->provide_token(); }
  [[nodiscard]] const IdentityCachePartition& cache_partition() const { return m_partition; }
  // SharedTokenProvider(<provider>, IdentityCachePartition(n))
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::shared_ptr<const TokenProvider> m_provider;
  IdentityCachePartition m_partition;
};

}  // namespace ovx_credential_types
