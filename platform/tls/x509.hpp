// X.509 certificates (RFC 5280): a strict DER parser, the server-name type and RFC 6125 name
// matching, and a PEM reader. A `Certificate` owns a copy of its DER bytes; every view in it points
// into that copy, so it stays valid while the certificate lives (moving keeps the bytes in place).
// Parsing is pure and thread-safe; a parsed certificate is immutable.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/system_time.hpp"
#include "platform/tls/error.hpp"
#include "platform/tls/provider.hpp"

namespace ovx::tls {

using ByteView = std::span<const uint8_t>;

struct NameAttribute {
  ByteView oid;  // content octets of the attribute type
  uint8_t string_tag;
  ByteView value;
};

struct DistinguishedName {
  ByteView der;  // the whole Name, compared byte for byte when chaining
  std::vector<NameAttribute> attributes;
  // The first attribute of a type (2.5.4.3 common name, 2.5.4.10 organisation) when it is a
  // UTF8String, NumericString, PrintableString or IA5String holding valid UTF-8.
  std::optional<std::string> text_of(ByteView oid) const;
  std::optional<std::string> common_name() const;
  std::optional<std::string> organization() const;
  // "CN=..., O=..." of the attributes this module names, for tools and logs.
  std::string display() const;
};

struct GeneralSubtree {
  enum class Kind { dns, ip, directory, other } kind;
  ByteView value;  // dNSName text, address || mask, or a directoryName's Name (its whole DER)
};

// keyUsage bits (RFC 5280 section 4.2.1.3), as numbered in the BIT STRING.
namespace key_usage {
inline constexpr uint16_t digital_signature = 1 << 0;
inline constexpr uint16_t key_cert_sign = 1 << 5;
}  // namespace key_usage

// How a certificate's issuer signed it.
struct CertSignatureAlgorithm {
  enum class Family { rsa_pkcs1, rsa_pss, ecdsa, ed25519, sha1, unknown } family;
  lc::DigestAlgorithmId hash;
  SignatureAlgorithm algorithm() const;
};

// The extensions whose presence and criticality the web-PKI profile rules look at.
enum class KnownExtension : uint8_t {
  basic_constraints,
  key_usage,
  ext_key_usage,
  subject_alt_name,
  name_constraints,
  subject_key_id,
  authority_key_id,
  authority_info_access,
  count_,
};
struct ExtensionPresence {
  bool present = false;
  bool critical = false;
};

class Certificate {
 public:
  // Errors: malformed (with a detail naming the part that failed).
  [[nodiscard]] static std::expected<Certificate, CertError> parse(ByteView der);

  ByteView der() const { return *m_der; }
  ByteView tbs() const { return m_tbs; }
  int version() const { return m_version; }  // 1, 2 or 3
  ByteView serial() const { return m_serial; }
  const DistinguishedName& issuer() const { return m_issuer; }
  const DistinguishedName& subject() const { return m_subject; }
  base::SystemTime not_before() const { return m_not_before; }
  base::SystemTime not_after() const { return m_not_after; }
  const PublicKeyInfo& public_key() const { return m_key; }
  const CertSignatureAlgorithm& signature_algorithm() const { return m_sig_alg; }
  ByteView signature() const { return m_signature; }

  // Extensions.
  bool is_ca() const { return m_ca; }
  std::optional<uint32_t> path_len_constraint() const { return m_path_len; }
  std::optional<uint16_t> key_usage() const { return m_key_usage; }
  // nullopt: no extKeyUsage extension.
  const std::optional<std::vector<ByteView>>& extended_key_usage() const { return m_eku; }
  bool has_subject_alt_name() const { return m_has_san; }
  const std::vector<std::string>& san_dns_names() const { return m_san_dns; }
  const std::vector<std::vector<uint8_t>>& san_ip_addresses() const { return m_san_ip; }
  const std::vector<GeneralSubtree>& permitted_subtrees() const { return m_permitted; }
  const std::vector<GeneralSubtree>& excluded_subtrees() const { return m_excluded; }
  bool has_name_constraints() const { return m_has_nc; }
  // subjectKeyIdentifier, and the keyIdentifier of authorityKeyIdentifier; empty when absent.
  ByteView subject_key_id() const { return m_subject_key_id; }
  ByteView authority_key_id() const { return m_authority_key_id; }
  // authorityKeyIdentifier's authorityCertIssuer (the GeneralNames' content) and
  // authorityCertSerialNumber; empty when absent.
  ByteView authority_cert_issuer() const { return m_authority_cert_issuer; }
  ByteView authority_cert_serial() const { return m_authority_cert_serial; }
  ExtensionPresence extension(KnownExtension e) const { return m_extensions[size_t(e)]; }
  // OIDs (content octets) of critical extensions this module does not process.
  const std::vector<ByteView>& unknown_critical_extensions() const { return m_unknown_critical; }
  bool self_issued() const { return std::ranges::equal(m_issuer.der, m_subject.der); }

 private:
  Certificate() = default;
  std::shared_ptr<const std::vector<uint8_t>> m_der;
  ByteView m_tbs, m_serial, m_signature;
  int m_version = 1;
  DistinguishedName m_issuer, m_subject;
  base::SystemTime m_not_before, m_not_after;
  PublicKeyInfo m_key;
  CertSignatureAlgorithm m_sig_alg{CertSignatureAlgorithm::Family::unknown, lc::DigestAlgorithmId::sha256};
  bool m_ca = false;
  std::optional<uint32_t> m_path_len;
  std::optional<uint16_t> m_key_usage;
  std::optional<std::vector<ByteView>> m_eku;
  bool m_has_san = false;
  std::vector<std::string> m_san_dns;
  std::vector<std::vector<uint8_t>> m_san_ip;
  bool m_has_nc = false;
  std::vector<GeneralSubtree> m_permitted, m_excluded;
  ByteView m_subject_key_id, m_authority_key_id, m_authority_cert_issuer, m_authority_cert_serial;
  std::array<ExtensionPresence, size_t(KnownExtension::count_)> m_extensions{};
  std::vector<ByteView> m_unknown_critical;

  friend struct CertificateParser;
};

// Parses a DER SubjectPublicKeyInfo (views into `spki`).
[[nodiscard]] std::expected<PublicKeyInfo, CertError> parse_public_key_info(ByteView spki);

// OID content octets this module and its callers use.
namespace oid {
inline constexpr uint8_t common_name[] = {0x55, 0x04, 0x03};
inline constexpr uint8_t organization[] = {0x55, 0x04, 0x0a};
inline constexpr uint8_t server_auth[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
inline constexpr uint8_t any_extended_key_usage[] = {0x55, 0x1d, 0x25, 0x00};
}  // namespace oid

// The name a client connects to: a DNS name (lower-cased, without a trailing dot) or an IP address
// (4 or 16 bytes).
class ServerName {
 public:
  // Errors: the text is neither a valid DNS name (LDH labels of 1-63 characters, 253 in all; "_"
  // tolerated) nor an IPv4/IPv6 literal (an IPv6 literal may come in square brackets).
  [[nodiscard]] static std::expected<ServerName, std::string> parse(std::string_view text);
  bool is_ip() const { return !m_ip.empty(); }
  const std::string& dns() const { return m_dns; }
  const std::vector<uint8_t>& ip() const { return m_ip; }
  const std::string& text() const { return m_text; }  // as given (brackets removed)

 private:
  std::string m_dns;
  std::vector<uint8_t> m_ip;
  std::string m_text;
};

// RFC 6125 matching of a presented dNSName against a reference DNS name: ASCII case-insensitive; a
// wildcard only as the whole leftmost label, matching exactly one label, and only with at least two
// labels after it.
bool dns_name_matches(std::string_view presented, std::string_view reference);
// Whether the certificate's SAN (dNSName for a DNS name, iPAddress for an address) covers `name`.
// A certificate without a SAN matches nothing: the common name is not consulted.
bool certificate_matches(const Certificate& cert, const ServerName& name);

// PEM: every "CERTIFICATE" block of the text, decoded; other blocks are skipped. Errors: a
// CERTIFICATE block that is unterminated or not base64 (the detail says which and its line).
[[nodiscard]] std::expected<std::vector<std::vector<uint8_t>>, std::string> read_pem_certificates(
    std::string_view text);
// The same for a bundle that must not be lost to one bad block: the blocks that decode, in order,
// and for each CERTIFICATE block that does not, its error appended to `broken`. A block without
// its end line ends where the next one begins.
[[nodiscard]] std::vector<std::vector<uint8_t>> read_pem_certificates(std::string_view text,
                                                                      std::vector<std::string>& broken);

}  // namespace ovx::tls
