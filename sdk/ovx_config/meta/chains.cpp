#include "sdk/ovx_config/meta/chains.hpp"

#include "platform/base/log.hpp"

namespace ovx_config::meta {

namespace log = ovx::base::log;
using ovx_credential_types::ProviderErrorKind;

template <class E>
void BasicProviderChainError<E>::display(std::string& out) const {
  if (m_attempts.empty()) {
    out += "no providers were configured in the chain";
    return;
  }
  out += "no credentials found in chain. Attempted:";
  for (const Attempt& a : m_attempts) {
    out += "\n  ";
    out += a.name;
    out += ": ";
    ovx_fernix_types::write_error_chain(out, a.error);
  }
}

template <class E>
ovx_fernix_types::WriteResult BasicProviderChainError<E>::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("ProviderChainError")
      .field_with("attempts",
                  [&](ovx_fernix_types::DiagnosticWriter& l) {
                    auto list = l.list();
                    for (const Attempt& a : m_attempts)
                      list.entry_with([&](ovx_fernix_types::DiagnosticWriter& t) {
                        return t.record("Attempt").field("name", a.name).field("error", a.error).finish();
                      });
                    return list.finish();
                  })
      .finish();
}

template class BasicProviderChainError<ovx_credential_types::CredentialsError>;
template class BasicProviderChainError<ovx_credential_types::AccessTokenError>;

namespace {

// The texts of one kind of named chain.
struct WalkTexts {
  std::string_view target, span, loaded, declined, failed;
};

// Asks each entry in order: the first success ends the walk, a not-loaded answer is remembered and
// passes on, any other error ends the walk unchanged; all declined: not-loaded with the attempts.
template <class Result, class Entry, class Ask>
ovx::runtime::Task<Result> walk_named(const std::vector<Entry>& entries, Ask ask, WalkTexts t) {
  using E = typename Result::error_type;
  std::vector<typename BasicProviderChainError<E>::Attempt> attempts;
  attempts.reserve(entries.size());
  for (const Entry& e : entries) {
    log::Span span(log::Level::debug, t.target, t.span, [&] { return std::vector<log::Field>{{"provider", e.first}}; });
    auto asked = ask(*e.second);
    Result got = co_await asked;
    if (got) {
      if (log::enabled(log::Level::debug, t.target)) log::write(log::Level::debug, t.target, std::string(t.loaded), {{"provider", e.first}});
      co_return got;
    }
    if (got.error().kind() == ProviderErrorKind::not_loaded) {
      if (log::enabled(log::Level::debug, t.target))
        log::write(log::Level::debug, t.target, std::string(t.declined),
                   {{"provider", e.first}, {"context", ovx_fernix_types::error_with_context(got.error())}});
      attempts.push_back({e.first, std::move(got.error())});
      continue;
    }
    if (log::enabled(log::Level::warning, t.target))
      log::write(log::Level::warning, t.target, std::string(t.failed),
                 {{"provider", e.first}, {"error", ovx_fernix_types::error_with_context(got.error())}});
    co_return got;
  }
  co_return std::unexpected(E::not_loaded(ovx_fernix_types::box_error(BasicProviderChainError<E>(std::move(attempts)))));
}

// `Name { providers: ["a", "b"] }`
template <class Entry>
ovx_fernix_types::WriteResult write_named(ovx_fernix_types::DiagnosticWriter& w, std::string_view name, const std::vector<Entry>& entries) {
  return w.record(name)
      .field_with("providers",
                  [&](ovx_fernix_types::DiagnosticWriter& l) {
                    auto list = l.list();
                    for (const Entry& e : entries) list.entry(e.first);
                    return list.finish();
                  })
      .finish();
}

}  // namespace

namespace credentials::chain {

constexpr std::string_view target = "ovx_config::meta::credentials::chain";

CredentialsProviderChain CredentialsProviderChain::first_try(std::string name,
                                                             std::shared_ptr<const ovx_credential_types::CredentialsProvider> p) {
  CredentialsProviderChain c;
  c.m_providers.emplace_back(std::move(name), std::move(p));
  return c;
}

CredentialsProviderChain CredentialsProviderChain::or_else(std::string name,
                                                           std::shared_ptr<const ovx_credential_types::CredentialsProvider> p) && {
  m_providers.emplace_back(std::move(name), std::move(p));
  return std::move(*this);
}

ovx_fernix_types::WriteResult CredentialsProviderChain::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return write_named(w, "CredentialsProviderChain", m_providers);
}

ovx_credential_types::ProvideCredentials CredentialsProviderChain::credentials() const {
  return ovx_credential_types::ProvideCredentials(walk());
}

ovx::runtime::Task<ovx_credential_types::CredentialsResult> CredentialsProviderChain::walk() const {
  return walk_named<ovx_credential_types::CredentialsResult>(
      m_providers, [](const ovx_credential_types::CredentialsProvider& p) { return p.credentials(); },
      WalkTexts{target, "credentials_provider_chain", "loaded credentials", "provider in chain did not provide credentials",
                "provider failed to provide credentials"});
}

std::optional<ovx_credential_types::Credentials> CredentialsProviderChain::credentials_on_interrupt() const {
  for (const Entry& e : m_providers)
    if (auto c = e.second->credentials_on_interrupt()) return c;
  return std::nullopt;
}

}  // namespace credentials::chain

namespace region {

constexpr std::string_view target = "ovx_config::meta::region";

RegionProviderChain RegionProviderChain::first_try(std::shared_ptr<const ProvideRegion> p) {
  RegionProviderChain c;
  c.m_providers.push_back(std::move(p));
  return c;
}

RegionProviderChain RegionProviderChain::or_else(std::shared_ptr<const ProvideRegion> p) && {
  m_providers.push_back(std::move(p));
  return std::move(*this);
}

ovx_fernix_types::WriteResult RegionProviderChain::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("RegionProviderChain")
      .field_with("providers",
                  [&](ovx_fernix_types::DiagnosticWriter& l) {
                    auto list = l.list();
                    for (const auto& p : m_providers) list.entry_with([&](ovx_fernix_types::DiagnosticWriter& v) { return p->write_diagnostic(v); });
                    return list.finish();
                  })
      .finish();
}

ProvideRegionFuture RegionProviderChain::region() const {
  if (m_providers.empty()) return ProvideRegionFuture::ready(std::nullopt);
  return ProvideRegionFuture(walk());
}

ovx::runtime::Task<std::optional<Region>> RegionProviderChain::walk() const {
  for (const auto& p : m_providers) {
    log::Span span(log::Level::debug, target, "region_provider_chain", [&] {
      return std::vector<log::Field>{{"provider", ovx_fernix_types::diagnostic_text(*p)}};
    });
    auto asked = p->region();
    std::optional<Region> got = co_await asked;
    if (got) co_return got;
  }
  co_return std::nullopt;
}

}  // namespace region

namespace token {

constexpr std::string_view target = "ovx_config::meta::token";

TokenProviderChain TokenProviderChain::first_try(std::string name, std::shared_ptr<const ovx_credential_types::TokenProvider> p) {
  TokenProviderChain c;
  c.m_providers.emplace_back(std::move(name), std::move(p));
  return c;
}

TokenProviderChain TokenProviderChain::or_else(std::string name, std::shared_ptr<const ovx_credential_types::TokenProvider> p) && {
  m_providers.emplace_back(std::move(name), std::move(p));
  return std::move(*this);
}

ovx_fernix_types::WriteResult TokenProviderChain::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return write_named(w, "TokenProviderChain", m_providers);
}

ovx_credential_types::ProvideToken TokenProviderChain::provide_token() const { return ovx_credential_types::ProvideToken(walk()); }

ovx::runtime::Task<ovx_credential_types::TokenResult> TokenProviderChain::walk() const {
  return walk_named<ovx_credential_types::TokenResult>(
      m_providers, [](const ovx_credential_types::TokenProvider& p) { return p.provide_token(); },
      WalkTexts{target, "token_provider_chain", "loaded access token", "provider in chain did not provide an access token",
                "provider failed to provide an access token"});
}

}  // namespace token

}  // namespace ovx_config::meta
