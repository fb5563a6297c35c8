#include "sdk/ovx_config/qcx.hpp"

#include "platform/base/ascii.hpp"
#include "platform/base/authority.hpp"
#include "platform/base/log.hpp"
#include "platform/base/secret.hpp"
#include "sdk/constants/constants.hpp"
#include "sdk/ovx_config/environment.hpp"
#include "sdk/ovx_fernix_runtime/client/dns.hpp"
#include "sdk/ovx_fernix_types/io_error.hpp"

namespace ovx_config::qcx {

namespace {

constexpr std::string_view target = "ovx_config::qcx";
namespace log = ovx::base::log;
using ovx_credential_types::CredentialsError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// Tab, or 32..255 but 127: what a header value may hold, byte for byte.
bool valid_header_bytes(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c == 127)) return false;
  }
  return true;
}

bool whitespace_byte(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

void warn_invalid_token(std::string_view message, std::string_view value) {
  if (!log::enabled(log::Level::warning, target)) return;
  log::write(log::Level::warning, target, std::string(message),
             {{"token_length", std::to_string(value.size())},
              {"ends_with_whitespace", !value.empty() && whitespace_byte(value.back()) ? "true" : "false"}});
}

// The host of an authority: no user information, no port; an IPv6 literal keeps its brackets.
std::string_view host_of(std::string_view authority) {
  auto parts = ovx::base::split_authority(authority);
  return parts ? parts->host : authority;
}

std::optional<boost::asio::ip::address> ip_literal(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// The port part of an authority, with its colon, or nothing.
std::string_view port_of(std::string_view authority) {
  auto parts = ovx::base::split_authority(authority);
  if (!parts || !parts->port) return {};
  return authority.substr(authority.size() - parts->port->size() - 1);  // the port ends the authority
}

}  // namespace

void InvalidFullUriError::display(std::string& out) const {
  static constexpr std::string_view texts[] = {"URI was invalid", "URI did not specify a host",
                                               "URI did not refer to an allowed IP address",
                                               "failed to perform DNS lookup while validating URI"};
  out += texts[static_cast<size_t>(m_kind)];
}

WriteResult InvalidFullUriError::write_diagnostic(DiagnosticWriter& w) const {
  static constexpr std::string_view names[] = {"InvalidUri", "MissingHost", "DisallowedIP", "DnsLookupFailed"};
  const std::string_view name = names[static_cast<size_t>(m_kind)];
  return w.record("InvalidFullUriError")
      .field_with("kind",
                  [&](DiagnosticWriter& k) {
                    // The two kinds with a payload print it: the URI reader's or the resolver's error.
                    if (!m_cause) return k.write(name);
                    return k.tuple(name).value(m_cause).finish();
                  })
      .finish();
}

void QcxConfigurationError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::invalid_relative_uri:
    case Kind::invalid_full_uri:
      out += m_kind == Kind::invalid_relative_uri ? "invalid relative URI for QCX provider (" : "invalid full URI for QCX provider (";
      m_err->display(out);
      out += "): ";
      out += m_uri;
      return;
    case Kind::invalid_auth_token:
      out += "the auth token could not be used as an HTTP header value. ";
      m_err->display(out);
      return;
    case Kind::not_configured: out += "No environment variables were set to configure QCX provider"; return;
  }
}

WriteResult QcxConfigurationError::write_diagnostic(DiagnosticWriter& w) const {
  switch (m_kind) {
    case Kind::invalid_relative_uri: return w.record("InvalidRelativeUri").field("err", m_err).field("uri", m_uri).finish();
    case Kind::invalid_full_uri: return w.record("InvalidFullUri").field("err", m_err).field("uri", m_uri).finish();
    case Kind::invalid_auth_token: return w.record("InvalidAuthToken").field("err", m_err).finish();
    case Kind::not_configured: return w.write("NotConfigured");
  }
  return w.write("");
}

bool is_allowed_container_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    auto v4 = address.to_v4();
    if (v4.to_bytes()[0] == 127) return true;
    return v4 == boost::asio::ip::make_address_v4(std::string(ovx_sdk_constants::container_endpoint_ipv4)) ||
           v4 == boost::asio::ip::make_address_v4(std::string(ovx_sdk_constants::container_endpoint_ipv4_second));
  }
  auto v6 = address.to_v6();
  return v6 == boost::asio::ip::address_v6::loopback() ||
         v6 == boost::asio::ip::make_address_v6(std::string(ovx_sdk_constants::container_endpoint_ipv6));
}

ovx::runtime::Task<std::expected<ValidatedUri, InvalidFullUriError>> validate_full_uri(
    std::string text, ovx_fernix_runtime_api::client::runtime_components::SharedDnsResolver resolver) {
  using Kind = InvalidFullUriError::Kind;
  auto uri = ovx_fernix_http::Uri::parse(text);
  if (!uri) co_return std::unexpected(InvalidFullUriError(Kind::invalid_uri, ovx_fernix_types::box_error(std::move(uri.error()))));
  auto scheme = uri->scheme();
  if (scheme && ovx::base::eq_ignore_ascii_case(*scheme, "https")) co_return ValidatedUri{std::move(*uri), std::nullopt};
  auto authority = uri->authority();
  std::string_view host = authority ? host_of(*authority) : std::string_view();
  if (host.empty()) co_return std::unexpected(InvalidFullUriError(Kind::missing_host));
  std::string_view bare = host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
  if (auto literal = ip_literal(bare)) {
    if (!is_allowed_container_address(*literal)) co_return std::unexpected(InvalidFullUriError(Kind::disallowed_ip));
    co_return ValidatedUri{std::move(*uri), *literal};
  }
  auto addresses = co_await resolver->resolve(std::string(host));
  if (!addresses)
    co_return std::unexpected(InvalidFullUriError(Kind::dns_lookup_failed, ovx_fernix_types::box_error(std::move(addresses.error()))));
  std::optional<boost::asio::ip::address> first;
  for (const std::string& text_address : *addresses) {
    auto address = ip_literal(text_address);
    if (!address || !is_allowed_container_address(*address)) {
      if (log::enabled(log::Level::warning, target))
        log::write(log::Level::warning, target, "HTTP credential provider cannot be used: Address does not resolve to an allowed IP.",
                   {{"addr", text_address}});
      co_return std::unexpected(InvalidFullUriError(Kind::disallowed_ip));
    }
    if (!first) first = *address;
  }
  if (!first) co_return std::unexpected(InvalidFullUriError(Kind::disallowed_ip));
  co_return ValidatedUri{std::move(*uri), first};
}

QcxCredentialsProvider Builder::build() && { return QcxCredentialsProvider(std::move(*this)); }

QcxCredentialsProvider::QcxCredentialsProvider(Builder builder)
    : m_env(builder.m_provider_config ? builder.m_provider_config->env() : provider_config::process_env()),
      m_fs(builder.m_provider_config ? builder.m_provider_config->fs() : provider_config::real_fs()),
      m_builder(std::move(builder)) {}

WriteResult Builder::write_diagnostic(DiagnosticWriter& w) const {
  // The relative base is a test seam, left out of the text.
  return w.record("Builder").field("provider_config", m_provider_config).field("dns", m_dns).finish_open();
}

WriteResult QcxCredentialsProvider::write_diagnostic(DiagnosticWriter& w) const {
  auto state = [](DiagnosticWriter& v, const Inner& inner) -> WriteResult {
    if (const auto* configured = std::get_if<http_credential_provider::HttpCredentialProvider>(&inner))
      return v.tuple("Configured").value(*configured).finish();
    if (const auto* invalid = std::get_if<QcxConfigurationError>(&inner)) return v.tuple("InvalidConfiguration").value(*invalid).finish();
    return v.write("NotConfigured");
  };
  return w.record("QcxCredentialsProvider")
      .field_with("inner",
                  [&](DiagnosticWriter& c) {
                    const Inner* inner = m_inner->get();
                    return c.record("OnceCell")
                        .field_with("value",
                                    [&](DiagnosticWriter& v) -> WriteResult {
                                      if (!inner) return v.write("None");
                                      return v.tuple("Some").value_with([&](DiagnosticWriter& s) { return state(s, *inner); }).finish();
                                    })
                        .finish();
                  })
      .field("env", provider_config::EnvText{*m_env})
      .field("fs", provider_config::FsText{*m_fs})
      .field("builder", m_builder)
      .finish();
}

ovx_credential_types::ProvideCredentials QcxCredentialsProvider::credentials() const { return ovx_credential_types::ProvideCredentials(load()); }

ovx::runtime::Task<std::expected<QcxCredentialsProvider::Inner, std::monostate>> QcxCredentialsProvider::set_up() const {
  provider_config::ProviderConfig config = m_builder.m_provider_config.value_or(provider_config::new_provider_config());
  auto relative = environment::env_get(*config.env(), "OVX_CONTAINER_CREDENTIALS_RELATIVE_URI");
  auto full = relative ? decltype(relative)(std::unexpected(environment::NotPresent{}))
                       : environment::env_get(*config.env(), "OVX_CONTAINER_CREDENTIALS_FULL_URI");
  std::string endpoint, path;
  if (relative) {
    auto uri = ovx_fernix_http::Uri::parse(*relative);
    if (!uri) {
      if (log::enabled(log::Level::warning, target))
        log::write(log::Level::warning, target, "invalid URI loaded from environment", {{"uri", uri.error().to_string()}});
      co_return QcxConfigurationError::invalid_relative_uri(ovx_fernix_types::box_error(std::move(uri.error())), *relative);
    }
    std::string_view rest = uri->path_and_query();
    if (rest.starts_with('/')) rest.remove_prefix(1);
    std::string base = m_builder.m_relative_base.value_or("http://" + std::string(ovx_sdk_constants::container_endpoint_ipv4));
    endpoint = base + "/";
    path = "/" + std::string(rest);
  } else if (full) {
    auto resolver = m_builder.m_dns.value_or(
        ovx_fernix_runtime_api::client::runtime_components::SharedDnsResolver::make(ovx_fernix_runtime::client::dns::RuntimeDnsResolver()));
    auto validated = co_await validate_full_uri(*full, std::move(resolver));
    if (!validated) co_return QcxConfigurationError::invalid_full_uri(std::move(validated.error()), *full);
    auto scheme = validated->uri.scheme();
    auto authority = validated->uri.authority();
    if (!scheme || !authority)
      co_return QcxConfigurationError::invalid_full_uri(InvalidFullUriError(InvalidFullUriError::Kind::missing_host), *full);
    // The request goes to the address that was checked, not to the name again.
    std::string host = std::string(host_of(*authority)) + std::string(port_of(*authority));
    if (validated->checked) {
      std::string address = validated->checked->to_string();
      host = (validated->checked->is_v6() ? "[" + address + "]" : address) + std::string(port_of(*authority));
    }
    endpoint = std::string(*scheme) + "://" + host + "/";
    path = validated->uri.path_and_query().empty() ? "/" : std::string(validated->uri.path_and_query());
  } else {
    co_return NotConfigured{};
  }
  auto http = http_credential_provider::HttpCredentialProvider::builder();
  http.configure(config);
  co_return std::move(http).build("QcxContainer", std::move(endpoint), std::move(path));
}

ovx::runtime::Task<ovx_credential_types::CredentialsResult> QcxCredentialsProvider::load() const {
  std::optional<std::string> auth;
  auto token_file = environment::env_get(*m_env, "OVX_CONTAINER_AUTHORIZATION_TOKEN_FILE");
  if (token_file) {
    auto content = m_fs->read_file(*token_file);
    if (!content)
      co_return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::box_error(ovx_fernix_types::IoError(content.error()))));
    if (!valid_header_bytes(*content)) {
      warn_invalid_token("invalid auth token from file", *content);
      ovx::base::secure_wipe(content->data(), content->size());
      co_return std::unexpected(CredentialsError::invalid_configuration(ovx_fernix_types::box_error(QcxConfigurationError::invalid_auth_token())));
    }
    auth = std::move(*content);
  } else if (auto token = environment::env_get(*m_env, "OVX_CONTAINER_AUTHORIZATION_TOKEN")) {
    if (!valid_header_bytes(*token)) {
      warn_invalid_token("invalid auth token from env", *token);
      co_return std::unexpected(CredentialsError::invalid_configuration(ovx_fernix_types::box_error(QcxConfigurationError::invalid_auth_token())));
    }
    auth = std::move(*token);
  }
  auto inner = co_await m_inner->get_or_try_init([this] { return set_up(); });
  const Inner& outcome = **inner;
  if (std::holds_alternative<NotConfigured>(outcome))
    co_return std::unexpected(CredentialsError::not_loaded(ovx_fernix_types::message_error("QCX provider not configured")));
  if (const auto* error = std::get_if<QcxConfigurationError>(&outcome))
    co_return std::unexpected(CredentialsError::invalid_configuration(ovx_fernix_types::message_error(error->to_string())));
  co_return co_await std::get<http_credential_provider::HttpCredentialProvider>(outcome).credentials(std::move(auth));
}

}  // namespace ovx_config::qcx
