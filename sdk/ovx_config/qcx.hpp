// Credentials from a container platform's credential endpoint. Environment variables name the
// endpoint (a path on the platform's link-local address, or a full URI) and an authorization
// value or a file holding it. The first load works out the endpoint once and keeps the outcome;
// every load reads the authorization value afresh and fetches through an HTTP credential
// provider.
//
// A full URI over plain HTTP must lead only to loopback or the platform's own addresses. A host
// name is resolved once, when the endpoint is worked out, and the request then goes to the
// address that passed the check, never to what a later lookup of the name might answer: the
// authorization value reaches no address that was not checked. The authorization value shows in
// no log, error text or diagnostic.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/runtime/once_cell.hpp"
#include "sdk/ovx_config/http_credential_provider.hpp"
#include "sdk/ovx_fernix_http/uri.hpp"

namespace ovx_config::qcx {

class InvalidFullUriError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind { invalid_uri, missing_host, disallowed_ip, dns_lookup_failed };
  InvalidFullUriError(Kind kind, ovx_fernix_types::BoxError cause = nullptr) : m_kind(kind), m_cause(std::move(cause)) {}
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_cause.get(); }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

 private:
  Kind m_kind;
  ovx_fernix_types::BoxError m_cause;
};

class QcxConfigurationError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind { invalid_relative_uri, invalid_full_uri, invalid_auth_token, not_configured };
  static QcxConfigurationError invalid_relative_uri(ovx_fernix_types::BoxError err, std::string uri) {
    return {Kind::invalid_relative_uri, std::move(err), std::move(uri)};
  }
  static QcxConfigurationError invalid_full_uri(InvalidFullUriError err, std::string uri) {
    return {Kind::invalid_full_uri, ovx_fernix_types::box_error(std::move(err)), std::move(uri)};
  }
  static QcxConfigurationError invalid_auth_token() {
    return {Kind::invalid_auth_token, ovx_fernix_types::message_error("failed to parse header value"), {}};
  }
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_err.get(); }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

 private:
  QcxConfigurationError(Kind k, ovx_fernix_types::BoxError err, std::string uri) : m_kind(k), m_err(std::move(err)), m_uri(std::move(uri)) {}
  Kind m_kind;
  ovx_fernix_types::BoxError m_err;
  std::string m_uri;
};

// Loopback (127.0.0.0/8, ::1) and the container endpoint's three addresses; an IPv4-mapped IPv6
// address is not taken as IPv4.
[[nodiscard]] bool is_allowed_container_address(const boost::asio::ip::address& address);

// A full URI that may be used, with the address its host was checked as: https is taken as it
// is (no check, `checked` empty); an address literal must be allowed; a host name must resolve to
// allowed addresses only, and `checked` is the first of them.
struct ValidatedUri {
  ovx_fernix_http::Uri uri;
  std::optional<boost::asio::ip::address> checked;
};
[[nodiscard]] ovx::runtime::Task<std::expected<ValidatedUri, InvalidFullUriError>> validate_full_uri(
    std::string text, ovx_fernix_runtime_api::client::runtime_components::SharedDnsResolver resolver);

class QcxCredentialsProvider;

class Builder {
 public:
  Builder& configure(const provider_config::ProviderConfig& config) {
    m_provider_config = config;
    return *this;
  }
  // The resolver of full URIs' host names; the system's by default.
  Builder& dns(ovx_fernix_runtime_api::client::runtime_components::SharedDnsResolver resolver) {
    m_dns = std::move(resolver);
    return *this;
  }
  // Where relative paths are joined ("http://host[:port]"); the platform's link-local address
  // unless set. Tests point it at a loopback listener.
  Builder& relative_uri_base(std::string base) {
    m_relative_base = std::move(base);
    return *this;
  }
  [[nodiscard]] QcxCredentialsProvider build() &&;
  // Builder { provider_config: .., dns: .., .. }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;

 private:
  friend class QcxCredentialsProvider;
  std::optional<provider_config::ProviderConfig> m_provider_config;
  std::optional<ovx_fernix_runtime_api::client::runtime_components::SharedDnsResolver> m_dns;
  std::optional<std::string> m_relative_base;
};

class QcxCredentialsProvider final : public ovx_credential_types::CredentialsProvider {
 public:
  [[nodiscard]] static Builder builder() { return {}; }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // Not configured (no endpoint variable): CredentialsNotLoaded "QCX provider not configured". An
  // unreadable token file: ProviderError; an unusable token or endpoint: InvalidConfiguration.
  // The provider must outlive the future.
  [[nodiscard]] ovx_credential_types::ProvideCredentials credentials() const override;

 private:
  friend class Builder;
  struct NotConfigured {};
  using Inner = std::variant<http_credential_provider::HttpCredentialProvider, NotConfigured, QcxConfigurationError>;
  explicit QcxCredentialsProvider(Builder builder);
  ovx::runtime::Task<ovx_credential_types::CredentialsResult> load() const;
  ovx::runtime::Task<std::expected<Inner, std::monostate>> set_up() const;

  std::shared_ptr<ovx::runtime::OnceCell<Inner>> m_inner = std::make_shared<ovx::runtime::OnceCell<Inner>>();
  provider_config::Env m_env;
  provider_config::Fs m_fs;
  Builder m_builder;
};

}  // namespace ovx_config::qcx
