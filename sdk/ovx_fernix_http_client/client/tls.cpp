#include "sdk/ovx_fernix_http_client/client/tls.hpp"

#include <fmt/format.h>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/tls/stream.hpp"
#include "platform/tls/suites.hpp"
#include "platform/tls/x509.hpp"

namespace ovx_fernix_http_client::client::tls {

namespace http = ovx::http;
namespace otls = ovx::tls;
using ovx::runtime::Task;

namespace {

constexpr std::string_view log_target = "ovx_fernix_http_client::client::tls";
constexpr std::string_view tls_config_bug =
    "Error with the TLS configuration. Please file a bug report under https://issues.keldrane.invalid/sdk.";

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", items[i]);
  return out + "]";
}

// The HTTP client's stream as the transport under TLS.
class StreamTransport final : public otls::Transport {
 public:
  explicit StreamTransport(std::unique_ptr<http::ByteStream> inner) : m_inner(std::move(inner)) {}
  Task<std::expected<size_t, std::string>> read_some(std::span<uint8_t> buffer) override {
    auto n = co_await m_inner->read_some(buffer);
    if (!n) co_return std::unexpected(n.error().display());
    co_return *n;
  }
  Task<std::expected<void, std::string>> write_all(std::span<const uint8_t> bytes) override {
    auto w = co_await m_inner->write_all(bytes);
    if (!w) co_return std::unexpected(w.error().display());
    co_return std::expected<void, std::string>{};
  }
  const http::ByteStream& inner() const { return *m_inner; }

 private:
  std::unique_ptr<http::ByteStream> m_inner;
};

http::Error from_tls(const otls::Error& e) {
  if (e.code == otls::ErrorCode::io || e.code == otls::ErrorCode::end_of_stream) {
    return http::make_error(http::ErrorKind::io, e.text());
  }
  http::Error out = http::make_error(http::ErrorKind::connect, "TLS handshake failed");
  out.tls = e.text();
  return out;
}

// An established TLS connection as the HTTP client's stream.
class TlsByteStream final : public http::ByteStream {
 public:
  TlsByteStream(std::unique_ptr<otls::TlsStream> tls, const StreamTransport* transport)
      : m_tls(std::move(tls)), m_transport(transport), m_info(transport->inner().info()) {
    m_info.alpn = m_tls->info().alpn;
  }
  Task<std::expected<size_t, http::Error>> read_some(std::span<uint8_t> buffer) override {
    auto n = co_await m_tls->read(buffer);
    if (!n) co_return std::unexpected(http::make_error(http::ErrorKind::io, n.error().text()));
    co_return *n;
  }
  Task<std::expected<void, http::Error>> write_all(std::span<const uint8_t> bytes) override {
    auto w = co_await m_tls->write(bytes);
    if (!w) co_return std::unexpected(http::make_error(http::ErrorKind::io, w.error().text()));
    co_return std::expected<void, http::Error>{};
  }
  // Records waiting on an idle connection are an alert or close_notify: not reusable.
  bool stale() const override { return m_transport->inner().stale(); }
  const http::ConnectionInfo& info() const override { return m_info; }

 private:
  std::unique_ptr<otls::TlsStream> m_tls;
  const StreamTransport* m_transport;  // owned by m_tls
  http::ConnectionInfo m_info;
};

}  // namespace

const otls::NativeCerts& native_roots() {
  static const otls::NativeCerts& roots = [] -> const otls::NativeCerts& {
    const otls::NativeCerts& r = otls::native_certs();
    if (!r.errors.empty()) OVX_LOG_WARN(log_target, "native root CA certificate loading errors: {}", debug_list(r.errors));
    if (r.certs.empty()) OVX_LOG_WARN(log_target, "no native root CA certificates found!");
    return r;
  }();
  return roots;
}

std::shared_ptr<const otls::ClientConfig> build_client_config(const TlsTrustSettings& settings,
                                                              std::vector<std::string> alpn) {
  otls::ClientConfig config;
  config.provider = otls::default_provider();
  for (uint16_t id : otls::default_cipher_suites()) {
    if (otls::find_cipher_suite(id)) config.cipher_suites.push_back(id);
  }
  config.groups = otls::default_groups();
  config.enable_tls13 = true;
  config.enable_tls12 = true;
  if (config.cipher_suites.empty() || !config.provider) ovx::base::fatal(tls_config_bug);

  auto roots = std::make_shared<otls::RootStore>();
  if (settings.native_roots) {
    auto counts = roots->add_parsable(native_roots().certs);
    OVX_LOG_DEBUG(log_target, "added {} native roots, skipped {} that do not parse", counts.added, counts.skipped);
  }
  for (const std::string& pem : settings.custom_certificates) {
    auto ders = otls::read_pem_certificates(pem);
    if (!ders) ovx::base::fatal("valid PEM certificate");
    for (const auto& der : *ders) {
      if (!roots->add_der(der)) ovx::base::fatal("cert parsable");
    }
  }

  std::shared_ptr<const otls::ServerCertVerifier> verifier =
      std::make_shared<otls::WebPkiVerifier>(roots, config.provider->verifier);
  if (!settings.additional_server_names.empty()) {
    if (roots->empty()) ovx::base::fatal("at least one root certificate was provided as a trust anchor");
    std::vector<otls::ServerName> names;
    for (const std::string& n : settings.additional_server_names) {
      // A name that cannot be one of a certificate matches nothing; leaving it out changes nothing.
      if (auto parsed = otls::ServerName::parse(n)) names.push_back(std::move(*parsed));
    }
    verifier = std::make_shared<otls::AdditionalNamesVerifier>(std::move(verifier), std::move(names));
  }
  config.verifier = std::move(verifier);
  config.alpn = std::move(alpn);
  return std::make_shared<const otls::ClientConfig>(std::move(config));
}

Task<std::expected<std::unique_ptr<http::ByteStream>, http::Error>> TlsLayer::wrap(std::unique_ptr<http::ByteStream> inner,
                                                                                   const http::Uri& destination) {
  if (!destination.is_https()) co_return std::move(inner);  // the client hands every stream here
  auto name = otls::ServerName::parse(destination.bare_host());
  if (!name) {
    co_return std::unexpected(http::make_error(http::ErrorKind::connect, "invalid server name for TLS handshake: " + name.error()));
  }
  auto transport = std::make_unique<StreamTransport>(std::move(inner));
  const StreamTransport* view = transport.get();
  auto tls = co_await otls::TlsStream::connect(std::move(transport), m_config, std::move(*name));
  if (!tls) co_return std::unexpected(from_tls(tls.error()));
  co_return std::unique_ptr<http::ByteStream>(std::make_unique<TlsByteStream>(std::move(*tls), view));
}

}  // namespace ovx_fernix_http_client::client::tls
