#include "sdk/ovx_credential_types/provider.hpp"

namespace ovx_credential_types {

namespace detail {

WriteResult write_provider_error(DiagnosticWriter& w, ProviderErrorKind kind, std::string_view not_loaded_name,
                                 const BoxError& source, ovx::base::Duration timeout) {
  static constexpr std::string_view names[] = {"", "ProviderTimedOut", "InvalidConfiguration", "ProviderError", "Unhandled"};
  std::string_view name = kind == ProviderErrorKind::not_loaded ? not_loaded_name : names[static_cast<size_t>(kind)];
  return w.tuple(name)
      .value_with([&](DiagnosticWriter& r) -> WriteResult {
        if (kind == ProviderErrorKind::provider_timed_out) return r.record(name).field("timeout_duration", timeout).finish();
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

}  // namespace detail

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
