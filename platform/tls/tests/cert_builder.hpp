// Test helper: X.509 certificates written field by field in DER and signed with P-256 keys of the
// crypto library, so a test can break exactly one rule of the profile (an empty name, a critical
// key identifier, serial number zero) that no certificate tool would write.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/interface/ecdsa.hpp"
#include "platform/base/encoding.hpp"

namespace ovx::tls::testing {

using Bytes = std::vector<uint8_t>;

// Writes a definite DER length. Below 128 it is one byte; above, a byte 0x80 plus the count of
// length bytes comes first. The loop takes the low byte first and inserts at the front, which
// gives big-endian order without leading zeros: 300 bytes become 82 01 2c.
inline Bytes tlv(uint8_t tag, std::span<const uint8_t> content) {
  Bytes out = {tag};
  if (content.size() < 0x80) {
    out.push_back(uint8_t(content.size()));
  } else {
    Bytes len;
    for (size_t n = content.size(); n > 0; n >>= 8) len.insert(len.begin(), uint8_t(n));
    out.push_back(uint8_t(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
// An empty part adds nothing, which is how callers leave out an optional field.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }
inline Bytes text(uint8_t tag, std::string_view s) {
  return tlv(tag, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

namespace oids {
// The first content byte packs two arcs as 40 * a + b, so 0x55 is 2.5 and this is 2.5.4.3.
inline const Bytes common_name = tlv(0x06, Bytes{0x55, 0x04, 0x03});
inline const Bytes organization = tlv(0x06, Bytes{0x55, 0x04, 0x0a});
inline const Bytes ec_public_key = tlv(0x06, Bytes{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01});
// Arcs above 127 take several bytes of seven bits, the high bit marking that more follow: 0x86
// 0x48 is 6 * 128 + 72 = 840, and 0xce 0x3d is 78 * 128 + 61 = 10045.
inline const Bytes p256 = tlv(0x06, Bytes{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07});
inline const Bytes p192 = tlv(0x06, Bytes{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x01});
inline const Bytes dsa = tlv(0x06, Bytes{0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01});
inline const Bytes ecdsa_sha224 = tlv(0x06, Bytes{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x01});
inline const Bytes ecdsa_sha256 = tlv(0x06, Bytes{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02});
inline const Bytes ecdsa_sha384 = tlv(0x06, Bytes{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x03});
inline const Bytes dsa_sha256 = tlv(0x06, Bytes{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x02});
inline const Bytes server_auth = tlv(0x06, Bytes{0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01});
inline const Bytes ocsp = tlv(0x06, Bytes{0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01});
inline Bytes ce(uint8_t n) { return tlv(0x06, Bytes{0x55, 0x1d, n}); }  // 2.5.29.n
inline const Bytes authority_info_access = tlv(0x06, Bytes{0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01});
inline const Bytes private_extension = tlv(0x06, Bytes{0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x7f});
}  // namespace oids

// "O=OVX Test, CN=<cn>"; an empty Name for an empty text.
inline Bytes name(std::string_view cn) {
  if (cn.empty()) return seq({});
  // Each attribute sits alone in its SET (0x31), so DER's sorting of SET members does not come up.
  return seq({tlv(0x31, seq({oids::organization, text(0x0c, "OVX Test")})),
              tlv(0x31, seq({oids::common_name, text(0x0c, cn)}))});
}

struct Extension {
  Bytes oid;
  bool critical;
  Bytes value;  // the DER inside extnValue
};

namespace ext {
inline Extension basic_constraints(bool ca, bool critical = true) {
  // cA defaults to FALSE and DER omits default values, so a non-CA gets the empty SEQUENCE 30 00
  // and a CA gets 30 03 01 01 ff.
  return {oids::ce(19), critical, ca ? seq({tlv(0x01, Bytes{0xff})}) : seq({})};
}
// The first content byte of a BIT STRING counts the unused low bits: key_cert_sign | crl_sign is
// 0x06, which gives 03 02 01 06. The argument must not be zero, since the count would be 8 and the
// format allows at most 7.
inline Extension key_usage(uint8_t first_byte, bool critical = true) {  // bit 0 is 0x80
  return {oids::ce(15), critical, tlv(0x03, Bytes{uint8_t(std::countr_zero(first_byte)), first_byte})};
}
inline constexpr uint8_t digital_signature = 0x80, key_cert_sign = 0x04, crl_sign = 0x02;
inline Extension subject_key_id(const Bytes& id, bool critical = false) { return {oids::ce(14), critical, tlv(0x04, id)}; }
inline Extension authority_key_id(const Bytes& id, bool critical = false, const Bytes& issuer_and_serial = {}) {
  return {oids::ce(35), critical, tlv(0x30, cat({tlv(0x80, id), issuer_and_serial}))};
}
// authorityCertIssuer [1] { directoryName [4] Name } and authorityCertSerialNumber [2].
inline Bytes aki_issuer_and_serial(const Bytes& issuer_name, const Bytes& serial) {
  // 0xa1 and 0x82 replace the tags of the fields they stand for, so serial is the bare INTEGER
  // content, as in CertSpec. 0xa4 wraps instead, because a Name is a CHOICE and keeps its own
  // SEQUENCE tag; issuer_name is therefore the whole output of name().
  return cat({tlv(0xa1, tlv(0xa4, issuer_name)), tlv(0x82, serial)});
}
inline Extension server_auth() { return {oids::ce(37), false, seq({oids::server_auth})}; }
inline Extension dns_names(std::initializer_list<std::string_view> names, bool critical = false) {
  Bytes list;
  // The names go in unchecked under the dNSName tag [2], so a test can pass a malformed one.
  for (std::string_view n : names) {
    Bytes one = text(0x82, n);
    list.insert(list.end(), one.begin(), one.end());
  }
  return {oids::ce(17), critical, tlv(0x30, list)};
}
inline Extension ocsp_access(bool critical = false) {
  return {oids::authority_info_access, critical, seq({seq({oids::ocsp, text(0x86, "http://ocsp.example.test")})})};
}
// nameConstraints with one directoryName subtree, permitted or excluded.
inline Extension directory_constraint(const Bytes& subtree, bool permitted) {
  // The outer tag, [0] permitted or [1] excluded, replaces that of the subtree list; the inner
  // SEQUENCE is its one entry.
  return {oids::ce(30), true, seq({tlv(permitted ? 0xa0 : 0xa1, seq({tlv(0xa4, subtree)}))})};
}
}  // namespace ext

inline Bytes ec_spki(const Bytes& curve, std::span<const uint8_t> point) {
  // The leading 0 says that the BIT STRING has no unused bits.
  Bytes bits = {0};
  bits.insert(bits.end(), point.begin(), point.end());
  return seq({seq({oids::ec_public_key, curve}), tlv(0x03, bits)});
}

// A P-256 key that signs TBS certificates.
struct TestKey {
  lc::EcdsaKeyPair pair;
  static TestKey generate(const lc::EcdsaSigningAlgorithm& algorithm = lc::ecdsa_p256_sha256_asn1) {
    return {*lc::EcdsaKeyPair::generate(algorithm)};
  }
  // The same key signing with another algorithm's hash.
  TestKey with(const lc::EcdsaSigningAlgorithm& algorithm) const {
    auto der = pair.private_key_to_der();
    return {*lc::EcdsaKeyPair::from_private_key_and_public_key(algorithm, der->span())};
  }
  Bytes spki() const { return ec_spki(oids::p256, pair.public_key_bytes()); }
  Bytes key_id() const {  // any stable bytes do; these are the point's first 20 after the 0x04
    auto p = pair.public_key_bytes();
    return Bytes(p.begin() + 1, p.begin() + 21);
  }
};

// The Bytes fields other than serial hold complete DER elements. One left empty vanishes from the
// certificate, which shifts the fields after it.
struct CertSpec {
  Bytes serial = {0x01};
  Bytes issuer;
  Bytes subject;
  Bytes spki;
  Bytes signature_algorithm = seq({oids::ecdsa_sha256});
  std::vector<Extension> extensions;
};

// Valid from 2025-01-01 to 2045-01-01.
inline Bytes build_certificate(const CertSpec& s, const TestKey& signer) {
  Bytes exts;
  for (const Extension& e : s.extensions) {
    // A critical flag of FALSE is the default and is left out. The value gets its OCTET STRING
    // here, so the helpers in ext must not add one.
    Bytes one = seq({e.oid, e.critical ? tlv(0x01, Bytes{0xff}) : Bytes{}, tlv(0x04, e.value)});
    exts.insert(exts.end(), one.begin(), one.end());
  }
  // Version 3 is encoded as 2. The two-digit years of UTCTime (0x17) read as 20xx below 50, so 45
  // is 2045. Without extensions the whole [3] field is dropped, since an empty list is not valid
  // there.
  Bytes tbs = seq({tlv(0xa0, tlv(0x02, Bytes{2})), tlv(0x02, s.serial), s.signature_algorithm, s.issuer,
                   seq({text(0x17, "250101000000Z"), text(0x17, "450101000000Z")}), s.subject, s.spki,
                   s.extensions.empty() ? Bytes{} : tlv(0xa3, tlv(0x30, exts))});
  // The signature covers the TBS with its own tag and length, so the same bytes must go into the
  // result unchanged.
  auto signature = signer.pair.sign(tbs);
  Bytes bits = {0};
  bits.insert(bits.end(), signature->bytes().begin(), signature->bytes().end());
  return seq({tbs, s.signature_algorithm, tlv(0x03, bits)});
}

inline std::string pem(std::span<const uint8_t> der) {
  const std::string b64 = base::base64_encode(der);
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END CERTIFICATE-----\n";
}

}  // namespace ovx::tls::testing
