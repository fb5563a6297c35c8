/*
 * Turns untrusted DER and PEM bytes into certificates and answers whether a certificate names a
 * given server. Certificate::parse copies the input and runs CertificateParser over the copy; that
 * walks the structure in field order and hands names, times, algorithms, keys and extensions to
 * the helpers above it. The reading is strict: leftover bytes, wrong sizes and duplicate
 * extensions end the parse with an error, while unknown algorithms and unknown critical extensions
 * are recorded for the caller to judge. Most parsed fields are views into the copied bytes, which
 * the certificate keeps alive. ServerName::parse puts a host into normal form, and
 * certificate_matches compares it with the subjectAltName entries. No signature is checked and no
 * clock is read here.
 */
#include "platform/tls/x509.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "platform/base/encoding.hpp"
#include "platform/tls/detail/der.hpp"

namespace ovx::tls {

using detail::DerReader;
using detail::Tlv;
namespace tag = detail::der_tag;

namespace {

// Compares the content octets of an OBJECT IDENTIFIER, without tag and length. The size test comes
// first, so memcmp cannot read past a shorter view.
template <size_t N>
bool oid_is(ByteView v, const uint8_t (&o)[N]) {
  return v.size() == N && std::memcmp(v.data(), o, N) == 0;
}

// These arrays hold OID content octets only, the form in which DerReader::expect hands them to
// oid_is; a tag or length octet added here would stop the match.
constexpr uint8_t oid_rsa_encryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr uint8_t oid_sha1_rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x05};
constexpr uint8_t oid_mgf1[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08};
constexpr uint8_t oid_rsa_pss[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};
constexpr uint8_t oid_sha256_rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
constexpr uint8_t oid_sha384_rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0c};
constexpr uint8_t oid_sha512_rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0d};
constexpr uint8_t oid_ec_public_key[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t oid_p256[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
constexpr uint8_t oid_p384[] = {0x2b, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t oid_p521[] = {0x2b, 0x81, 0x04, 0x00, 0x23};
constexpr uint8_t oid_ecdsa_sha1[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x01};
constexpr uint8_t oid_ecdsa_sha256[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02};
constexpr uint8_t oid_ecdsa_sha384[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x03};
constexpr uint8_t oid_ecdsa_sha512[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x04};
constexpr uint8_t oid_ed25519[] = {0x2b, 0x65, 0x70};
constexpr uint8_t oid_sha1[] = {0x2b, 0x0e, 0x03, 0x02, 0x1a};
constexpr uint8_t oid_sha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr uint8_t oid_sha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr uint8_t oid_sha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

// Extensions, 2.5.29.n.
constexpr uint8_t ce_prefix[] = {0x55, 0x1d};
// Each value is the last octet of a three-octet OID that starts with ce_prefix; parse_extension
// switches on it after checking the other two.
enum : uint8_t {
  ce_subject_key_id = 14,
  ce_key_usage = 15,
  ce_subject_alt_name = 17,
  ce_issuer_alt_name = 18,
  ce_basic_constraints = 19,
  ce_name_constraints = 30,
  ce_crl_distribution_points = 31,
  ce_certificate_policies = 32,
  ce_authority_key_id = 35,
  ce_ext_key_usage = 37,
};
constexpr uint8_t pe_authority_info_access[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};

std::unexpected<CertError> malformed(std::string detail) {
  return std::unexpected(CertError{CertErrorKind::malformed, std::move(detail)});
}

// Maps a hash AlgorithmIdentifier's content to a digest. Parameters may be absent or an empty
// NULL; anything else, or a hash outside the four listed, returns false and leaves `out` as it
// was.
bool parse_hash_oid(ByteView alg_id, lc::DigestAlgorithmId& out) {
  // AlgorithmIdentifier { hash OID, NULL OPTIONAL }
  DerReader r(alg_id);
  ByteView o, rest;
  if (!r.expect(tag::oid, o)) return false;
  if (!r.empty() && (!r.expect(tag::null, rest) || !rest.empty() || !r.empty())) return false;
  if (oid_is(o, oid_sha256))
    out = lc::DigestAlgorithmId::sha256;
  else if (oid_is(o, oid_sha384))
    out = lc::DigestAlgorithmId::sha384;
  else if (oid_is(o, oid_sha512))
    out = lc::DigestAlgorithmId::sha512;
  else if (oid_is(o, oid_sha1))
    out = lc::DigestAlgorithmId::sha1;
  else
    return false;
  return true;
}

// The default branch stands for SHA-1's 20 octets. The PSS signature check refuses SHA-1 before it
// calls this, so there it sees only the SHA-2 sizes.
size_t hash_len(lc::DigestAlgorithmId h) {
  switch (h) {
    case lc::DigestAlgorithmId::sha256:
      return 32;
    case lc::DigestAlgorithmId::sha384:
      return 48;
    case lc::DigestAlgorithmId::sha512:
      return 64;
    default:
      return 20;
  }
}

// RSASSA-PSS-params (RFC 4055 section 3.1), with their defaults (SHA-1, MGF1 with SHA-1, salt 20);
// the trailer field must be 1.
std::expected<PssKeyParameters, CertError> parse_pss_params(ByteView params) {
  // The four fields are optional and carry context tags 0 to 3. The code relies on expect leaving
  // the reader in place when the tag differs, so an absent field keeps its default and the next
  // one is tried.
  DerReader r(params);
  ByteView hash_alg, mgf_alg;
  lc::DigestAlgorithmId hash = lc::DigestAlgorithmId::sha1, mgf_hash = lc::DigestAlgorithmId::sha1;
  uint64_t salt = 20;
  ByteView v;
  if (r.expect(tag::context(0, true), v)) {
    // The context tag is explicit, so a complete SEQUENCE sits inside it and needs a reader of its
    // own, which must end up empty.
    DerReader h(v);
    if (!h.expect(tag::sequence, hash_alg) || !h.empty() || !parse_hash_oid(hash_alg, hash))
      return malformed("RSA-PSS hash");
  }
  if (r.expect(tag::context(1, true), v)) {
    DerReader m(v);
    ByteView mgf_oid, inner;
    if (!m.expect(tag::sequence, mgf_alg) || !m.empty()) return malformed("RSA-PSS mask generation");
    DerReader mg(mgf_alg);
    // MGF1 is the one mask function accepted; its parameter is itself a hash AlgorithmIdentifier,
    // read by the same helper as the message hash.
    if (!mg.expect(tag::oid, mgf_oid) || !oid_is(mgf_oid, oid_mgf1) || !mg.expect(tag::sequence, inner) ||
        !mg.empty() || !parse_hash_oid(inner, mgf_hash))
      return malformed("RSA-PSS mask generation");
  }
  if (r.expect(tag::context(2, true), v)) {
    DerReader s(v);
    ByteView n;
    // One or two content octets are enough for any useful salt length: 0x20 gives 32, and 0x01
    // 0x00 gives 256.
    if (!s.expect(tag::integer, n) || !s.empty() || n.empty() || n.size() > 2) return malformed("RSA-PSS salt");
    salt = 0;
    for (uint8_t b : n) salt = salt << 8 | b;
  }
  if (r.expect(tag::context(3, true), v)) {
    DerReader t(v);
    ByteView n;
    if (!t.expect(tag::integer, n) || !t.empty() || n.size() != 1 || n[0] != 1) return malformed("RSA-PSS trailer");
  }
  // Catches unknown fields as well as known ones out of order: if [2] comes before [0], the [0] is
  // still unread at this point.
  if (!r.empty()) return malformed("RSA-PSS parameters");
  return PssKeyParameters{hash, mgf_hash, size_t(salt)};
}

// A signature's RSA-PSS parameters: only the profiles TLS uses are accepted, the same SHA-2 hash for
// the message and MGF1 and a salt of the hash length.
std::expected<lc::DigestAlgorithmId, CertError> parse_pss_signature_params(ByteView params) {
  // Empty parameters are valid DER and mean SHA-1 by default, so they parse here and are then
  // refused by the next check rather than as malformed.
  auto p = parse_pss_params(params);
  if (!p) return std::unexpected(p.error());
  if (p->hash == lc::DigestAlgorithmId::sha1)
    return std::unexpected(CertError{CertErrorKind::unsupported, "SHA-1 signatures are refused"});
  // The salt must equal the hash length exactly, although the field is called min_salt: SHA-256
  // needs 32, and 20 or 64 is refused.
  if (p->mgf1_hash != p->hash || p->min_salt != hash_len(p->hash))
    return std::unexpected(CertError{CertErrorKind::unsupported, "RSA-PSS parameters outside the TLS profile"});
  return p->hash;
}

// Classifies a certificate's signature algorithm and checks that its parameters fit. An OID not
// listed is no error: it yields family `unknown`, so the certificate can still be parsed and its
// other fields read.
std::expected<CertSignatureAlgorithm, CertError> parse_signature_algorithm(ByteView alg_id) {
  using F = CertSignatureAlgorithm::Family;
  using H = lc::DigestAlgorithmId;
  DerReader r(alg_id);
  ByteView o;
  if (!r.expect(tag::oid, o)) return malformed("signature algorithm");
  Tlv params;
  // Taken before the reader moves on, because after next() an empty reader no longer tells absent
  // parameters from consumed ones.
  bool has_params = !r.empty();
  if (has_params && (!r.next(params) || !r.empty())) return malformed("signature algorithm");
  auto rsa = [&](H h) -> std::expected<CertSignatureAlgorithm, CertError> {
    // PKCS#1 algorithms carry an explicit NULL (RFC 4055 section 5); tolerate its absence.
    if (has_params && (params.tag != tag::null || !params.value.empty())) return malformed("RSA signature parameters");
    return CertSignatureAlgorithm{F::rsa_pkcs1, h};
  };
  auto ecdsa = [&](H h) -> std::expected<CertSignatureAlgorithm, CertError> {
    // ECDSA identifiers carry no parameters at all, so even the NULL that the RSA branch accepts
    // is malformed here.
    if (has_params) return malformed("ECDSA signature parameters");
    return CertSignatureAlgorithm{F::ecdsa, h};
  };
  if (oid_is(o, oid_sha256_rsa)) return rsa(H::sha256);
  if (oid_is(o, oid_sha384_rsa)) return rsa(H::sha384);
  if (oid_is(o, oid_sha512_rsa)) return rsa(H::sha512);
  if (oid_is(o, oid_ecdsa_sha256)) return ecdsa(H::sha256);
  if (oid_is(o, oid_ecdsa_sha384)) return ecdsa(H::sha384);
  if (oid_is(o, oid_ecdsa_sha512)) return ecdsa(H::sha512);
  if (oid_is(o, oid_ed25519)) {
    if (has_params) return malformed("Ed25519 signature parameters");
    // Ed25519 fixes SHA-512 as its internal hash, so the digest is filled in rather than read from
    // the certificate.
    return CertSignatureAlgorithm{F::ed25519, H::sha512};
  }
  if (oid_is(o, oid_rsa_pss)) {
    // For RSA-PSS the OID alone does not name the hash, so the parameters are required here,
    // unlike in a public key, where they may be absent.
    if (!has_params || params.tag != tag::sequence) return malformed("RSA-PSS parameters");
    auto h = parse_pss_signature_params(params.value);
    if (!h) return std::unexpected(h.error());
    return CertSignatureAlgorithm{F::rsa_pss, *h};
  }
  // SHA-1 with PKCS#1 or ECDSA gets a family of its own instead of an error, which leaves the
  // refusal to the code that checks the signature.
  if (oid_is(o, oid_sha1_rsa) || oid_is(o, oid_ecdsa_sha1)) return CertSignatureAlgorithm{F::sha1, H::sha1};
  return CertSignatureAlgorithm{F::unknown, H::sha256};
}

// "YYMMDDHHMMSSZ" or "YYYYMMDDHHMMSSZ" (RFC 5280 section 4.1.2.5).
bool parse_time(const Tlv& t, base::SystemTime& out) {
  const bool utc = t.tag == tag::utc_time;
  if (!utc && t.tag != tag::generalized_time) return false;
  const size_t digits = utc ? 12 : 14;
  // The exact length rules out fractional seconds, missing seconds and numeric zone offsets; only
  // a closing Z is accepted.
  if (t.value.size() != digits + 1 || t.value[digits] != 'Z') return false;
  int v[7] = {};
  // All digits are checked before `num` does arithmetic on them, since it subtracts '0' without
  // looking.
  for (size_t i = 0; i < digits; ++i)
    if (t.value[i] < '0' || t.value[i] > '9') return false;
  auto num = [&](size_t at, size_t n) {
    int x = 0;
    for (size_t i = 0; i < n; ++i) x = x * 10 + (t.value[at + i] - '0');
    return x;
  };
  size_t p = 0;
  if (utc) {
    v[0] = num(0, 2);
    // Two-digit years pivot at 50: "491231235959Z" is in 2049 and "500101000000Z" in 1950.
    v[0] += v[0] < 50 ? 2000 : 1900;
    p = 2;
  } else {
    v[0] = num(0, 4);
    p = 4;
  }
  // Fills month, day, hour, minute and second from two digits each; `p` starts after the two- or
  // four-digit year.
  for (int i = 1; i < 6; ++i, p += 2) v[i] = num(p, 2);
  // The month range is tested before days_in_month gets the month. The day limit depends on the
  // year, so 29 February passes only in a leap year, and a leap second written as 60 is refused.
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || unsigned(v[2]) > base::days_in_month(v[0], unsigned(v[1])) || v[3] > 23 ||
      v[4] > 59 || v[5] > 59)
    return false;
  const int64_t days = base::days_from_civil({v[0], unsigned(v[1]), unsigned(v[2])});
  out = base::SystemTime::from_unix(days * 86400 + v[3] * 3600 + v[4] * 60 + v[5]);
  return true;
}

// Collects a Name's attributes in order across its RDN sets and keeps the complete encoding in
// `der`. The Name itself may be empty, but a SET inside it may not. `out` can be partly filled
// when false is returned.
bool parse_name(ByteView whole, ByteView value, DistinguishedName& out) {
  out.der = whole;
  DerReader r(value);
  while (!r.empty()) {
    ByteView rdn;
    if (!r.expect(tag::set, rdn)) return false;
    DerReader set(rdn);
    if (set.empty()) return false;
    while (!set.empty()) {
      ByteView atv, o;
      Tlv v;
      if (!set.expect(tag::sequence, atv)) return false;
      DerReader a(atv);
      if (!a.expect(tag::oid, o) || !a.next(v) || !a.empty()) return false;
      out.attributes.push_back({o, v.tag, v.value});
    }
  }
  return true;
}

// INTEGER with no sign problems for a length or count: non-negative, minimal, fits 32 bits.
bool small_uint(ByteView v, uint32_t& out) {
  // Five octets are allowed because a 32-bit value with its top bit set needs a leading zero: 00
  // ff ff ff ff is UINT32_MAX. 00 80 is 128, but 00 05 is not minimal and ff would be negative.
  if (v.empty() || v.size() > 5 || (v[0] & 0x80) || (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80))) return false;
  uint64_t x = 0;
  for (uint8_t b : v) x = x << 8 | b;
  // Still needed after the size check: five octets with a non-zero first one, such as 01 00 00 00
  // 00, exceed 32 bits.
  if (x > UINT32_MAX) return false;
  out = uint32_t(x);
  return true;
}

// Keeps control characters, NUL and non-ASCII octets out of names that are later compared and
// displayed as text. An empty view passes.
bool ascii_printable(ByteView v) {
  return std::all_of(v.begin(), v.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

// The default branch also covers the families `sha1` and `unknown`, which come out as PKCS#1, so a
// caller has to look at `family` before it relies on this result.
SignatureAlgorithm CertSignatureAlgorithm::algorithm() const {
  using K = SignatureAlgorithm::Kind;
  switch (family) {
    case Family::rsa_pss:
      return {K::rsa_pss, hash};
    case Family::ecdsa:
      return {K::ecdsa, hash};
    case Family::ed25519:
      return {K::ed25519, hash};
    default:
      return {K::rsa_pkcs1, hash};
  }
}

// The first attribute with the OID decides: if it has another string type or is not valid UTF-8,
// the result is empty even when a later attribute would do.
std::optional<std::string> DistinguishedName::text_of(ByteView o) const {
  for (const NameAttribute& a : attributes) {
    if (!std::ranges::equal(a.oid, o)) continue;
    if (a.string_tag != tag::utf8_string && a.string_tag != tag::numeric_string &&
        a.string_tag != tag::printable_string && a.string_tag != tag::ia5_string)
      return std::nullopt;
    std::string s(a.value.begin(), a.value.end());
    if (!base::is_valid_utf8(s)) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

std::optional<std::string> DistinguishedName::common_name() const { return text_of(oid::common_name); }
std::optional<std::string> DistinguishedName::organization() const { return text_of(oid::organization); }

// For messages only: it shows at most CN and O and does not escape their values, so two different
// names can give the same text. Compare names through `der`.
std::string DistinguishedName::display() const {
  std::string out;
  auto add = [&](std::string_view key, std::optional<std::string> v) {
    if (!v) return;
    if (!out.empty()) out += ", ";
    out += fmt::format("{}={}", key, *v);
  };
  add("CN", common_name());
  add("O", organization());
  return out.empty() ? std::string("(no name)") : out;
}

// Reads a key from its complete SubjectPublicKeyInfo. The result's `spki` and `key` are views into
// the argument, which must outlive it. An unlisted algorithm or curve is no error; `type` then
// keeps its initial value.
std::expected<PublicKeyInfo, CertError> parse_public_key_info(ByteView spki) {
  DerReader outer(spki);
  ByteView seq, alg, bits;
  if (!outer.expect(tag::sequence, seq) || !outer.empty()) return malformed("subjectPublicKeyInfo");
  DerReader r(seq);
  // The first octet of a BIT STRING counts the unused bits at its end. Key encodings are whole
  // octets, so it must be 0, and it is cut off below.
  if (!r.expect(tag::sequence, alg) || !r.expect(tag::bit_string, bits) || !r.empty() || bits.empty() || bits[0] != 0)
    return malformed("subjectPublicKeyInfo");
  PublicKeyInfo info;
  info.spki = spki;
  info.key = bits.subspan(1);
  DerReader a(alg);
  ByteView o;
  if (!a.expect(tag::oid, o)) return malformed("public key algorithm");
  if (oid_is(o, oid_rsa_encryption)) {
    info.type = PublicKeyType::rsa;
  } else if (oid_is(o, oid_rsa_pss)) {
    // Without parameters the key may make any RSA-PSS signature; with them, only theirs.
    info.type = PublicKeyType::rsa_pss;
    if (!a.empty()) {
      ByteView params;
      if (!a.expect(tag::sequence, params) || !a.empty()) return malformed("RSA-PSS key parameters");
      auto p = parse_pss_params(params);
      if (!p) return std::unexpected(p.error());
      info.pss = *p;
    }
  } else if (oid_is(o, oid_ec_public_key)) {
    ByteView curve;
    if (!a.expect(tag::oid, curve) || !a.empty()) return malformed("EC public key parameters");
    if (oid_is(curve, oid_p256))
      info.type = PublicKeyType::ec_p256;
    else if (oid_is(curve, oid_p384))
      info.type = PublicKeyType::ec_p384;
    else if (oid_is(curve, oid_p521))
      info.type = PublicKeyType::ec_p521;
    // 0x04 marks an uncompressed point; compressed ones start with 02 or 03. The check also
    // applies to curves that were not recognised above.
    if (info.key.empty() || info.key[0] != 0x04) return malformed("EC public key is not an uncompressed point");
    return info;
  } else if (oid_is(o, oid_ed25519)) {
    info.type = PublicKeyType::ed25519;
    if (!a.empty() || info.key.size() != 32) return malformed("Ed25519 public key");
    return info;
  }
  if (info.type == PublicKeyType::rsa || info.type == PublicKeyType::rsa_pss) {
    ByteView null;
    // Plain RSA keys may have a NULL or no parameters. For an RSA-PSS key `a` has already been
    // read to its end, so the test is limited to plain RSA.
    if (info.type == PublicKeyType::rsa && !a.empty() && (!a.expect(tag::null, null) || !null.empty() || !a.empty()))
      return malformed("RSA key parameters");
    DerReader k(info.key);
    ByteView rsa_seq, n, e;
    if (!k.expect(tag::sequence, rsa_seq) || !k.empty()) return malformed("RSA public key");
    DerReader kk(rsa_seq);
    if (!kk.expect(tag::integer, n) || !kk.expect(tag::integer, e) || !kk.empty()) return malformed("RSA public key");
    while (!n.empty() && n[0] == 0) n = n.subspan(1);  // the sign octet of a positive INTEGER
    // Counts from the highest set bit: 256 octets starting with 0xc1 give 255 * 8 + 8 = 2048, and
    // starting with 0x01 they give 2041. A zero modulus leaves the field untouched.
    if (!n.empty()) info.rsa_modulus_bits = (n.size() - 1) * 8 + size_t(std::bit_width(unsigned(n[0])));
  }
  return info;
}

// Fills the Certificate it refers to while it reads, so after an error that object is half
// written. Certificate::parse returns only the error then and drops the object.
struct CertificateParser {
  Certificate& c;

  // SEQUENCE SIZE (1..MAX) OF AccessDescription { accessMethod OID, accessLocation GeneralName }
  // (RFC 5280 section 4.2.2.1).
  static std::expected<void, CertError> parse_authority_info_access(DerReader& v) {
    // Checks the form only and stores nothing. The location must have a context-specific tag
    // numbered 0 to 8, the range of GeneralName's alternatives.
    ByteView seq;
    if (!v.expect(tag::sequence, seq) || !v.empty()) return malformed("authorityInfoAccess");
    DerReader s(seq);
    if (s.empty()) return malformed("authorityInfoAccess");
    while (!s.empty()) {
      ByteView desc, method;
      Tlv location;
      if (!s.expect(tag::sequence, desc)) return malformed("authorityInfoAccess");
      DerReader d(desc);
      if (!d.expect(tag::oid, method) || method.empty() || !d.next(location) || !d.empty() ||
          (location.tag & 0xc0) != 0x80 || (location.tag & 0x1f) > 8)
        return malformed("authorityInfoAccess");
    }
    return {};
  }

  // Handles one extension's content: OID, optional critical flag, then an OCTET STRING with the
  // extension's own DER. Rejecting duplicates is left to run(), and the cases below count on it.
  std::expected<void, CertError> parse_extension(ByteView ext) {
    DerReader r(ext);
    ByteView o, value, crit_v;
    bool critical = false;
    if (!r.expect(tag::oid, o)) return malformed("extension");
    if (r.expect(tag::boolean, crit_v)) {
      // DER has just one encoding for TRUE, 0xff. An absent flag means not critical, and an
      // explicit FALSE is accepted with the same meaning.
      if (crit_v.size() != 1 || (crit_v[0] != 0 && crit_v[0] != 0xff)) return malformed("extension critical flag");
      critical = crit_v[0] == 0xff;
    }
    if (!r.expect(tag::octet_string, value) || !r.empty()) return malformed("extension");
    // Records presence and criticality apart from the content, so later checks can ask, for
    // instance, whether a key identifier was marked critical.
    auto mark = [&](KnownExtension e) { c.m_extensions[size_t(e)] = {true, critical}; };
    DerReader v(value);
    // This OID does not start with ce_prefix, so it has to be compared before the prefix test,
    // which would otherwise treat it as unknown.
    if (oid_is(o, pe_authority_info_access)) {
      mark(KnownExtension::authority_info_access);
      return parse_authority_info_access(v);
    }
    if (o.size() != 3 || o[0] != ce_prefix[0] || o[1] != ce_prefix[1]) {
      // An unknown extension does not fail the parse. A critical one is remembered, because RFC
      // 5280 requires a path that contains it to be rejected; others are ignored.
      if (critical) c.m_unknown_critical.push_back(o);
      return {};
    }
    switch (o[2]) {
      case ce_basic_constraints: mark(KnownExtension::basic_constraints); break;
      case ce_key_usage: mark(KnownExtension::key_usage); break;
      case ce_ext_key_usage: mark(KnownExtension::ext_key_usage); break;
      case ce_subject_alt_name: mark(KnownExtension::subject_alt_name); break;
      case ce_name_constraints: mark(KnownExtension::name_constraints); break;
      case ce_subject_key_id: mark(KnownExtension::subject_key_id); break;
      case ce_authority_key_id: mark(KnownExtension::authority_key_id); break;
      default: break;
    }
    switch (o[2]) {
      case ce_basic_constraints: {
        ByteView seq, b, n;
        if (!v.expect(tag::sequence, seq) || !v.empty()) return malformed("basicConstraints");
        DerReader s(seq);
        if (s.expect(tag::boolean, b)) {
          if (b.size() != 1 || (b[0] != 0xff && b[0] != 0)) return malformed("basicConstraints");
          c.m_ca = b[0] == 0xff;
        }
        // pathLenConstraint is stored only when present, so a limit of 0 stays distinct from no
        // limit.
        if (s.expect(tag::integer, n)) {
          uint32_t len;
          if (!small_uint(n, len)) return malformed("basicConstraints pathLenConstraint");
          c.m_path_len = len;
        }
        if (!s.empty()) return malformed("basicConstraints");
        return {};
      }
      case ce_key_usage: {
        ByteView bits;
        // The first octet counts unused bits, 0 to 7. One or two octets follow, enough for the
        // nine bits that RFC 5280 defines.
        if (!v.expect(tag::bit_string, bits) || !v.empty() || bits.size() < 2 || bits.size() > 3 || bits[0] > 7)
          return malformed("keyUsage");
        uint16_t u = 0;
        // ASN.1 numbers bits from the most significant one, while `u` holds bit n at 1 << n. The
        // octet 0xa0 has bits 0 and 2 set and becomes 5; the top bit of the second octet is bit 8,
        // or 0x100.
        for (size_t i = 1; i < bits.size(); ++i)
          for (int bit = 0; bit < 8; ++bit)
            if (bits[i] & (0x80 >> bit)) u |= uint16_t(1u << ((i - 1) * 8 + bit));
        c.m_key_usage = u;
        return {};
      }
      case ce_ext_key_usage: {
        ByteView seq;
        if (!v.expect(tag::sequence, seq) || !v.empty()) return malformed("extKeyUsage");
        DerReader s(seq);
        std::vector<ByteView> purposes;
        while (!s.empty()) {
          ByteView p;
          if (!s.expect(tag::oid, p)) return malformed("extKeyUsage");
          purposes.push_back(p);
        }
        // An empty list is malformed: RFC 5280 requires at least one purpose, and storing none
        // would blur the difference from an absent extension, which puts no limit on use.
        if (purposes.empty()) return malformed("extKeyUsage");
        c.m_eku = std::move(purposes);
        return {};
      }
      case ce_subject_alt_name: {
        ByteView seq;
        if (!v.expect(tag::sequence, seq) || !v.empty()) return malformed("subjectAltName");
        // Set apart from the lists because a subjectAltName may hold only kinds that are skipped
        // below, such as e-mail addresses; both lists are then empty though the extension is
        // there.
        c.m_has_san = true;
        DerReader s(seq);
        if (s.empty()) return malformed("subjectAltName");
        while (!s.empty()) {
          Tlv gn;
          if (!s.next(gn)) return malformed("subjectAltName");
          if (gn.tag == tag::context(2, false)) {
            if (!ascii_printable(gn.value)) return malformed("subjectAltName dNSName");
            c.m_san_dns.emplace_back(gn.value.begin(), gn.value.end());
          } else if (gn.tag == tag::context(7, false)) {
            // Raw address octets, 4 for IPv4 and 16 for IPv6, the same form that ServerName
            // stores, so certificate_matches can compare them directly.
            if (gn.value.size() != 4 && gn.value.size() != 16) return malformed("subjectAltName iPAddress");
            c.m_san_ip.emplace_back(gn.value.begin(), gn.value.end());
          }
        }
        return {};
      }
      case ce_name_constraints: {
        ByteView seq;
        if (!v.expect(tag::sequence, seq) || !v.empty()) return malformed("nameConstraints");
        c.m_has_nc = true;
        DerReader s(seq);
        // Reads permitted [0] and then excluded [1], each optional. In the reverse order [0] is
        // left unread and the final check reports it.
        for (uint8_t which = 0; which < 2; ++which) {
          ByteView trees;
          if (!s.expect(tag::context(which, true), trees)) continue;
          auto& list = which == 0 ? c.m_permitted : c.m_excluded;
          DerReader t(trees);
          if (t.empty()) return malformed("nameConstraints");
          while (!t.empty()) {
            ByteView subtree;
            Tlv base;
            if (!t.expect(tag::sequence, subtree)) return malformed("nameConstraints");
            DerReader st(subtree);
            // minimum and maximum must be absent in this profile (RFC 5280 section 4.2.1.10).
            if (!st.next(base) || !st.empty()) return malformed("nameConstraints subtree");
            // A subtree of a kind not handled here is kept as `other` rather than dropped, so that
            // whoever applies the constraints can see there was one.
            GeneralSubtree g{GeneralSubtree::Kind::other, base.value};
            if (base.tag == tag::context(2, false)) {
              if (!ascii_printable(base.value)) return malformed("nameConstraints dNSName");
              g.kind = GeneralSubtree::Kind::dns;
            } else if (base.tag == tag::context(7, false)) {
              // An address followed by a mask of the same length, hence twice the sizes in
              // subjectAltName: 8 for IPv4, 32 for IPv6.
              if (base.value.size() != 8 && base.value.size() != 32) return malformed("nameConstraints iPAddress");
              g.kind = GeneralSubtree::Kind::ip;
            } else if (base.tag == tag::context(4, true)) {
              // [4] EXPLICIT Name
              DerReader n(base.value);
              Tlv name;
              DistinguishedName parsed;
              // The attributes in `parsed` are thrown away; parsing only proves the name well
              // formed. The subtree keeps the Name's own encoding without the [4] wrapper, the
              // same form as DistinguishedName::der.
              if (!n.expect(tag::sequence, name) || !n.empty() || !parse_name(name.whole, name.value, parsed))
                return malformed("nameConstraints directoryName");
              g = {GeneralSubtree::Kind::directory, name.whole};
            }
            list.push_back(g);
          }
        }
        if (!s.empty() || (c.m_permitted.empty() && c.m_excluded.empty())) return malformed("nameConstraints");
        return {};
      }
      case ce_subject_key_id: {
        if (!v.expect(tag::octet_string, c.m_subject_key_id) || !v.empty() || c.m_subject_key_id.empty())
          return malformed("subjectKeyIdentifier");
        return {};
      }
      case ce_authority_key_id: {
        // keyIdentifier [0], authorityCertIssuer [1], authorityCertSerialNumber [2].
        ByteView seq, issuer, serial;
        if (!v.expect(tag::sequence, seq) || !v.empty()) return malformed("authorityKeyIdentifier");
        DerReader s(seq);
        // The key identifier is optional, but if its tag is there it must not be empty, or it
        // would look the same as an absent one.
        if (s.expect(tag::context(0, false), c.m_authority_key_id) && c.m_authority_key_id.empty())
          return malformed("authorityKeyIdentifier keyIdentifier");
        const bool has_issuer = s.expect(tag::context(1, true), issuer);
        const bool has_serial = s.expect(tag::context(2, false), serial);
        // Issuer and serial number identify a certificate only together, so one without the other
        // is malformed, as is an empty value for either.
        if (!s.empty() || has_issuer != has_serial || (has_issuer && (issuer.empty() || serial.empty())))
          return malformed("authorityKeyIdentifier");
        c.m_authority_cert_issuer = issuer;
        c.m_authority_cert_serial = serial;
        return {};
      }
      case ce_issuer_alt_name:
      case ce_crl_distribution_points:
      case ce_certificate_policies:
        return {};  // understood; nothing here depends on them
      default:
        if (critical) c.m_unknown_critical.push_back(o);
        return {};
    }
  }

  // Reads the certificate strictly in the order of its ASN.1 fields. Later steps use earlier
  // results: the unique identifiers and the extensions are checked against the version.
  std::expected<void, CertError> run(ByteView der) {
    DerReader outer(der);
    ByteView cert;
    if (!outer.expect(tag::sequence, cert) || !outer.empty()) return malformed("not a DER certificate");
    DerReader r(cert);
    Tlv tbs;
    ByteView outer_alg, sig;
    if (!r.expect(tag::sequence, tbs) || !r.expect(tag::sequence, outer_alg) || !r.expect(tag::bit_string, sig) ||
        !r.empty())
      return malformed("certificate structure");
    if (sig.empty() || sig[0] != 0) return malformed("signature bit string");
    // The signature covers the complete tbsCertificate with its tag and length, so the whole
    // element is kept and not just its content.
    c.m_tbs = tbs.whole;
    c.m_signature = sig.subspan(1);
    DerReader t(tbs.value);
    ByteView ver, inner_alg;
    if (t.expect(tag::context(0, true), ver)) {
      DerReader vr(ver);
      ByteView n;
      uint32_t v;
      // The encoded number is one below the version's name: 0 is v1, 1 is v2 and 2 is v3. The
      // field is stored as 1 to 3.
      if (!vr.expect(tag::integer, n) || !vr.empty() || !small_uint(n, v) || v > 2) return malformed("version");
      if (v == 0) return malformed("version: explicit v1");  // DER omits the default
      c.m_version = int(v) + 1;
    }
    // RFC 5280 limits a serial number to 20 octets; the 21st leaves room for the leading zero that
    // keeps a number with its top bit set positive.
    if (!t.expect(tag::integer, c.m_serial) || c.m_serial.empty() || c.m_serial.size() > 21)
      return malformed("serial number");
    if (!t.expect(tag::sequence, inner_alg)) return malformed("signature algorithm");
    // Only the inner identifier is covered by the signature. Requiring identical octets means the
    // outer one, parsed next, cannot name another algorithm than the one signed.
    if (!std::ranges::equal(inner_alg, outer_alg)) return malformed("the two signature algorithms differ");
    auto alg = parse_signature_algorithm(outer_alg);
    if (!alg) return std::unexpected(alg.error());
    c.m_sig_alg = *alg;
    Tlv issuer, subject, nb, na, spki;
    ByteView validity;
    if (!t.expect(tag::sequence, issuer) || !parse_name(issuer.whole, issuer.value, c.m_issuer))
      return malformed("issuer");
    if (!t.expect(tag::sequence, validity)) return malformed("validity");
    DerReader vr(validity);
    if (!vr.next(nb) || !vr.next(na) || !vr.empty() || !parse_time(nb, c.m_not_before) ||
        !parse_time(na, c.m_not_after))
      return malformed("validity");
    if (!t.expect(tag::sequence, subject) || !parse_name(subject.whole, subject.value, c.m_subject))
      return malformed("subject");
    if (!t.expect(tag::sequence, spki)) return malformed("subjectPublicKeyInfo");
    auto key = parse_public_key_info(spki.whole);
    if (!key) return std::unexpected(key.error());
    c.m_key = *key;
    ByteView skip;
    // expect stands first because it must consume the field whenever it is present; the version
    // test then decides whether it was allowed.
    if (t.expect(tag::context(1, false), skip) && c.m_version < 2) return malformed("issuerUniqueID in v1");
    if (t.expect(tag::context(2, false), skip) && c.m_version < 2) return malformed("subjectUniqueID in v1");
    ByteView exts_wrapper;
    if (t.expect(tag::context(3, true), exts_wrapper)) {
      if (c.m_version != 3) return malformed("extensions before v3");
      DerReader w(exts_wrapper);
      ByteView exts;
      if (!w.expect(tag::sequence, exts) || !w.empty()) return malformed("extensions");
      DerReader e(exts);
      if (e.empty()) return malformed("empty extensions");
      std::vector<ByteView> seen;
      while (!e.empty()) {
        ByteView ext, o;
        if (!e.expect(tag::sequence, ext)) return malformed("extension");
        DerReader peek(ext);
        if (!peek.expect(tag::oid, o)) return malformed("extension");
        // Needed because parse_extension writes straight into the certificate: a second
        // subjectAltName would add to the first one's lists, and a second keyUsage would replace
        // the first.
        for (ByteView s : seen)
          if (std::ranges::equal(s, o)) return malformed("duplicate extension");
        seen.push_back(o);
        auto ok = parse_extension(ext);
        if (!ok) return ok;
      }
    }
    if (!t.empty()) return malformed("trailing data in tbsCertificate");
    return {};
  }
};

// The parser runs over the certificate's own copy, not over `der`, because the stored views point
// into what it reads. Copies of the Certificate share that buffer through m_der, so their views
// stay valid after the caller's bytes are gone.
std::expected<Certificate, CertError> Certificate::parse(ByteView der) {
  Certificate c;
  c.m_der = std::make_shared<const std::vector<uint8_t>>(der.begin(), der.end());
  CertificateParser p{c};
  auto ok = p.run(*c.m_der);
  if (!ok) return std::unexpected(ok.error());
  return c;
}

namespace {

// Folds ASCII letters only and ignores the locale, so the result of a name comparison is the same
// in every environment.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return out;
}

// Accepts exactly four decimal parts. On failure `out` may hold the octets read so far, so callers
// must clear or discard it.
bool parse_ipv4(std::string_view s, std::vector<uint8_t>& out) {
  out.clear();
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= s.size() || s[pos] != '.') return false;
      ++pos;
    }
    size_t start = pos;
    unsigned v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) v = v * 10 + unsigned(s[pos++] - '0');
    // A leading zero is refused because some parsers read "010" as octal 8 and others as 10. A
    // lone "0" is fine.
    if (pos == start || v > 255 || (pos - start > 1 && s[start] == '0')) return false;
    out.push_back(uint8_t(v));
  }
  return pos == s.size();
}

// Groups before "::" go to `head` and those after it to `tail`; the gap is filled with zeros at
// the end. `out` is changed only on success.
bool parse_ipv6(std::string_view s, std::vector<uint8_t>& out) {
  // Groups of up to four hex digits, at most one "::", an optional dotted IPv4 tail.
  std::vector<uint16_t> head, tail;
  bool gap = false;
  auto* cur = &head;
  size_t pos = 0;
  if (s.starts_with("::")) {
    gap = true;
    cur = &tail;
    pos = 2;
  }
  while (pos < s.size()) {
    size_t end = s.find(':', pos);
    std::string_view piece = s.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (piece.find('.') != std::string_view::npos) {
      std::vector<uint8_t> v4;
      if (end != std::string_view::npos || !parse_ipv4(piece, v4)) return false;
      cur->push_back(uint16_t(v4[0] << 8 | v4[1]));
      cur->push_back(uint16_t(v4[2] << 8 | v4[3]));
      pos = s.size();
      break;
    }
    // An empty piece comes from a colon where a group should start, as in ":1" or ":::"; the valid
    // "::" is consumed before this point.
    if (piece.empty() || piece.size() > 4) return false;
    unsigned v = 0;
    for (char ch : piece) {
      int d = ch >= '0' && ch <= '9'   ? ch - '0'
              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = v * 16 + unsigned(d);
    }
    cur->push_back(uint16_t(v));
    if (end == std::string_view::npos) {
      pos = s.size();
      break;
    }
    pos = end + 1;
    if (pos < s.size() && s[pos] == ':') {
      // A second "::" would make it ambiguous how many zero groups each one stands for.
      if (gap) return false;
      gap = true;
      cur = &tail;
      ++pos;
    } else if (pos == s.size()) {
      return false;  // trailing single colon
    }
  }
  const size_t groups = head.size() + tail.size();
  // With a gap at most seven groups may be written, so "::" always stands for at least one;
  // without it there must be exactly eight. This also keeps the resize below from cutting `head`.
  if (gap ? groups > 7 : groups != 8) return false;
  std::vector<uint16_t> all = head;
  // For "2001:db8::1" head has 2 groups and tail 1: head grows to 7 with five zeros, and the tail
  // makes 8.
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  out.clear();
  for (uint16_t g : all) {
    out.push_back(uint8_t(g >> 8));
    out.push_back(uint8_t(g));
  }
  return true;
}

// Expects the name without its trailing dot. Underscores are accepted in addition to letters,
// digits and hyphens, and a wildcard is not.
bool valid_dns_name(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  size_t label = 0;
  // Runs one step past the end so that the last label is closed by the same branch as the others.
  // There, label == 0 is tested first, which keeps s[i - 1] from being read at i = 0.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      if (label == 0 || label > 63 || s[i - 1] == '-' || s[i - label] == '-') return false;
      label = 0;
      continue;
    }
    char ch = s[i];
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_'))
      return false;
    ++label;
  }
  return true;
}

}  // namespace

// Tries an IP address first and then a DNS name. Text keeps the spelling given, without brackets,
// while the DNS form is lower case without a trailing dot: "Example.COM." is stored as
// "example.com".
std::expected<ServerName, std::string> ServerName::parse(std::string_view text) {
  ServerName n;
  std::string_view t = text;
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  n.m_text = std::string(t);
  if (parse_ipv4(t, n.m_ip) || (t.find(':') != std::string_view::npos && parse_ipv6(t, n.m_ip))) return n;
  // A failed parse_ipv4 can leave octets behind: "10.example.com" has already stored 10. They must
  // go before the name is treated as DNS.
  n.m_ip.clear();
  if (t != text) return std::unexpected("invalid server name: brackets around a DNS name");
  std::string_view d = t;
  if (d.ends_with('.')) d.remove_suffix(1);
  if (!valid_dns_name(d)) return std::unexpected(fmt::format("invalid server name: {:?}", std::string(text)));
  n.m_dns = lower(d);
  return n;
}

// Compares without regard to ASCII case or one trailing dot on either side. An empty name on
// either side matches nothing.
bool dns_name_matches(std::string_view presented, std::string_view reference) {
  std::string p = lower(presented), r = lower(reference);
  if (p.ends_with('.')) p.pop_back();
  if (r.ends_with('.')) r.pop_back();
  if (p.empty() || r.empty()) return false;
  if (!p.starts_with("*.")) return p.find('*') == std::string::npos && p == r;
  const std::string_view rest = std::string_view(p).substr(2);
  // At least one dot must follow the wildcard label, so "*.com" matches nothing.
  if (rest.find('*') != std::string_view::npos || std::count(rest.begin(), rest.end(), '.') < 1) return false;
  const size_t dot = r.find('.');
  return dot != std::string::npos && dot > 0 && std::string_view(r).substr(dot + 1) == rest;
}

// Only subjectAltName counts; the subject's common name is never consulted. An IP address is
// compared octet by octet with the iPAddress entries and never with DNS names.
bool certificate_matches(const Certificate& cert, const ServerName& name) {
  if (name.is_ip()) {
    for (const auto& ip : cert.san_ip_addresses())
      if (ip == name.ip()) return true;
    return false;
  }
  for (const std::string& dns : cert.san_dns_names())
    if (dns_name_matches(dns, name.dns())) return true;
  return false;
}

// Decodes the base64 of each CERTIFICATE block and skips text between blocks. Faulty blocks are
// described in `broken` and the rest still returned; whether the octets form a certificate is left
// to Certificate::parse.
std::vector<std::vector<uint8_t>> read_pem_certificates(std::string_view text, std::vector<std::string>& broken) {
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  std::vector<std::vector<uint8_t>> out;
  size_t pos = 0, line = 1, counted = 0;  // `line` is the number of the line at `counted`
  // The first end line at or after the current block, found again only once a block passes it:
  // searched afresh for every block, a text of many unterminated blocks would cost quadratic time.
  size_t stop = 0;
  bool stop_known = false;
  while ((pos = text.find(begin, pos)) != std::string_view::npos) {
    // Counts only the newlines since the last block, so finding line numbers costs one pass over
    // the text in total.
    line += static_cast<size_t>(std::count(text.begin() + counted, text.begin() + pos, '\n'));
    counted = pos;
    const size_t body = pos + begin.size();
    // `stop` stays usable until a block starts beyond it. Once it is npos no end line is left, and
    // the search is not repeated.
    if (!stop_known || (stop != std::string_view::npos && stop < body)) {
      stop = text.find(end, body);
      stop_known = true;
    }
    // A block without its end line must not swallow the next one.
    const size_t next = text.find(begin, body);
    if (stop == std::string_view::npos || next < stop) {
      broken.push_back(fmt::format("unterminated CERTIFICATE block at line {}", line));
      // Goes on just after the begin line, so the block that interrupted this one is found next
      // and read normally.
      pos = body;
      continue;
    }
    std::string b64;
    for (char ch : text.substr(body, stop - body))
      if (ch != '\n' && ch != '\r' && ch != ' ' && ch != '\t') b64 += ch;
    if (auto der = base::base64_decode(b64)) {
      out.push_back(std::move(*der));
    } else {
      broken.push_back(
          fmt::format("CERTIFICATE block at line {} is not base64: {}", line, base::display_text(der.error())));
    }
    pos = stop + end.size();
  }
  return out;
}

// The strict form: one faulty block fails the whole text, and only the first fault is reported. A
// text without any block gives an empty list, not an error.
std::expected<std::vector<std::vector<uint8_t>>, std::string> read_pem_certificates(std::string_view text) {
  std::vector<std::string> broken;
  auto out = read_pem_certificates(text, broken);
  if (!broken.empty()) return std::unexpected(std::move(broken.front()));
  return out;
}

}  // namespace ovx::tls
