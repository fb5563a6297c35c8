#include "platform/tls/x509.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <fstream>
#include <string>
#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/tls/verifier.hpp"
#include "testing/files.hpp"

namespace ovx::tls {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes der_of(const std::string& name) {
  auto certs = read_pem_certificates(ovx::testing::read_text_file(std::string(OVX_TEST_SOURCE_DIR) + "/tests/data/chains/" + name + ".pem"));
  EXPECT_TRUE(certs && certs->size() == 1) << name;
  return certs && !certs->empty() ? (*certs)[0] : Bytes{};
}

base::SystemTime at(const char* rfc3339) { return *base::parse_rfc3339(rfc3339); }

struct Case {
  const char* name;
  std::vector<std::string> roots;
  std::vector<std::string> intermediates;
  std::string leaf;
  std::string host;
  std::optional<CertErrorKind> want;  // nullopt: verifies
  const char* time = "2030-01-01T00:00:00Z";
  size_t max_path_len = 8;
};

std::optional<CertErrorKind> run(const Case& c,
                                 std::shared_ptr<const SignatureVerifier> sigs = default_provider()->verifier) {
  auto roots = std::make_shared<RootStore>();
  for (const auto& r : c.roots) EXPECT_TRUE(roots->add_der(der_of(r)));
  std::vector<Bytes> inter_der;
  for (const auto& i : c.intermediates) inter_der.push_back(der_of(i));
  std::vector<ByteView> inters(inter_der.begin(), inter_der.end());
  WebPkiVerifier v(roots, std::move(sigs), c.max_path_len);
  auto name = ServerName::parse(c.host);
  EXPECT_TRUE(name) << c.host;
  auto r = v.verify_server_cert(der_of(c.leaf), inters, *name, at(c.time));
  if (r) return std::nullopt;
  return r.error().kind;
}

TEST(WebPkiVerifier, ChainsOfOwnMaking) {
  using K = CertErrorKind;
  const Case cases[] = {
      {"p256", {"root-p256"}, {"inter-p256"}, "leaf-p256", "localhost", {}},
      {"p384", {"root-p384"}, {"inter-p384"}, "leaf-p384", "localhost", {}},
      {"rsa2048", {"root-rsa2048"}, {"inter-rsa2048"}, "leaf-rsa2048", "localhost", {}},
      {"rsa4096", {"root-rsa4096"}, {"inter-rsa4096"}, "leaf-rsa4096", "localhost", {}},
      {"ed25519", {"root-ed25519"}, {"inter-ed25519"}, "leaf-ed25519", "localhost", {}},
      {"rsa_pss_signature", {"root-rsa2048"}, {"inter-rsa2048"}, "leaf-pss-signed", "localhost", {}},
      {"rsa_pss_keys", {"root-pss"}, {"inter-pss"}, "leaf-pss", "localhost", {}},
      {"ipv4_san", {"root-p256"}, {"inter-p256"}, "leaf-p256", "127.0.0.1", {}},
      {"ipv6_san", {"root-p256"}, {"inter-p256"}, "leaf-p256", "[::1]", {}},
      {"ip_not_in_san", {"root-p256"}, {"inter-p256"}, "leaf-p256", "127.0.0.2", K::name_mismatch},
      {"wildcard_one_label", {"root-p256"}, {"inter-p256"}, "leaf-p256", "WWW.Example.Test", {}},
      {"wildcard_not_two_labels", {"root-p256"}, {"inter-p256"}, "leaf-p256", "a.b.example.test", K::name_mismatch},
      {"wildcard_not_the_base", {"root-p256"}, {"inter-p256"}, "leaf-p256", "example.test", K::name_mismatch},
      {"wrong_host", {"root-p256"}, {"inter-p256"}, "leaf-p256", "other.test", K::name_mismatch},
      {"no_san_no_cn_fallback", {"root-p256"}, {"inter-p256"}, "leaf-no-san", "leaf-no-san", K::name_mismatch},
      {"unknown_root", {"root-rsa2048"}, {"inter-p256"}, "leaf-p256", "localhost", K::untrusted_issuer},
      {"missing_intermediate", {"root-p256"}, {}, "leaf-p256", "localhost", K::untrusted_issuer},
      {"expired", {"root-p256"}, {"inter-p256"}, "leaf-expired", "localhost", K::expired},
      {"not_yet_valid",
       {"root-p256"},
       {"inter-p256"},
       "leaf-p256",
       "localhost",
       K::not_yet_valid,
       "2024-06-01T00:00:00Z"},
      {"intermediate_expired",
       {"root-p256"},
       {"inter-p256"},
       "leaf-expired",
       "localhost",
       K::expired,
       "2046-01-01T00:00:00Z"},
      {"eku_client_only", {"root-p256"}, {"inter-p256"}, "leaf-client-only", "localhost", K::not_permitted},
      {"issuer_not_ca",
       {"root-p256"},
       {"inter-p256", "leaf-p256"},
       "leaf-not-ca-issuer",
       "localhost",
       K::not_permitted},
      {"cross_signed_path", {"root-cross"}, {"inter-p256", "inter-cross"}, "leaf-p256", "localhost", {}},
      {"cross_signed_other_order", {"root-cross"}, {"inter-cross", "inter-p256"}, "leaf-p256", "localhost", {}},
      {"cross_signed_absent", {"root-cross"}, {"inter-p256"}, "leaf-p256", "localhost", K::untrusted_issuer},
      {"name_constraints_inside", {"root-p256"}, {"inter-nc"}, "leaf-nc-inside", "www.example.test", {}},
      {"name_constraints_outside", {"root-p256"}, {"inter-nc"}, "leaf-nc-outside", "www.other.test", K::not_permitted},
      // A wildcard is refused when any name it can match lies in an excluded subtree, whichever
      // host is asked for; one that can match none of them passes.
      {"wildcard_over_an_excluded_name", {"root-p256"}, {"inter-nc-excluded"}, "leaf-nc-wildcard-excluded",
       "bad.example.test", K::not_permitted},
      {"wildcard_over_an_excluded_name_other_host", {"root-p256"}, {"inter-nc-excluded"}, "leaf-nc-wildcard-excluded",
       "www.example.test", K::not_permitted},
      {"wildcard_clear_of_the_exclusions", {"root-p256"}, {"inter-nc-excluded"}, "leaf-nc-wildcard-clear",
       "www.other.test", {}},
      // A SAN with a trailing dot names the same host as without it, for the constraints too.
      {"trailing_dot_over_an_excluded_name", {"root-p256"}, {"inter-nc-excluded"}, "leaf-nc-dot-excluded",
       "bad.example.test", K::not_permitted},
      {"trailing_dot_wildcard_over_an_excluded_name", {"root-p256"}, {"inter-nc-excluded"},
       "leaf-nc-dot-wildcard-excluded", "bad.example.test", K::not_permitted},
      {"trailing_dot_clear_of_the_exclusions", {"root-p256"}, {"inter-nc-excluded"}, "leaf-nc-dot-clear",
       "ok.example.test", {}},
      {"rsa1024_leaf", {"root-rsa2048"}, {"inter-rsa2048"}, "leaf-rsa1024", "localhost", K::weak_key},
      {"depth_within", {"root-p256"}, {"d3", "d2", "d1"}, "leaf-deep", "localhost", {}, "2030-01-01T00:00:00Z", 5},
      {"depth_exceeded",
       {"root-p256"},
       {"d3", "d2", "d1"},
       "leaf-deep",
       "localhost",
       K::untrusted_issuer,
       "2030-01-01T00:00:00Z",
       4},
      {"path_len_zero",
       {"root-p256"},
       {"inter-len0", "inter-below-len0"},
       "leaf-below-len0",
       "localhost",
       K::not_permitted},
      {"sha1_refused", {"root-p256"}, {"inter-p256"}, "leaf-sha1", "localhost", K::unsupported},
      // RSASSA-PSS keys with parameters; each refused leaf's signature is valid under its twin root,
      // the same modulus without the restriction.
      {"rsa_pss_key_parameters_kept", {"root-pss384"}, {}, "leaf-pss384", "localhost", {}},
      {"rsa_pss_key_forbids_the_hash", {"root-pss384"}, {}, "leaf-pss384-sha256", "localhost", K::bad_signature},
      {"rsa_pss_key_twin_without_parameters", {"root-pss384-rsa"}, {}, "leaf-pss384-sha256", "localhost", {}},
      {"rsa_pss_key_salt_too_short", {"root-pss-salt"}, {}, "leaf-pss-salt32", "localhost", K::bad_signature},
      {"rsa_pss_salt_twin_without_parameters", {"root-pss-salt-rsa"}, {}, "leaf-pss-salt32", "localhost", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.want);
  }
}

TEST(WebPkiVerifier, BrokenSignaturesAndMissingBackends) {
  Case ok{"p256", {"root-p256"}, {"inter-p256"}, "leaf-p256", "localhost", {}};
  // Without a backend the answer says so instead of accepting or claiming a bad signature.
  EXPECT_EQ(run(ok, no_signature_backend()), CertErrorKind::unsupported);

  // One flipped bit in the leaf's signature, under each of the library's algorithms.
  for (const char* key : {"p256", "p384", "ed25519", "rsa2048", "rsa4096", "pss"}) {
    SCOPED_TRACE(key);
    const std::string k = key;
    auto roots = std::make_shared<RootStore>();
    ASSERT_TRUE(roots->add_der(der_of("root-" + k)));
    WebPkiVerifier v(roots, default_provider()->verifier);
    Bytes inter = der_of("inter-" + k), leaf = der_of("leaf-" + k);
    std::vector<ByteView> inters = {inter};
    const auto name = *ServerName::parse("localhost");
    const auto now = at("2030-01-01T00:00:00Z");
    EXPECT_TRUE(v.verify_server_cert(leaf, inters, name, now));
    leaf[leaf.size() - 5] ^= 0x01;  // inside the signature value
    auto r = v.verify_server_cert(leaf, inters, name, now);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CertErrorKind::bad_signature);
    Bytes truncated(leaf.begin(), leaf.begin() + 100);
    r = v.verify_server_cert(truncated, inters, name, now);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CertErrorKind::malformed);
  }
}

// Counts the signatures it is asked to check. Past `stop_after` it answers "invalid" without
// checking, so a search without a budget still ends (with a count that shows it).
class CountingVerifier final : public SignatureVerifier {
 public:
  explicit CountingVerifier(size_t stop_after) : m_stop_after(stop_after) {}
  VerifyOutcome verify(SignatureAlgorithm algorithm, const PublicKeyInfo& key, std::span<const uint8_t> message,
                       std::span<const uint8_t> signature) const override {
    if (++m_calls > m_stop_after) return VerifyOutcome::invalid;
    return default_provider()->verifier->verify(algorithm, key, message, signature);
  }
  size_t calls() const { return m_calls; }

 private:
  size_t m_stop_after;
  mutable size_t m_calls = 0;
};

// Presented certificates that all sign each other (one name, one key) let a search try every order
// of them; decoys bearing the real intermediate's name under other keys cost a check each unless
// the key identifiers put the right one first. The work is counted in signature checks.
TEST(WebPkiVerifier, PathBuildingWorkIsBounded) {
  std::vector<std::string> loops, decoys;
  for (int i = 1; i <= 12; ++i) {
    loops.push_back(fmt::format("loop-{}", i));
    decoys.push_back(fmt::format("decoy-{}", i));
  }
  std::vector<std::string> decoys_then_real = decoys;
  decoys_then_real.push_back("inter-p256");
  std::vector<std::string> loops_and_real = loops;
  loops_and_real.insert(loops_and_real.begin() + 6, "inter-p256");
  struct Row {
    Case c;
    size_t max_checks;
  };
  using K = CertErrorKind;
  const Row rows[] = {
      {{"signing_each_other", {"root-p256"}, loops, "leaf-loop", "localhost", K::untrusted_issuer},
       path_budget::signature_checks},
      {{"signing_each_other_without_depth_limit",
        {"root-p256"},
        loops,
        "leaf-loop",
        "localhost",
        K::untrusted_issuer,
        "2030-01-01T00:00:00Z",
        40},
       path_budget::signature_checks},
      // Leaf to intermediate, intermediate to root: the key identifiers skip every decoy.
      {{"decoys_before_the_real_issuer", {"root-p256"}, decoys_then_real, "leaf-p256", "localhost", {}}, 2},
      {{"a_loop_beside_a_real_chain", {"root-p256"}, loops_and_real, "leaf-p256", "localhost", {}}, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.c.name);
    auto counter = std::make_shared<CountingVerifier>(4 * path_budget::signature_checks);
    EXPECT_EQ(run(r.c, counter), r.c.want);
    EXPECT_LE(counter->calls(), r.max_checks);
  }
}

// The handshake's signature under a restricted RSASSA-PSS key: the scheme must use the key's hash.
// A certificate's own TBS and signature stand in for the handshake's signed content.
TEST(WebPkiVerifier, HandshakeSignatureKeepsThePssKeyParameters) {
  struct Row {
    const char* key_cert;
    const char* signed_cert;
    SignatureScheme scheme;
    bool valid;
  };
  const Row rows[] = {
      {"root-pss384", "leaf-pss384", SignatureScheme::rsa_pss_pss_sha384, true},
      {"root-pss384", "leaf-pss384-sha256", SignatureScheme::rsa_pss_pss_sha256, false},
      {"root-pss384-rsa", "leaf-pss384-sha256", SignatureScheme::rsa_pss_rsae_sha256, true},
      {"root-pss-salt", "leaf-pss-salt32", SignatureScheme::rsa_pss_pss_sha256, false},
  };
  WebPkiVerifier v(std::make_shared<RootStore>(), default_provider()->verifier);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.key_cert) + " " + r.signed_cert);
    auto key = Certificate::parse(der_of(r.key_cert));
    auto signed_cert = Certificate::parse(der_of(r.signed_cert));
    ASSERT_TRUE(key && signed_cert);
    auto got = v.verify_signature(*key, r.scheme, signed_cert->tbs(), signed_cert->signature(), ProtocolVersion::tls13);
    EXPECT_EQ(got.has_value(), r.valid);
    if (!got) {
      EXPECT_EQ(got.error().kind, CertErrorKind::bad_signature);
    }
  }
}

TEST(X509, NameMatchingRules) {
  struct M {
    const char* presented;
    const char* reference;
    bool want;
  };
  const M cases[] = {
      {"example.com", "EXAMPLE.com.", true},
      {"*.example.com", "a.example.com", true},
      {"*.example.com", "a.b.example.com", false},
      {"*.example.com", "example.com", false},
      {"*.com", "example.com", false},
      {"a*.example.com", "ab.example.com", false},
      {"*b.example.com", "ab.example.com", false},
      {"a.*.example.com", "a.b.example.com", false},
      {"*", "example", false},
  };
  for (const M& m : cases)
    EXPECT_EQ(dns_name_matches(m.presented, m.reference), m.want) << m.presented << " " << m.reference;
}

TEST(X509, ServerNames) {
  EXPECT_EQ(ServerName::parse("127.0.0.1")->ip(), (Bytes{127, 0, 0, 1}));
  EXPECT_EQ(ServerName::parse("[::1]")->ip().size(), 16u);
  EXPECT_EQ(ServerName::parse("2001:db8::7")->ip()[15], 7);
  EXPECT_EQ(ServerName::parse("Example.COM.")->dns(), "example.com");
  for (const char* bad : {"", "exa mple.com", "-a.com", "a..b", "01.2.3.4.5:", "[example.com]", "1:2:3:4:5:6:7:8:9"})
    EXPECT_FALSE(ServerName::parse(bad)) << bad;
}

TEST(X509, PemReaderSkipsOtherBlocksAndRefusesBrokenOnes) {
  const std::string two =
      "junk\n-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"
      "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n"
      "-----BEGIN CERTIFICATE-----\r\nBAUG\r\n-----END CERTIFICATE-----\n";
  auto certs = read_pem_certificates(two);
  ASSERT_TRUE(certs);
  EXPECT_EQ(*certs, (std::vector<Bytes>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_FALSE(read_pem_certificates("-----BEGIN CERTIFICATE-----\nAQID\n"));
  EXPECT_FALSE(read_pem_certificates("-----BEGIN CERTIFICATE-----\nA!ID\n-----END CERTIFICATE-----"));
}

// A bundle keeps every block that decodes; each broken one is reported by its line.
// Many begin lines without an end line before a good block: each is reported, the good block is
// read, and the reader's work grows with the text's length (the unbounded search for an end
// line it once made per block took minutes here).
TEST(X509, PemReaderCopesWithManyUnterminatedBlocks) {
  const Bytes der = der_of("leaf-p256");
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += "-----BEGIN CERTIFICATE-----\n";
  text += "-----BEGIN CERTIFICATE-----\n" + base::base64_encode(der) + "\n-----END CERTIFICATE-----\n";
  std::vector<std::string> broken;
  auto certs = read_pem_certificates(text, broken);
  ASSERT_EQ(certs.size(), 1u);
  EXPECT_EQ(certs[0], der);
  ASSERT_EQ(broken.size(), 200'000u);
  EXPECT_EQ(broken.back(), "unterminated CERTIFICATE block at line 200000");
}

TEST(X509, PemBundleSkipsABrokenBlockAmongGoodOnes) {
  const std::string good1 = "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n";
  const std::string good2 = "-----BEGIN CERTIFICATE-----\nBAUG\n-----END CERTIFICATE-----\n";
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> broken;
  };
  const Row rows[] = {
      {"not base64 in the middle",
       good1 + "-----BEGIN CERTIFICATE-----\nA!ID\n-----END CERTIFICATE-----\n" + good2,
       {"CERTIFICATE block at line 4 is not base64: invalid character"}},
      {"unterminated in the middle", good1 + "-----BEGIN CERTIFICATE-----\nAQID\n" + good2,
       {"unterminated CERTIFICATE block at line 4"}},
      {"unterminated at the end", good1 + good2 + "-----BEGIN CERTIFICATE-----\nAQID\n",
       {"unterminated CERTIFICATE block at line 7"}},
      {"none broken", good1 + good2, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> broken;
    EXPECT_EQ(read_pem_certificates(r.text, broken), (std::vector<Bytes>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(broken, r.broken);
    EXPECT_EQ(read_pem_certificates(r.text).has_value(), r.broken.empty());
  }
}

TEST(X509, ParsedFieldsOfAChain) {
  auto c = Certificate::parse(der_of("inter-nc"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->version(), 3);
  EXPECT_TRUE(c->is_ca());
  EXPECT_EQ(c->subject().common_name(), "inter-nc");
  EXPECT_EQ(c->issuer().organization(), "OVX Test");
  ASSERT_EQ(c->permitted_subtrees().size(), 1u);
  EXPECT_EQ(c->public_key().type, PublicKeyType::ec_p256);
  EXPECT_EQ(c->not_before(), at("2025-01-01T00:00:00Z"));
  auto rsa = Certificate::parse(der_of("leaf-rsa2048"));
  ASSERT_TRUE(rsa);
  EXPECT_EQ(rsa->public_key().type, PublicKeyType::rsa);
  EXPECT_EQ(rsa->san_ip_addresses().size(), 2u);
}

TEST(NativeRoots, EnvironmentSelectsTheSources) {
  const std::string dir = std::string(OVX_TEST_SOURCE_DIR) + "/tests/data/chains";
  base::FixedEnvironment env{{"SSL_CERT_FILE", dir + "/root-p256.pem"}};
  NativeCerts a = load_native_certs(env);
  EXPECT_EQ(a.certs.size(), 1u);
  EXPECT_TRUE(a.errors.empty());
  base::FixedEnvironment missing{{"SSL_CERT_FILE", dir + "/absent.pem"}, {"SSL_CERT_DIR", dir + ":/nonexistent-dir"}};
  NativeCerts b = load_native_certs(missing);
  EXPECT_EQ(b.errors, (std::vector<std::string>{dir + "/absent.pem: cannot be read: No such file or directory",
                                                "/nonexistent-dir: No such file or directory"}));
  EXPECT_GT(b.certs.size(), 30u);  // every .pem of the directory; .key files hold no certificate
  base::FixedEnvironment a_directory{{"SSL_CERT_FILE", dir}};
  EXPECT_EQ(load_native_certs(a_directory).errors, (std::vector<std::string>{dir + ": cannot be read: Is a directory"}));
  RootStore store;
  std::vector<Bytes> mixed = {der_of("root-p256"), Bytes{0x30, 0x03, 1, 2, 3}};
  auto counts = store.add_parsable(mixed);
  EXPECT_EQ(counts.added, 1u);
  EXPECT_EQ(counts.skipped, 1u);
}

// One broken block of a bundle costs only its own certificate: the two roots around it are kept.
TEST(NativeRoots, ABrokenBlockOfABundleIsSkipped) {
  const std::string dir = std::string(OVX_TEST_SOURCE_DIR) + "/tests/data/chains";
  const std::string p256 = ovx::testing::read_text_file(dir + "/root-p256.pem");
  const std::string p384 = ovx::testing::read_text_file(dir + "/root-p384.pem");
  const std::string bundle = ::testing::TempDir() + "ovx-tls-bundle.pem";
  {
    std::ofstream out(bundle);
    out << p256 << "-----BEGIN CERTIFICATE-----\nA!ID!!!!\n-----END CERTIFICATE-----\n" << p384;
  }
  const size_t broken_line = static_cast<size_t>(std::count(p256.begin(), p256.end(), '\n')) + 1;
  NativeCerts got = load_native_certs(base::FixedEnvironment{{"SSL_CERT_FILE", bundle}});
  EXPECT_EQ(got.certs, (std::vector<Bytes>{der_of("root-p256"), der_of("root-p384")}));
  EXPECT_EQ(got.errors, (std::vector<std::string>{fmt::format(
                            "{}: CERTIFICATE block at line {} is not base64: invalid character", bundle, broken_line)}));
  std::remove(bundle.c_str());
}

}  // namespace
}  // namespace ovx::tls
