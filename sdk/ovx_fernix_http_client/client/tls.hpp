// The TLS side of every connector: one client configuration per connector (the seven allowed
// suites, TLS 1.3 and 1.2, the provider's groups, the trust roots, the optional extra server
// names), the operating system's roots read once per process, and the stream layer that runs the
// handshake for the HTTP client, directly over TCP or inside a proxy tunnel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/http/stream.hpp"
#include "platform/tls/client.hpp"
#include "platform/tls/verifier.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_http_client::client::tls {

struct TlsTrustSettings {
  bool native_roots = true;
  // PEM texts, each with one or more certificates to trust as roots.
  std::vector<std::string> custom_certificates;
  // Names (DNS names or IP addresses) for which a server certificate is also accepted.
  std::vector<std::string> additional_server_names;
};

// Accepts a server's chain for the name the connection was opened for or, failing that, for each
// additional name in order, with the same intermediates and time; when none verifies, the error is
// the one for the connection's own name. Handshake signatures are checked by the standard
// verifier. Immutable, shared by every connection of a connector.
class ServerVerifier final : public ovx::tls::ServerCertVerifier {
 public:
  ServerVerifier(std::shared_ptr<const ovx::tls::WebPkiVerifier> web_pki_server_verifier,
                 std::vector<ovx::tls::ServerName> additional_server_names)
      : m_web_pki_server_verifier(std::move(web_pki_server_verifier)),
        m_additional_server_names(std::move(additional_server_names)) {}
  [[nodiscard]] std::expected<void, ovx::tls::CertError> verify_server_cert(
      ovx::tls::ByteView leaf, std::span<const ovx::tls::ByteView> intermediates, const ovx::tls::ServerName& name,
      ovx::base::SystemTime now) const override;
  [[nodiscard]] std::expected<void, ovx::tls::CertError> verify_signature(
      const ovx::tls::Certificate& leaf, ovx::tls::SignatureScheme scheme, ovx::tls::ByteView message,
      ovx::tls::ByteView signature, ovx::tls::ProtocolVersion version) const override {
    return m_web_pki_server_verifier->verify_signature(leaf, scheme, message, signature, version);
  }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;

 private:
  std::shared_ptr<const ovx::tls::WebPkiVerifier> m_web_pki_server_verifier;
  std::vector<ovx::tls::ServerName> m_additional_server_names;
};

// The operating system's trusted certificates, read at the first call (honouring SSL_CERT_FILE
// and SSL_CERT_DIR) and kept for the process; its warnings are logged by that first call only.
const ovx::tls::NativeCerts& native_roots();

// The configuration shared by all TLS connections of one connector, offering `alpn`. A settings
// value this client cannot serve (bad custom PEM, extra names without any root) is a bug of the
// caller and stops the program.
std::shared_ptr<const ovx::tls::ClientConfig> build_client_config(const TlsTrustSettings& settings,
                                                                  std::vector<std::string> alpn);

// Runs the handshake over the stream to the destination; the result reports the negotiated ALPN
// protocol in its connection information. A handshake refused on TLS grounds fails with kind
// connect and the TLS client's text as detail and in `Error::tls`; a transport failure under it
// stays an io error. A host that cannot be a server name fails before the handshake, with the
// plain text "invalid server name for TLS handshake: " and the reason.
class TlsLayer final : public ovx::http::StreamLayer {
 public:
  explicit TlsLayer(std::shared_ptr<const ovx::tls::ClientConfig> config) : m_config(std::move(config)) {}
  ovx::runtime::Task<std::expected<std::unique_ptr<ovx::http::ByteStream>, ovx::http::Error>> wrap(
      std::unique_ptr<ovx::http::ByteStream> inner, const ovx::http::Uri& destination) override;

 private:
  std::shared_ptr<const ovx::tls::ClientConfig> m_config;
};

}  // namespace ovx_fernix_http_client::client::tls
