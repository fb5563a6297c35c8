// Server certificate verification for the web PKI: the root store, path building from the
// presented intermediates to a root, and the checks of RFC 5280 and RFC 6125 that a TLS client
// makes. Also the system's root certificates (loaded once per process).
//
// A RootStore and a verifier are immutable once built and shared between connections and threads.
// Verification is pure: the time comes from the caller.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/base/system_time.hpp"
#include "platform/tls/error.hpp"
#include "platform/tls/provider.hpp"
#include "platform/tls/x509.hpp"

namespace ovx::tls {

class RootStore {
 public:
  // Errors: the certificate does not parse.
  [[nodiscard]] std::expected<void, CertError> add_der(ByteView der);
  // Adds every certificate that parses; returns how many were added and skipped.
  struct AddCounts {
    size_t added = 0;
    size_t skipped = 0;
  };
  AddCounts add_parsable(std::span<const std::vector<uint8_t>> ders);
  size_t size() const { return m_roots.size(); }
  bool empty() const { return m_roots.empty(); }
  const std::vector<Certificate>& roots() const { return m_roots; }

 private:
  std::vector<Certificate> m_roots;
};

// The web-PKI profile's rules for a trust anchor (what a path search holds every root against):
// a CA by basicConstraints, no unknown critical extension, no extendedKeyUsage, key identifiers
// not critical, an authorityKeyIdentifier that names no other issuer, a key type of the profile.
[[nodiscard]] std::expected<void, CertError> check_trust_anchor(const Certificate& root);

// What one path search may spend before it refuses the chain as untrusted. A real chain needs a
// signature check per certificate and a few more where roots are cross-signed; the search runs
// inside the handshake, before the server is authenticated, so anyone on the path could otherwise
// make it try every order of certificates that sign each other.
namespace path_budget {
inline constexpr size_t signature_checks = 64;
inline constexpr size_t candidates = 256;  // issuer candidates examined, over all paths tried
}  // namespace path_budget

struct VerifyOptions {
  base::SystemTime time;
  // Certificates in a path, leaf and root included.
  size_t max_path_len = 8;
};

// What the handshake hands to a verifier: the presented chain (leaf first) and the server name.
class ServerCertVerifier {
 public:
  virtual ~ServerCertVerifier() = default;
  [[nodiscard]] virtual std::expected<void, CertError> verify_server_cert(ByteView leaf,
                                                                          std::span<const ByteView> intermediates,
                                                                          const ServerName& name,
                                                                          base::SystemTime now) const = 0;
  // Handshake signatures (CertificateVerify, ServerKeyExchange) under the leaf's key. TLS 1.2
  // ECDSA schemes do not bind the curve; TLS 1.3 ones do.
  [[nodiscard]] virtual std::expected<void, CertError> verify_signature(const Certificate& leaf, SignatureScheme scheme,
                                                                        ByteView message, ByteView signature,
                                                                        ProtocolVersion version) const = 0;
};

class WebPkiVerifier final : public ServerCertVerifier {
 public:
  WebPkiVerifier(std::shared_ptr<const RootStore> roots, std::shared_ptr<const SignatureVerifier> signatures,
                 size_t max_path_len = 8);

  // The whole check: the leaf parses, is valid now, is for serverAuth, names `name`, and chains
  // to a root through some of the intermediates. Of several failing candidate paths, the error
  // of the most promising one is returned (any specific fault over "untrusted issuer").
  [[nodiscard]] std::expected<void, CertError> verify_server_cert(ByteView leaf,
                                                                  std::span<const ByteView> intermediates,
                                                                  const ServerName& name,
                                                                  base::SystemTime now) const override;
  [[nodiscard]] std::expected<void, CertError> verify_signature(const Certificate& leaf, SignatureScheme scheme,
                                                                ByteView message, ByteView signature,
                                                                ProtocolVersion version) const override;

 private:
  std::shared_ptr<const RootStore> m_roots;
  std::shared_ptr<const SignatureVerifier> m_signatures;
  size_t m_max_path_len;
};

// The operating system's trusted certificates. `SSL_CERT_FILE` names one bundle and
// `SSL_CERT_DIR` a colon-separated list of directories; when either is set to a non-empty value,
// only those are read, otherwise the system bundle (/etc/ssl/certs/ca-certificates.crt). A
// variable set to the empty string counts as unset, as users expect of an emptied variable.
struct NativeCerts {
  std::vector<std::vector<uint8_t>> certs;  // DER
  // Files or directories that could not be read, with the operating system's reason, and blocks
  // of a bundle that could not be decoded (the bundle's other certificates are kept).
  std::vector<std::string> errors;
};
// Reads the variables from `env` and the files, every call.
NativeCerts load_native_certs(const base::Environment& env);
// load_native_certs once per process (thread-safe); later calls return the same result.
const NativeCerts& native_certs();

}  // namespace ovx::tls
