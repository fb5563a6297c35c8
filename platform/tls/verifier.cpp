#include "platform/tls/verifier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/base/file_system.hpp"
#include "platform/tls/detail/der.hpp"

namespace ovx::tls {

namespace {

// The smallest RSA modulus a path may hold, as the baseline requirements and the handshake's
// signature check both demand.
constexpr size_t min_rsa_modulus_bits = 2048;

CertError cert_error(CertErrorKind kind, std::string detail) { return CertError{kind, std::move(detail)}; }

std::string who(const Certificate& c) { return c.subject().display(); }

std::expected<void, CertError> check_time(const Certificate& c, base::SystemTime now) {
  if (now < c.not_before())
    return std::unexpected(cert_error(
        CertErrorKind::not_yet_valid,
        fmt::format("{} is not valid before {}", who(c), base::format_rfc3339(c.not_before()).value_or("?"))));
  if (now > c.not_after())
    return std::unexpected(
        cert_error(CertErrorKind::expired,
                   fmt::format("{} expired at {}", who(c), base::format_rfc3339(c.not_after()).value_or("?"))));
  return {};
}

bool has_eku(const Certificate& c, ByteView purpose) {
  if (!c.extended_key_usage()) return true;
  for (ByteView p : *c.extended_key_usage())
    if (std::ranges::equal(p, purpose)) return true;
  return false;
}

std::expected<void, CertError> check_critical(const Certificate& c) {
  if (!c.unknown_critical_extensions().empty())
    return std::unexpected(
        cert_error(CertErrorKind::not_permitted, fmt::format("{} has an unknown critical extension", who(c))));
  return {};
}

// The salt of every RSA-PSS signature this client accepts: the hash's length.
size_t pss_salt_len(lc::DigestAlgorithmId hash) {
  switch (hash) {
    case lc::DigestAlgorithmId::sha384: return 48;
    case lc::DigestAlgorithmId::sha512: return 64;
    default: return 32;
  }
}

bool key_type_fits(SignatureAlgorithm::Kind kind, PublicKeyType key) {
  using K = SignatureAlgorithm::Kind;
  switch (kind) {
    case K::rsa_pkcs1:
      return key == PublicKeyType::rsa;
    case K::rsa_pss:
      return key == PublicKeyType::rsa || key == PublicKeyType::rsa_pss;
    case K::ecdsa:
      return key == PublicKeyType::ec_p256 || key == PublicKeyType::ec_p384 || key == PublicKeyType::ec_p521;
    case K::ed25519:
      return key == PublicKeyType::ed25519;
  }
  return false;
}

// The key's type, and an RSASSA-PSS key's own parameters: with them it makes only RSA-PSS
// signatures of their hash (for the message and MGF1) with at least their salt.
bool key_fits(SignatureAlgorithm alg, const PublicKeyInfo& key) {
  if (!key_type_fits(alg.kind, key.type)) return false;
  if (!key.pss) return true;
  return alg.kind == SignatureAlgorithm::Kind::rsa_pss && alg.hash == key.pss->hash &&
         alg.hash == key.pss->mgf1_hash && pss_salt_len(alg.hash) >= key.pss->min_salt;
}

std::expected<void, CertError> run_verify(const SignatureVerifier& v, SignatureAlgorithm alg, const PublicKeyInfo& key,
                                          ByteView message, ByteView signature, std::string_view what) {
  switch (v.verify(alg, key, message, signature)) {
    case VerifyOutcome::valid:
      return {};
    case VerifyOutcome::invalid:
      return std::unexpected(
          cert_error(CertErrorKind::bad_signature, fmt::format("the signature of {} does not verify", what)));
    case VerifyOutcome::unsupported:
      break;
  }
  return std::unexpected(cert_error(CertErrorKind::unsupported,
                                    fmt::format("no signature backend for the algorithm of {} in this build", what)));
}

std::expected<void, CertError> check_issued_by(const SignatureVerifier& v, const Certificate& child,
                                               const Certificate& issuer) {
  using F = CertSignatureAlgorithm::Family;
  const CertSignatureAlgorithm& alg = child.signature_algorithm();
  if (alg.family == F::sha1)
    return std::unexpected(
        cert_error(CertErrorKind::unsupported, fmt::format("{} is signed with SHA-1, which is refused", who(child))));
  if (alg.family == F::unknown)
    return std::unexpected(
        cert_error(CertErrorKind::unsupported, fmt::format("{} has an unknown signature algorithm", who(child))));
  if (!key_fits(alg.algorithm(), issuer.public_key()))
    return std::unexpected(
        cert_error(CertErrorKind::bad_signature,
                   fmt::format("the key of {} cannot make the signature of {}", who(issuer), who(child))));
  return run_verify(v, alg.algorithm(), issuer.public_key(), child.tbs(), child.signature(), who(child));
}

// A DNS name as the constraints compare it: lower case, and without the one trailing dot of a
// name written from the root, which the host matcher drops too ("bad.x.test." is the host
// "bad.x.test", so it must not pass an exclusion of that host). A lone "." stays.
std::string dns_key(std::string_view name) {
  std::string k(name);
  for (char& ch : k)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  if (k.size() > 1 && k.back() == '.') k.pop_back();
  return k;
}

bool dns_within(std::string_view name, std::string_view constraint) {
  const std::string n = dns_key(name), c = dns_key(constraint);
  if (c.empty()) return true;
  if (c.front() == '.') return n.size() > c.size() && n.ends_with(c);
  return n == c || (n.size() > c.size() && n.ends_with(c) && n[n.size() - c.size() - 1] == '.');
}

// Whether a wildcard "*.base" can match some name within `constraint`: base itself lies in the
// subtree (then every name it matches does), or the subtree holds a name one label below base
// ("bad.example" under "*.example"), or, for a ".base" constraint, every name below base.
bool wildcard_reaches(std::string_view base, std::string_view constraint) {
  if (dns_within(base, constraint)) return true;
  const std::string b = dns_key(base), c = dns_key(constraint);
  if (c.starts_with('.')) return c.substr(1) == b;
  if (c.size() <= b.size() + 1 || !c.ends_with(b) || c[c.size() - b.size() - 1] != '.') return false;
  const std::string_view label = std::string_view(c).substr(0, c.size() - b.size() - 1);
  return !label.empty() && label.find('.') == std::string_view::npos;
}

bool ip_within(const std::vector<uint8_t>& ip, ByteView subtree) {
  if (subtree.size() != 2 * ip.size()) return false;
  const size_t n = ip.size();
  for (size_t i = 0; i < n; ++i)
    if ((ip[i] & subtree[n + i]) != (subtree[i] & subtree[n + i])) return false;
  return true;
}

// The RDNs of a Name's DER, each a SET's whole DER.
std::vector<ByteView> rdns(ByteView name) {
  std::vector<ByteView> out;
  detail::DerReader outer(name);
  ByteView seq;
  if (!outer.expect(detail::der_tag::sequence, seq)) return out;
  detail::DerReader r(seq);
  detail::Tlv rdn;
  while (r.next(rdn)) out.push_back(rdn.whole);
  return out;
}

// A subject is within a directoryName subtree when the subtree's RDNs begin its own. RDNs are
// compared as encoded: a CA that writes the subtree as it writes its subjects (as CAs do) is
// matched; one that encodes the same text in another string type is not.
bool directory_within(const DistinguishedName& subject, ByteView subtree) {
  const std::vector<ByteView> s = rdns(subject.der), t = rdns(subtree);
  if (t.size() > s.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (!std::ranges::equal(s[i], t[i])) return false;
  return true;
}

// RFC 5280 section 4.2.1.10 for the dNSName and iPAddress forms, applied to the leaf's SAN, and
// for directoryName, applied to the leaf's subject when it has one.
std::expected<void, CertError> check_name_constraints(const Certificate& ca, const Certificate& leaf) {
  if (!ca.has_name_constraints()) return {};
  auto refused = [&](std::string_view name) {
    return std::unexpected(
        cert_error(CertErrorKind::not_permitted, fmt::format("the name constraints of {} forbid {}", who(ca), name)));
  };
  bool permit_dns = false, permit_ip = false, permit_directory = false;
  for (const GeneralSubtree& g : ca.permitted_subtrees()) {
    permit_dns |= g.kind == GeneralSubtree::Kind::dns;
    permit_ip |= g.kind == GeneralSubtree::Kind::ip;
    permit_directory |= g.kind == GeneralSubtree::Kind::directory;
  }
  if (!leaf.subject().attributes.empty()) {
    const std::string subject = leaf.subject().display();
    for (const GeneralSubtree& g : ca.excluded_subtrees())
      if (g.kind == GeneralSubtree::Kind::directory && directory_within(leaf.subject(), g.value)) return refused(subject);
    bool ok = !permit_directory;
    for (const GeneralSubtree& g : ca.permitted_subtrees())
      ok |= g.kind == GeneralSubtree::Kind::directory && directory_within(leaf.subject(), g.value);
    if (!ok) return refused(subject);
  }
  for (const std::string& dns : leaf.san_dns_names()) {
    // A wildcard stands for every name one label below its base: it is refused when any of them
    // is excluded, and permitted only when all of them are.
    const bool wildcard = std::string_view(dns).starts_with("*.");
    const std::string_view bare = wildcard ? std::string_view(dns).substr(2) : std::string_view(dns);
    for (const GeneralSubtree& g : ca.excluded_subtrees()) {
      if (g.kind != GeneralSubtree::Kind::dns) continue;
      const std::string_view excluded(reinterpret_cast<const char*>(g.value.data()), g.value.size());
      if (wildcard ? wildcard_reaches(bare, excluded) : dns_within(bare, excluded)) return refused(dns);
    }
    if (!permit_dns) continue;
    bool ok = false;
    for (const GeneralSubtree& g : ca.permitted_subtrees())
      ok |= g.kind == GeneralSubtree::Kind::dns &&
            dns_within(bare, std::string_view(reinterpret_cast<const char*>(g.value.data()), g.value.size()));
    if (!ok) return refused(dns);
  }
  for (const auto& ip : leaf.san_ip_addresses()) {
    for (const GeneralSubtree& g : ca.excluded_subtrees())
      if (g.kind == GeneralSubtree::Kind::ip && ip_within(ip, g.value)) return refused("an IP address");
    if (!permit_ip) continue;
    bool ok = false;
    for (const GeneralSubtree& g : ca.permitted_subtrees())
      ok |= g.kind == GeneralSubtree::Kind::ip && ip_within(ip, g.value);
    if (!ok) return refused("an IP address");
  }
  return {};
}

// Where a certificate stands in a path, for the profile's rules.
enum class Role { leaf, intermediate, anchor };

bool serial_is_zero(const Certificate& c) { return c.serial().size() == 1 && c.serial()[0] == 0; }

// Whether a trust anchor's authorityCertIssuer and authorityCertSerialNumber name the anchor
// itself: its subject as the one directoryName, and its own serial.
bool names_itself(const Certificate& c) {
  const ByteView subject = c.subject().der;
  std::vector<uint8_t> own = {0xa4};  // [4] EXPLICIT Name
  if (subject.size() < 0x80) {
    own.push_back(uint8_t(subject.size()));
  } else {
    std::vector<uint8_t> len;
    for (size_t n = subject.size(); n > 0; n >>= 8) len.insert(len.begin(), uint8_t(n));
    own.push_back(uint8_t(0x80 | len.size()));
    own.insert(own.end(), len.begin(), len.end());
  }
  own.insert(own.end(), subject.begin(), subject.end());
  return std::ranges::equal(c.authority_cert_issuer(), own) && std::ranges::equal(c.authority_cert_serial(), c.serial());
}

// The web-PKI profile: RFC 5280's rules for what conforming CAs issue and the CA/Browser Forum
// baseline requirements' for roots, subordinate CAs and subscribers. Trust anchors are read
// leniently where roots still trusted by the system bundle break a rule without harm:
// basicConstraints not marked critical, no subjectKeyIdentifier, serial number zero, an
// authorityKeyIdentifier that names the root itself by issuer and serial, and the algorithm of
// their own (unchecked) self-signature.
std::expected<void, CertError> check_profile(const Certificate& c, Role role) {
  using E = KnownExtension;
  auto bad = [&](CertErrorKind kind, std::string_view what) {
    return std::unexpected(cert_error(kind, fmt::format("{} {}", who(c), what)));
  };
  const bool empty_subject = c.subject().attributes.empty();
  if (role != Role::anchor && c.issuer().attributes.empty()) return bad(CertErrorKind::malformed, "has an empty issuer name");
  if (role != Role::leaf && empty_subject) return bad(CertErrorKind::malformed, "is a CA certificate with an empty subject name");
  if (role != Role::anchor && serial_is_zero(c)) return bad(CertErrorKind::malformed, "has the serial number zero");
  if (c.public_key().type == PublicKeyType::unknown)
    return bad(CertErrorKind::unsupported, "has a public key of a type outside the profile (such as P-192 or DSA)");
  // The baseline requirements' floor, and the handshake verifier's: a path with a smaller key is
  // refused here, as weak, rather than later as a signature that does not verify.
  if ((c.public_key().type == PublicKeyType::rsa || c.public_key().type == PublicKeyType::rsa_pss) &&
      c.public_key().rsa_modulus_bits < min_rsa_modulus_bits)
    return bad(CertErrorKind::weak_key, fmt::format("has an RSA key of {} bits, fewer than {}",
                                                    c.public_key().rsa_modulus_bits, min_rsa_modulus_bits));
  if (c.extension(E::authority_key_id).critical) return bad(CertErrorKind::not_permitted, "marks authorityKeyIdentifier critical");
  if (c.extension(E::subject_key_id).critical) return bad(CertErrorKind::not_permitted, "marks subjectKeyIdentifier critical");
  if (c.extension(E::authority_info_access).critical)
    return bad(CertErrorKind::not_permitted, "marks authorityInfoAccess critical");
  if (role != Role::anchor && !c.self_issued() && !c.extension(E::authority_key_id).present)
    return bad(CertErrorKind::not_permitted, "has no authorityKeyIdentifier");
  if (const ExtensionPresence san = c.extension(E::subject_alt_name); san.present && role != Role::anchor) {
    if (empty_subject && !san.critical)
      return bad(CertErrorKind::not_permitted, "has an empty subject and does not mark subjectAltName critical");
    if (!empty_subject && san.critical)
      return bad(CertErrorKind::not_permitted, "marks subjectAltName critical beside a subject name");
  }
  switch (role) {
    case Role::leaf:
      if (c.key_usage() && (*c.key_usage() & key_usage::key_cert_sign) && !c.is_ca())
        return bad(CertErrorKind::not_permitted, "asserts keyCertSign without being a CA");
      break;
    case Role::intermediate:
      if (c.extension(E::basic_constraints).present && !c.extension(E::basic_constraints).critical)
        return bad(CertErrorKind::not_permitted, "does not mark basicConstraints critical");
      if (!c.extension(E::subject_key_id).present)
        return bad(CertErrorKind::not_permitted, "is a CA certificate without subjectKeyIdentifier");
      break;
    case Role::anchor:
      if (!c.unknown_critical_extensions().empty())
        return bad(CertErrorKind::not_permitted, "is a trust anchor with an unknown critical extension");
      if (!c.is_ca()) return bad(CertErrorKind::not_permitted, "is a trust anchor without basicConstraints of a CA");
      if (c.extended_key_usage()) return bad(CertErrorKind::not_permitted, "is a trust anchor with extendedKeyUsage");
      if (!c.authority_cert_issuer().empty() && !names_itself(c))
        return bad(CertErrorKind::not_permitted,
                   "is a trust anchor whose authorityKeyIdentifier names an issuer by name and serial number");
      break;
  }
  return {};
}

// How well a candidate issuer's subjectKeyIdentifier fits the child's authorityKeyIdentifier: a
// match first, then a pair that cannot tell, last a mismatch (still tried: key identifiers are not
// bound to the key, and a CA may have changed how it computes them).
int key_id_rank(const Certificate& child, const Certificate& issuer) {
  if (child.authority_key_id().empty() || issuer.subject_key_id().empty()) return 1;
  return std::ranges::equal(child.authority_key_id(), issuer.subject_key_id()) ? 0 : 2;
}

// A depth-first search from the leaf towards a root. Certificates are numbered: 0 the leaf, 1..n
// the presented intermediates (duplicates dropped), n+1.. the roots. The verdict of each
// (child, issuer) signature is kept, so no signature is checked twice, and the whole search has a
// budget of signature checks and of issuer candidates examined: presented certificates that all
// sign each other would otherwise make it try every order of them.
struct PathSearch {
  const RootStore& roots;
  const SignatureVerifier& sigs;
  const std::vector<Certificate>& intermediates;
  const Certificate& leaf;
  base::SystemTime now;
  size_t max_len;
  std::optional<CertError> best = {};
  std::vector<bool> used = {};
  std::map<std::pair<size_t, size_t>, std::expected<void, CertError>> verdicts = {};
  size_t signature_checks = 0;
  size_t steps = 0;
  bool gave_up = false;

  const Certificate& cert(size_t id) const {
    if (id == 0) return leaf;
    if (id <= intermediates.size()) return intermediates[id - 1];
    return roots.roots()[id - 1 - intermediates.size()];
  }
  bool is_root(size_t id) const { return id > intermediates.size(); }

  void note(CertError e) {
    if (!best || (best->kind == CertErrorKind::untrusted_issuer && e.kind != CertErrorKind::untrusted_issuer))
      best = std::move(e);
  }

  void give_up() {
    gave_up = true;
    best = cert_error(CertErrorKind::untrusted_issuer,
                      fmt::format("no path to a trusted root within {} signature checks and {} candidate issuers",
                                  path_budget::signature_checks, path_budget::candidates));
  }

  // The issuers `child` may name, best first: roots before intermediates, each by key identifier.
  std::vector<size_t> candidates(size_t child_id) const {
    const Certificate& child = cert(child_id);
    std::vector<size_t> out;
    const size_t total = 1 + intermediates.size() + roots.size();
    for (size_t id = 1; id < total; ++id) {
      if (id == child_id || (!is_root(id) && used[id - 1])) continue;
      if (std::ranges::equal(cert(id).subject().der, child.issuer().der)) out.push_back(id);
    }
    std::ranges::stable_sort(out, [&](size_t a, size_t b) {
      if (is_root(a) != is_root(b)) return is_root(a);
      return key_id_rank(child, cert(a)) < key_id_rank(child, cert(b));
    });
    return out;
  }

  // nullopt: the budget is spent.
  std::optional<std::expected<void, CertError>> issued_by(size_t child_id, size_t issuer_id) {
    auto key = std::pair(child_id, issuer_id);
    if (auto it = verdicts.find(key); it != verdicts.end()) return it->second;
    if (signature_checks == path_budget::signature_checks) return std::nullopt;
    ++signature_checks;
    auto ok = check_issued_by(sigs, cert(child_id), cert(issuer_id));
    if (ok) ok = check_name_constraints(cert(issuer_id), leaf);
    return verdicts.emplace(key, std::move(ok)).first->second;
  }

  // `child` is at `depth` (0 = leaf); `ca_below` counts the non-self-issued intermediates below
  // the issuer being looked for, for pathLenConstraint.
  bool search(size_t child_id, size_t depth, size_t ca_below) {
    const Certificate& child = cert(child_id);
    if (depth + 2 > max_len) {
      note(cert_error(CertErrorKind::untrusted_issuer, "the path to a trusted root is longer than allowed"));
      return false;
    }
    for (size_t id : candidates(child_id)) {
      if (gave_up) return false;
      if (++steps > path_budget::candidates) {
        give_up();
        return false;
      }
      const Certificate& ca = cert(id);
      if (auto c = is_root(id) ? check_profile(ca, Role::anchor) : check_ca(ca, ca_below); !c) {
        note(c.error());
        continue;
      }
      auto ok = issued_by(child_id, id);
      if (!ok) {
        give_up();
        return false;
      }
      if (!*ok) {
        note(ok->error());
        continue;
      }
      if (is_root(id)) return true;
      used[id - 1] = true;
      if (search(id, depth + 1, ca_below + (ca.self_issued() ? 0 : 1))) return true;
      used[id - 1] = false;
    }
    if (!gave_up)
      note(cert_error(CertErrorKind::untrusted_issuer, fmt::format("no trusted issuer found for {}", who(child))));
    return false;
  }

  std::expected<void, CertError> check_ca(const Certificate& ca, size_t ca_below) const {
    if (auto c = check_critical(ca); !c) return c;
    if (!ca.is_ca())
      return std::unexpected(cert_error(CertErrorKind::not_permitted, fmt::format("{} is not a CA", who(ca))));
    if (auto c = check_profile(ca, Role::intermediate); !c) return c;
    if (ca.key_usage() && !(*ca.key_usage() & key_usage::key_cert_sign))
      return std::unexpected(
          cert_error(CertErrorKind::not_permitted, fmt::format("{} may not sign certificates", who(ca))));
    if (ca.path_len_constraint() && ca_below > *ca.path_len_constraint())
      return std::unexpected(cert_error(CertErrorKind::not_permitted,
                                        fmt::format("the path length constraint of {} is exceeded", who(ca))));
    if (!has_eku(ca, oid::server_auth) && !has_eku(ca, oid::any_extended_key_usage))
      return std::unexpected(
          cert_error(CertErrorKind::not_permitted, fmt::format("{} is not for server authentication", who(ca))));
    return check_time(ca, now);
  }
};

}  // namespace

std::expected<void, CertError> check_trust_anchor(const Certificate& root) { return check_profile(root, Role::anchor); }

std::expected<void, CertError> RootStore::add_der(ByteView der) {
  auto c = Certificate::parse(der);
  if (!c) return std::unexpected(c.error());
  m_roots.push_back(std::move(*c));
  return {};
}

RootStore::AddCounts RootStore::add_parsable(std::span<const std::vector<uint8_t>> ders) {
  AddCounts n;
  for (const auto& der : ders) (add_der(der) ? n.added : n.skipped)++;
  return n;
}

WebPkiVerifier::WebPkiVerifier(std::shared_ptr<const RootStore> roots,
                               std::shared_ptr<const SignatureVerifier> signatures, size_t max_path_len)
    : m_roots(std::move(roots)), m_signatures(std::move(signatures)), m_max_path_len(max_path_len) {}

std::expected<void, CertError> WebPkiVerifier::verify_server_cert(ByteView leaf_der,
                                                                  std::span<const ByteView> intermediates,
                                                                  const ServerName& name, base::SystemTime now) const {
  auto leaf = Certificate::parse(leaf_der);
  if (!leaf) return std::unexpected(leaf.error());
  if (auto c = check_critical(*leaf); !c) return c;
  if (auto p = check_profile(*leaf, Role::leaf); !p) return p;
  if (auto t = check_time(*leaf, now); !t) return t;
  if (leaf->is_ca())
    return std::unexpected(cert_error(CertErrorKind::not_permitted, "the server certificate is a CA certificate"));
  if (!has_eku(*leaf, oid::server_auth))
    return std::unexpected(
        cert_error(CertErrorKind::not_permitted, "the server certificate is not for server authentication"));
  if (leaf->key_usage() && !(*leaf->key_usage() & key_usage::digital_signature))
    return std::unexpected(cert_error(CertErrorKind::not_permitted, "the server certificate's key may not sign"));
  std::vector<Certificate> inters;
  std::optional<CertError> bad_intermediate;
  for (ByteView der : intermediates) {
    const auto same = [&](const Certificate& c) { return std::ranges::equal(c.der(), der); };
    if (std::ranges::any_of(inters, same) || std::ranges::equal(leaf->der(), der)) continue;
    auto c = Certificate::parse(der);
    if (c)
      inters.push_back(std::move(*c));
    else
      bad_intermediate = c.error();
  }
  PathSearch s{*m_roots, *m_signatures, inters, *leaf, now, m_max_path_len};
  s.used.assign(inters.size(), false);
  if (!s.search(0, 0, 0)) {
    if (s.best && s.best->kind == CertErrorKind::untrusted_issuer && bad_intermediate && !s.gave_up)
      return std::unexpected(*bad_intermediate);
    return std::unexpected(*s.best);
  }
  if (!certificate_matches(*leaf, name))
    return std::unexpected(
        cert_error(CertErrorKind::name_mismatch, fmt::format("the certificate is not valid for {}", name.text())));
  return {};
}

std::expected<void, CertError> WebPkiVerifier::verify_signature(const Certificate& leaf, SignatureScheme scheme,
                                                                ByteView message, ByteView signature,
                                                                ProtocolVersion version) const {
  const SchemeRequirement req = scheme_requirement(scheme);
  const bool any_curve = version == ProtocolVersion::tls12 && req.algorithm.kind == SignatureAlgorithm::Kind::ecdsa;
  const PublicKeyInfo& key = leaf.public_key();
  if (any_curve ? !key_fits(req.algorithm, key) : req.key_type != key.type || !key_fits(req.algorithm, key))
    return std::unexpected(
        cert_error(CertErrorKind::bad_signature, "the signature scheme does not fit the server's key"));
  return run_verify(*m_signatures, req.algorithm, key, message, signature, "the handshake");
}

namespace {

void read_bundle(const std::filesystem::path& path, NativeCerts& out) {
  auto text = base::real_file_system().read_file(path);
  if (!text) {
    out.errors.push_back(fmt::format("{}: cannot be read: {}", path.string(), text.error().message()));
    return;
  }
  // One broken block costs only its own certificate.
  std::vector<std::string> broken;
  for (auto& c : read_pem_certificates(*text, broken)) out.certs.push_back(std::move(c));
  for (const std::string& b : broken) out.errors.push_back(fmt::format("{}: {}", path.string(), b));
}

}  // namespace

NativeCerts load_native_certs(const base::Environment& env) {
  NativeCerts out;
  auto file = env.get_non_empty("SSL_CERT_FILE");
  auto dirs = env.get_non_empty("SSL_CERT_DIR");
  if (!file && !dirs) {
    read_bundle("/etc/ssl/certs/ca-certificates.crt", out);
    return out;
  }
  if (file) read_bundle(*file, out);
  if (dirs) {
    std::stringstream list(*dirs);
    std::string dir;
    while (std::getline(list, dir, ':')) {
      if (dir.empty()) continue;
      std::error_code ec;
      std::filesystem::directory_iterator it(dir, ec);
      if (ec) {
        out.errors.push_back(fmt::format("{}: {}", dir, ec.message()));
        continue;
      }
      std::vector<std::filesystem::path> files;
      for (const auto& entry : it)
        if (entry.is_regular_file(ec)) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) read_bundle(f, out);
    }
  }
  return out;
}

const NativeCerts& native_certs() {
  static const NativeCerts certs = load_native_certs(base::process_environment());
  return certs;
}

}  // namespace ovx::tls
