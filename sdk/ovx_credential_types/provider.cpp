#include "sdk/ovx_credential_types/provider.hpp"

namespace ovx_credential_types {

namespace {

constexpr std::string_view kind_names[] = {"", "ProviderTimedOut", "InvalidConfiguration", "ProviderError", "Unhandled"};

template <class E>
WriteResult write_provider_error(DiagnosticWriter& w, detail::ProviderErrorKind kind, std::string_view not_loaded,
                                 const BoxError& source, ovx::base::Duration timeout) {
  std::string_view name = kind == detail::ProviderErrorKind::not_loaded ? not_loaded : kind_names[static_cast<size_t>(kind)];
  return w.tuple(name)
      .value_with([&](DiagnosticWriter& r) -> WriteResult {
        if (kind == detail::ProviderErrorKind::provider_timed_out) {
          return r.record(name).field("timeout_duration", timeout).finish();
        }
        return r.record(name)
            .field_with("source",
                        [&](DiagnosticWriter& s) -> WriteResult {
                          if (!source) return s.write("None");
                          return source->write_diagnostic(s);
                        })
            .finish();
      })
      .finish();
}

}  // namespace

void CredentialsError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::not_loaded: out += "the credential provider was not enabled"; return;
    case Kind::provider_timed_out:
      out += "credentials provider timed out after " + std::to_string(m_timeout.whole_seconds()) + " seconds";
      return;
    case Kind::invalid_configuration: out += "the credentials provider was not properly configured"; return;
    case Kind::provider_error: out += "an error occurred while loading credentials"; return;
    case Kind::unhandled: out += "unexpected credentials error"; return;
  }
}

WriteResult CredentialsError::write_diagnostic(DiagnosticWriter& w) const {
  return write_provider_error<CredentialsError>(w, m_kind, "CredentialsNotLoaded", m_source, m_timeout);
}

void AccessTokenError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::not_loaded: out += "the access token provider was not enabled"; return;
    case Kind::provider_timed_out:
      out += "access token provider timed out after " + std::to_string(m_timeout.whole_seconds()) + " seconds";
      return;
    case Kind::invalid_configuration: out += "the access token provider was not properly configured"; return;
    case Kind::provider_error: out += "an error occurred while loading an access token"; return;
    // The missing blank is the established text; callers may match on it.
    case Kind::unhandled: out += "unexpected access token providererror"; return;
  }
}

WriteResult AccessTokenError::write_diagnostic(DiagnosticWriter& w) const {
  return write_provider_error<AccessTokenError>(w, m_kind, "TokenNotLoaded", m_source, m_timeout);
}

IdentityCachePartition IdentityCachePartition::new_partition() {
  static std::atomic<uint64_t> next{0};
  return IdentityCachePartition{next.fetch_add(1, std::memory_order_relaxed)};
}

WriteResult SharedCredentialsProvider::write_diagnostic(DiagnosticWriter& w) const {
  return w.tuple("SharedCredentialsProvider")
      .value_with([&](DiagnosticWriter& p) { return m_provider->write_diagnostic(p); })
      .value(m_partition)
      .finish();
}

namespace {
// Takes the provider by value so the task owns what it awaits.
ovx::runtime::Task<std::expected<ovx_fernix_runtime_api::client::identity::Identity, BoxError>> resolve(
    std::shared_ptr<const CredentialsProvider> provider) {
  ProvideCredentials pending = provider->credentials();
  CredentialsResult result = co_await pending;
  if (!result) co_return std::unexpected(ovx_fernix_types::box_error(std::move(result.error())));
  co_return identity_from_credentials(std::move(*result));
}
}  // namespace

ovx::runtime::Task<std::expected<ovx_fernix_runtime_api::client::identity::Identity, BoxError>>
SharedCredentialsProvider::resolve_identity() const {
  return resolve(m_provider);
}

}  // namespace ovx_credential_types
