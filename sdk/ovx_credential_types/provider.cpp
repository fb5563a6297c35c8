/*
 * Renders provider errors as text and diagnostics, and adapts a credentials provider to the
 * identity resolver interface. resolve() starts a task that awaits the provider, then either boxes
 * its error or passes the credentials to identity_from_credentials.
 */
#include "sdk/ovx_credential_types/provider.hpp"

namespace ovx_credential_types {

namespace {

// An absent source prints None in either form; only a present one is wrapped in Some(...) on
// request.
WriteResult write_source(DiagnosticWriter& s, const BoxError& source, bool optional_form) {
  if (!source) return s.write("None");
  if (!optional_form) return source->write_diagnostic(s);
  return s.tuple("Some").value_with([&](DiagnosticWriter& v) { return source->write_diagnostic(v); }).finish();
}

}  // namespace

template <class Texts>
void BasicProviderError<Texts>::display(std::string& out) const {
  // Returns before the table lookup, which is why the text tables hold an empty string at this
  // kind's index. Five seconds reads "credentials provider timed out after 5 seconds".
  if (m_kind == Kind::provider_timed_out) {
    out += Texts::timed_out;
    out += std::to_string(m_timeout.whole_seconds()) + " seconds";
    return;
  }
  out += Texts::texts[static_cast<size_t>(m_kind)];
}

template <class Texts>
WriteResult BasicProviderError<Texts>::write_diagnostic(DiagnosticWriter& w) const {
  // The first slot is blank because not_loaded takes its name from Texts, as the two error types
  // differ there.
  static constexpr std::string_view names[] = {"", "ProviderTimedOut", "InvalidConfiguration", "ProviderError", "Unhandled"};
  std::string_view name = m_kind == Kind::not_loaded ? Texts::not_loaded_name : names[static_cast<size_t>(m_kind)];
  bool optional_source = m_kind == Kind::not_loaded && Texts::not_loaded_source_optional;
  return w.tuple(name)
      .value_with([&](DiagnosticWriter& r) -> WriteResult {
        if (m_kind == Kind::provider_timed_out) return r.record(name).field("timeout_duration", m_timeout).finish();
        return r.record(name)
            .field_with("source", [&](DiagnosticWriter& s) { return write_source(s, m_source, optional_source); })
            .finish();
      })
      .finish();
}

// The header declares these extern, so the member bodies above are emitted only here. Another
// Texts type needs its own line in both places.
template class BasicProviderError<CredentialsErrorTexts>;
template class BasicProviderError<AccessTokenErrorTexts>;

WriteResult SharedCredentialsProvider::write_diagnostic(DiagnosticWriter& w) const {
  return w.tuple("SharedCredentialsProvider")
      .value_with([&](DiagnosticWriter& p) { return m_provider->write_diagnostic(p); })
      .value(m_partition)
      .finish();
}

namespace {
using ovx_fernix_runtime_api::client::identity::Identity;
// Takes the provider by value so the task owns what it awaits.
ovx::runtime::Task<std::expected<Identity, BoxError>> resolve_credentials(std::shared_ptr<const CredentialsProvider> provider) {
  // The pending answer may be a task still using the provider, as the web identity load() does, so
  // the parameter must stay alive until the await ends.
  ProvideCredentials pending = provider->credentials();
  CredentialsResult result = co_await pending;
  if (!result) co_return std::unexpected(ovx_fernix_types::box_error(std::move(result.error())));
  co_return identity_from_credentials(std::move(*result));
}
}  // namespace

ovx_fernix_runtime_api::client::identity::IdentityFuture SharedCredentialsProvider::resolve(
    const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents&, const ovx_fernix_types::ConfigBag&) const {
  return ovx_fernix_runtime_api::client::identity::IdentityFuture(resolve_credentials(m_provider));
}

ovx_fernix_runtime_api::client::identity::SharedIdentityResolver SharedCredentialsProvider::as_identity_resolver() const {
  // Copies this handle instead of wrapping the provider anew, which would draw a new partition.
  return ovx_fernix_runtime_api::client::identity::SharedIdentityResolver(std::make_shared<const SharedCredentialsProvider>(*this),
                                                                         m_partition);
}

}  // namespace ovx_credential_types
