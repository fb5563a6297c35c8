// The web-PKI profile through `x509-verify`: a chain written field by field (root, intermediate,
// leaf), each row breaking or keeping one rule, and what the tool answers. And the roots of the
// system bundle, held against the rules a trust anchor must meet.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "platform/tls/tests/cert_builder.hpp"
#include "platform/tls/tools/tools.hpp"
#include "platform/tls/verifier.hpp"

namespace ovx::tls {
namespace {

using namespace testing;
// The certificate builder's extensions; the record layer's extension codes are `ext`.
namespace cert_ext = testing::ext;

// The three certificates of a path and who signs each; a row changes what it needs.
struct Chain {
  // Every Chain gets its own key pairs. They exist before the constructor body runs, and that body
  // copies their public keys and key ids into the specs, so replacing a key afterwards would leave
  // the specs quoting the old one.
  TestKey root_key = TestKey::generate();
  TestKey inter_key = TestKey::generate();
  TestKey leaf_key = TestKey::generate();
  TestKey other_root_key = TestKey::generate();
  // These are descriptions only. Nothing is encoded or signed until verify() builds them, so a row
  // may edit any field and the signature is then made over the edited content.
  CertSpec root, inter, leaf;
  // When set, the path goes through `cross` (the root's name and key, issued by another root)
  // to that other root, which is then the only one trusted.
  std::optional<CertSpec> cross;
  std::optional<TestKey> leaf_signer;  // the intermediate's key with another hash, when set

  Chain() {
    // The values run serial, issuer, subject, public key, signature algorithm, extensions. Issuer
    // and subject are the same name, which makes the root self-issued, and it has no
    // authorityKeyIdentifier, which the well-formed row shows is accepted in a trust anchor.
    root = {{0x11}, name("root"), name("root"), root_key.spki(), seq({oids::ecdsa_sha256}),
            {cert_ext::basic_constraints(true), cert_ext::key_usage(cert_ext::key_cert_sign | cert_ext::crl_sign),
             cert_ext::subject_key_id(root_key.key_id())}};
    // Two things tie this certificate to the root: the issuer name and the key id in
    // authorityKeyIdentifier. A row that renames the root must change this issuer too, or the path
    // no longer links up.
    inter = {{0x22}, name("root"), name("inter"), inter_key.spki(), seq({oids::ecdsa_sha256}),
             {cert_ext::basic_constraints(true), cert_ext::key_usage(cert_ext::key_cert_sign | cert_ext::crl_sign),
              cert_ext::subject_key_id(inter_key.key_id()), cert_ext::authority_key_id(root_key.key_id()),
              cert_ext::server_auth()}};
    // The leaf has no basicConstraints and asserts digitalSignature alone, so it is not a CA. Its
    // subjectAltName is not critical because it has a subject name; the profile ties those two
    // together, and several rows change one or both.
    leaf = {{0x33}, name("inter"), name("leaf"), leaf_key.spki(), seq({oids::ecdsa_sha256}),
            {cert_ext::key_usage(cert_ext::digital_signature), cert_ext::server_auth(),
             cert_ext::dns_names({"example.test"}), cert_ext::authority_key_id(inter_key.key_id()),
             cert_ext::ocsp_access()}};
  }
  // Built on demand with a name and key of its own. It matters only when `cross` is set, where it
  // takes the place of the plain root as the trusted certificate.
  CertSpec other_root() const {
    return {{0x44}, name("other root"), name("other root"), other_root_key.spki(), seq({oids::ecdsa_sha256}),
            {cert_ext::basic_constraints(true), cert_ext::key_usage(cert_ext::key_cert_sign | cert_ext::crl_sign),
             cert_ext::subject_key_id(other_root_key.key_id())}};
  }
  // The cross-signed form of the root: its name and key, issued by the other root.
  CertSpec cross_signed() const {
    // Since subject, key and subjectKeyIdentifier equal those of the plain root, the intermediate
    // chains to this certificate without any change. Unlike the root it is not self-issued, so it
    // carries an authorityKeyIdentifier, here the other root's key id.
    return {{0x55}, name("other root"), name("root"), root_key.spki(), seq({oids::ecdsa_sha256}),
            {cert_ext::basic_constraints(true), cert_ext::key_usage(cert_ext::key_cert_sign | cert_ext::crl_sign),
             cert_ext::subject_key_id(root_key.key_id()), cert_ext::authority_key_id(other_root_key.key_id())}};
  }
};

// Removes every extension with this OID and leaves the spec as it was if there is none, so a
// mistyped OID in a row would quietly test the unchanged chain.
void drop(CertSpec& c, const Bytes& oid) { std::erase_if(c.extensions, [&](const auto& e) { return e.oid == oid; }); }
// The new extension goes to the end of the list, so the order of extensions changes. With no
// extension of that OID present this simply adds one.
void replace(CertSpec& c, testing::Extension e) {
  // Must come before the push: afterwards it would erase the new extension as well, and `e` would
  // already have been moved from.
  drop(c, e.oid);
  c.extensions.push_back(std::move(e));
}

std::string write_pem(const std::string& file, std::span<const uint8_t> der) {
  const std::string path = ::testing::TempDir() + "ovx-profile-" + file + ".pem";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool opens the path.
  std::ofstream(path) << pem(der);
  return path;
}

// What x509-verify answers for the chain: "OK" or "FAIL: <kind>: <detail>".
std::string verify(const Chain& c) {
  // The signers are fixed here and do not follow the issuer names: the root key signs both root
  // and intermediate, and the intermediate's key signs the leaf unless `leaf_signer` is set. A row
  // that edits names therefore does not change which key signs.
  const std::string root = write_pem("root", build_certificate(c.root, c.root_key));
  const std::string inter = write_pem("inter", build_certificate(c.inter, c.root_key));
  const std::string leaf = write_pem("leaf", build_certificate(c.leaf, c.leaf_signer ? *c.leaf_signer : c.inter_key));
  std::vector<std::string> written = {root, inter, leaf};
  std::vector<std::string> args = {"--root", root, "--intermediate", inter};
  // The path becomes leaf, intermediate, cross, other root. The argument list is replaced rather
  // than extended, so the plain root, though already written to disk, is not offered to the tool
  // and cannot shorten the path.
  if (c.cross) {
    const std::string other_root = write_pem("other-root", build_certificate(c.other_root(), c.other_root_key));
    const std::string cross = write_pem("cross", build_certificate(*c.cross, c.other_root_key));
    written.insert(written.end(), {other_root, cross});
    args = {"--root", other_root, "--intermediate", inter, cross};
  }
  // The host equals the DNS name in the baseline leaf, and the fixed time keeps the answer
  // independent of the day the test runs.
  args.insert(args.end(), {"--leaf", leaf, "--host", "example.test", "--time", "2030-01-01T00:00:00Z"});
  auto r = tools::x509_verify(args, *default_provider()->verifier);
  // The tool is given paths, so the files have to stay until it has returned.
  for (const std::string& file : written) std::remove(file.c_str());
  std::string out = r.output;
  // Strips one trailing newline so that the result can be compared with "OK" exactly. The empty
  // check comes first because back() on an empty string is undefined.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Each row applies its change to a fresh baseline chain and compares the answer. Because the first
// row proves the unchanged chain is accepted, a refusal in a later row can be put down to that
// row's change alone.
TEST(WebPkiProfile, OneRowPerRuleThroughX509Verify) {
  using Change = std::function<void(Chain&)>;
  struct Row {
    const char* name;
    Change change;
    std::string want;  // "OK", or the start of the refusal: its kind and the rule
  };
  const Bytes inter_subject = name("inter");
  // In the expected texts name("leaf") reads as "CN=leaf, O=OVX Test" and name("") as "(no name)".
  // Many rules come as neighbouring rows, one accepted and one refused, that differ in a single
  // detail such as the critical flag; keep such pairs together when adding a rule.
  const Row rows[] = {
      {"well_formed_chain", [](Chain&) {}, "OK"},
      // Names.
      {"leaf_with_empty_issuer",
       [](Chain& c) {
         // Both sides of the link are emptied so that the leaf's issuer still equals the
         // intermediate's subject. Emptying just one would also break the name chaining and blur
         // which rule is tested.
         c.inter.subject = name("");
         c.leaf.issuer = name("");
       },
       "FAIL: malformed: CN=leaf, O=OVX Test has an empty issuer name"},
      {"ca_with_empty_subject",
       [](Chain& c) {
         // Three names change together: the root stays self-issued and the intermediate still
         // names it.
         c.root.subject = c.root.issuer = c.inter.issuer = name("");
       },
       // The CA's children name it by its empty subject: the first of them is refused for that.
       "FAIL: malformed: CN=inter, O=OVX Test has an empty issuer name"},
      {"leaf_with_empty_subject_and_critical_san",
       [](Chain& c) {
         // An empty subject is allowed only together with a critical subjectAltName. The next row
         // makes this first change alone and is refused.
         c.leaf.subject = name("");
         replace(c.leaf, cert_ext::dns_names({"example.test"}, true));
       },
       "OK"},
      {"leaf_with_empty_subject_and_san_not_critical", [](Chain& c) { c.leaf.subject = name(""); },
       "FAIL: not permitted: (no name) has an empty subject and does not mark subjectAltName critical"},
      {"leaf_with_subject_and_critical_san",
       [](Chain& c) { replace(c.leaf, cert_ext::dns_names({"example.test"}, true)); },
       "FAIL: not permitted: CN=leaf, O=OVX Test marks subjectAltName critical beside a subject name"},
      // basicConstraints and keyUsage.
      {"intermediate_without_basic_constraints", [](Chain& c) { drop(c.inter, oids::ce(19)); },
       "FAIL: not permitted: CN=inter, O=OVX Test is not a CA"},
      {"intermediate_basic_constraints_not_critical",
       [](Chain& c) { replace(c.inter, cert_ext::basic_constraints(true, false)); },
       "FAIL: not permitted: CN=inter, O=OVX Test does not mark basicConstraints critical"},
      {"root_without_basic_constraints", [](Chain& c) { drop(c.root, oids::ce(19)); },
       "FAIL: not permitted: CN=root, O=OVX Test is a trust anchor without basicConstraints of a CA"},
      {"root_basic_constraints_not_critical",
       [](Chain& c) { replace(c.root, cert_ext::basic_constraints(true, false)); },
       "OK"},
      {"leaf_asserting_key_cert_sign",
       [](Chain& c) { replace(c.leaf, cert_ext::key_usage(cert_ext::digital_signature | cert_ext::key_cert_sign)); },
       "FAIL: not permitted: CN=leaf, O=OVX Test asserts keyCertSign without being a CA"},
      // authorityKeyIdentifier.
      {"leaf_without_aki", [](Chain& c) { drop(c.leaf, oids::ce(35)); },
       "FAIL: not permitted: CN=leaf, O=OVX Test has no authorityKeyIdentifier"},
      {"intermediate_without_aki", [](Chain& c) { drop(c.inter, oids::ce(35)); },
       "FAIL: not permitted: CN=inter, O=OVX Test has no authorityKeyIdentifier"},
      {"cross_signed_with_aki", [](Chain& c) { c.cross = c.cross_signed(); }, "OK"},
      {"cross_signed_without_aki",
       [](Chain& c) {
         // The refusal speaks of CN=root because the cross-signed certificate carries the root's
         // subject. As a link in the path it needs the authorityKeyIdentifier that the plain root,
         // as an anchor, can do without.
         c.cross = c.cross_signed();
         drop(*c.cross, oids::ce(35));
       },
       "FAIL: not permitted: CN=root, O=OVX Test has no authorityKeyIdentifier"},
      {"leaf_aki_critical", [&](Chain& c) { replace(c.leaf, cert_ext::authority_key_id(c.inter_key.key_id(), true)); },
       "FAIL: not permitted: CN=leaf, O=OVX Test marks authorityKeyIdentifier critical"},
      {"root_aki_naming_another_issuer",
       [](Chain& c) {
         // The key id is the root's own, so the one thing out of place is the issuer and serial
         // pair, which belongs to another name.
         c.root.extensions.push_back(cert_ext::authority_key_id(
             c.root_key.key_id(), false, cert_ext::aki_issuer_and_serial(name("someone else"), Bytes{0x07})));
       },
       "FAIL: not permitted: CN=root, O=OVX Test is a trust anchor whose authorityKeyIdentifier names an issuer"},
      {"root_aki_naming_itself",
       [](Chain& c) {
         // Name and serial 0x11 are exactly those the constructor gave the root, so the identifier
         // points back at the certificate itself and is accepted. Changing the root's serial there
         // means changing it here.
         c.root.extensions.push_back(
             cert_ext::authority_key_id(c.root_key.key_id(), false,
                                        cert_ext::aki_issuer_and_serial(name("root"), Bytes{0x11})));
       },
       "OK"},
      // subjectKeyIdentifier.
      {"intermediate_without_ski", [](Chain& c) { drop(c.inter, oids::ce(14)); },
       "FAIL: not permitted: CN=inter, O=OVX Test is a CA certificate without subjectKeyIdentifier"},
      {"intermediate_ski_critical",
       [](Chain& c) { replace(c.inter, cert_ext::subject_key_id(c.inter_key.key_id(), true)); },
       "FAIL: not permitted: CN=inter, O=OVX Test marks subjectKeyIdentifier critical"},
      {"root_without_ski", [](Chain& c) { drop(c.root, oids::ce(14)); }, "OK"},
      // Trust anchors.
      {"root_with_unknown_critical_extension",
       [](Chain& c) { c.root.extensions.push_back({oids::private_extension, true, tlv(0x05, Bytes{})}); },
       "FAIL: not permitted: CN=root, O=OVX Test is a trust anchor with an unknown critical extension"},
      {"root_with_unknown_extension_not_critical",
       [](Chain& c) { c.root.extensions.push_back({oids::private_extension, false, tlv(0x05, Bytes{})}); }, "OK"},
      {"root_with_eku", [](Chain& c) { c.root.extensions.push_back(cert_ext::server_auth()); },
       "FAIL: not permitted: CN=root, O=OVX Test is a trust anchor with extendedKeyUsage"},
      // authorityInfoAccess.
      {"aia_critical", [](Chain& c) { replace(c.leaf, cert_ext::ocsp_access(true)); },
       "FAIL: not permitted: CN=leaf, O=OVX Test marks authorityInfoAccess critical"},
      {"aia_malformed",
       [](Chain& c) { replace(c.leaf, {oids::authority_info_access, false, seq({seq({oids::ocsp})})}); },
       "FAIL: malformed: authorityInfoAccess"},
      {"aia_empty", [](Chain& c) { replace(c.leaf, {oids::authority_info_access, false, seq({})}); },
       "FAIL: malformed: authorityInfoAccess"},
      // Serial numbers.
      {"leaf_serial_zero", [](Chain& c) { c.leaf.serial = {0x00}; },
       "FAIL: malformed: CN=leaf, O=OVX Test has the serial number zero"},
      {"intermediate_serial_zero", [](Chain& c) { c.inter.serial = {0x00}; },
       "FAIL: malformed: CN=inter, O=OVX Test has the serial number zero"},
      {"root_serial_zero", [](Chain& c) { c.root.serial = {0x00}; }, "OK"},
      // Keys and signature algorithms.
      {"leaf_p192_key", [](Chain& c) { c.leaf.spki = ec_spki(oids::p192, Bytes(49, 0x04)); },
       "FAIL: unsupported: CN=leaf, O=OVX Test has a public key of a type outside the profile"},
      {"leaf_dsa_key",
       [](Chain& c) {
         // A DSA key in DER: an algorithm identifier with three INTEGER parameters, then a BIT
         // STRING whose leading 0 says no bits are unused, holding the INTEGER 5. Tiny values are
         // enough, as the leaf's key signs nothing in this chain and the refusal is about the
         // key's type.
         c.leaf.spki = seq({seq({oids::dsa, seq({tlv(0x02, Bytes{0x7f}), tlv(0x02, Bytes{0x7f}), tlv(0x02, Bytes{2})})}),
                            tlv(0x03, Bytes{0, 0x02, 0x01, 0x05})});
       },
       "FAIL: unsupported: CN=leaf, O=OVX Test has a public key of a type outside the profile"},
      {"leaf_signed_with_ecdsa_sha384",
       [](Chain& c) {
         // This sets only the algorithm the certificate declares. The signer has to change with
         // it, otherwise the declared hash and the one really used would differ. The two rows that
         // follow change the declaration alone, since they are refused for an unknown algorithm.
         c.leaf.signature_algorithm = seq({oids::ecdsa_sha384});
         c.leaf_signer = c.inter_key.with(lc::ecdsa_p256_sha384_asn1);
       },
       "OK"},
      {"leaf_signed_with_ecdsa_sha224", [](Chain& c) { c.leaf.signature_algorithm = seq({oids::ecdsa_sha224}); },
       "FAIL: unsupported: CN=leaf, O=OVX Test has an unknown signature algorithm"},
      {"leaf_signed_with_dsa_sha256", [](Chain& c) { c.leaf.signature_algorithm = seq({oids::dsa_sha256}); },
       "FAIL: unsupported: CN=leaf, O=OVX Test has an unknown signature algorithm"},
      // Name constraints on directory names.
      {"directory_constraint_permits_the_leaf",
       [](Chain& c) { c.inter.extensions.push_back(cert_ext::directory_constraint(seq({tlv(0x31, seq({oids::organization, text(0x0c, "OVX Test")}))}), true)); },
       "OK"},
      {"directory_constraint_permits_another_subtree",
       [](Chain& c) { c.inter.extensions.push_back(cert_ext::directory_constraint(name("elsewhere"), true)); },
       "FAIL: not permitted: the name constraints of CN=inter, O=OVX Test forbid CN=leaf, O=OVX Test"},
      {"directory_constraint_excludes_the_leaf",
       [](Chain& c) { c.inter.extensions.push_back(cert_ext::directory_constraint(name("leaf"), false)); },
       "FAIL: not permitted: the name constraints of CN=inter, O=OVX Test forbid CN=leaf, O=OVX Test"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built inside the loop so that no edit, and no key, carries over from one row to the next.
    Chain c;
    row.change(c);
    const std::string got = verify(c);
    // Acceptance is compared in full, while a refusal needs only to begin with the expected text,
    // so detail added at its end does not break a row.
    if (row.want == "OK") {
      EXPECT_EQ(got, "OK");
    } else {
      EXPECT_TRUE(got.starts_with(row.want)) << got;
    }
  }
}

// Every root of the system bundle meets the rules a trust anchor is held to, so none of the
// chains the web serves under them is refused for its root.
TEST(WebPkiProfile, TheSystemBundlesRootsAreUsableAnchors) {
  NativeCerts system = load_native_certs(base::FixedEnvironment{});
  // A machine without a bundle skips the test instead of passing it with nothing checked.
  if (system.certs.empty()) GTEST_SKIP() << "no system bundle";
  for (const auto& der : system.certs) {
    auto root = Certificate::parse(der);
    // Stops the test here because the next line dereferences the result. The check on the anchor
    // itself does not stop, so one run reports every parsed root that is refused.
    ASSERT_TRUE(root) << root.error().detail;
    auto ok = check_trust_anchor(*root);
    EXPECT_TRUE(ok) << ok.error().detail;
  }
}

}  // namespace
}  // namespace ovx::tls
