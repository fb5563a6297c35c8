// libsodium as an independent oracle (never linked into ovx_lc): X25519 public values and shared
// secrets, Ed25519 keys, signatures (deterministic, so byte-equal) and verdicts on random keys and
// messages, pure and pre-hashed, on every dispatch path.
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <vector>

#include "crypto/core/curve25519/internal.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "ovxlc/curve25519.h"
#include "ovxlc/sha.h"

namespace {

using namespace OVX_LC_NAMESPACE;

class SodiumPaths : public ovx_lc_test::PathTest {
 protected:
  // A fatal failure here keeps the test body from running. The base SetUp runs first.
  void SetUp() override {
    ovx_lc_test::PathTest::SetUp();
    // sodium_init returns 0 the first time and 1 once the library is ready, which happens as later
    // tests in the process call it again; only -1 is a failure.
    ASSERT_GE(sodium_init(), 0);
  }
};
INSTANTIATE_TEST_SUITE_P(P, SodiumPaths, testing::ValuesIn(ovx_lc_test::dispatch_paths({&kCurve25519Mulx})),
                         ovx_lc_test::path_name);

// Keeps the low byte of each 64-bit draw. With n = 0 it draws nothing and never touches p, so an
// empty vector's data() may be null.
void fill(std::mt19937_64 &rng, uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; i++) p[i] = (uint8_t)rng();
}

TEST_P(SodiumPaths, X25519AgreesOnRandomKeys) {
  // A fixed seed repeats the same keys on every run and path, so the round number printed on a
  // mismatch is enough to reproduce it.
  std::mt19937_64 rng(7748);
  for (int i = 0; i < 200; i++) {
    uint8_t a[32], b[32], pub_ours[32], pub_sodium[32], s_ours[32], s_sodium[32];
    // The keys are left unclamped: libsodium clamps the scalar itself, so agreement also covers
    // our handling of the low and top bits.
    fill(rng, a, 32);
    fill(rng, b, 32);
    X25519_public_from_private(pub_ours, a);
    ASSERT_EQ(0, crypto_scalarmult_curve25519_base(pub_sodium, a));
    ASSERT_EQ(0, std::memcmp(pub_ours, pub_sodium, 32)) << i;
    // Peer values as random strings too: non-canonical ones and twist points included.
    if (i % 2) fill(rng, pub_ours, 32);
    ASSERT_EQ(1, X25519(s_ours, b, pub_ours));
    // Both sides must get the same peer buffer, which on odd rounds no longer holds the public
    // value of a. Success is 0 here but 1 from X25519.
    ASSERT_EQ(0, crypto_scalarmult_curve25519(s_sodium, b, pub_ours));
    ASSERT_EQ(0, std::memcmp(s_ours, s_sodium, 32)) << i;
  }
}

TEST_P(SodiumPaths, Ed25519AgreesOnRandomKeysAndMessages) {
  std::mt19937_64 rng(8032);
  for (int i = 0; i < 100; i++) {
    uint8_t seed[32], pub[32], priv[64], spub[32], spriv[64], sig[64], ssig[64];
    fill(rng, seed, 32);
    // Lengths run from 0 to 299, so the empty message can occur.
    std::vector<uint8_t> msg(rng() % 300);
    fill(rng, msg.data(), msg.size());
    ED25519_keypair_from_seed(pub, priv, seed);
    ASSERT_EQ(0, crypto_sign_ed25519_seed_keypair(spub, spriv, seed));
    ASSERT_EQ(0, std::memcmp(pub, spub, 32)) << i;
    // All 64 bytes count: the seed, then the public key.
    ASSERT_EQ(0, std::memcmp(priv, spriv, 64)) << i;
    ASSERT_EQ(1, ED25519_sign(sig, msg.data(), msg.size(), priv));
    ASSERT_EQ(0, crypto_sign_ed25519_detached(ssig, nullptr, msg.data(), msg.size(), spriv));
    ASSERT_EQ(0, std::memcmp(sig, ssig, 64)) << i;
    // Must precede the flip below, which changes sig or msg in place.
    EXPECT_EQ(1, ED25519_verify(msg.data(), msg.size(), sig, pub));
    // A flipped bit anywhere in the signature or message: both refuse.
    const size_t bit = rng() % (8 * (64 + msg.size()));
    // Bits 0..511 fall in the signature, the rest in the message: bit 515 is message byte 0, mask
    // 8. An empty message limits bit to 511, so msg.data() is not indexed.
    uint8_t *target = bit < 512 ? sig + bit / 8 : msg.data() + (bit - 512) / 8;
    *target ^= (uint8_t)(1u << (bit % 8));
    EXPECT_EQ(0, ED25519_verify(msg.data(), msg.size(), sig, pub)) << i;
    EXPECT_NE(0, crypto_sign_ed25519_verify_detached(sig, msg.data(), msg.size(), pub)) << i;
  }
}

// libsodium's Ed25519ph has an empty context.
TEST_P(SodiumPaths, Ed25519phAgrees) {
  std::mt19937_64 rng(2);
  for (int i = 0; i < 20; i++) {
    uint8_t seed[32], pub[32], priv[64], sig[64], ssig[64], digest[64];
    fill(rng, seed, 32);
    std::vector<uint8_t> msg(rng() % 200);
    fill(rng, msg.data(), msg.size());
    ED25519_keypair_from_seed(pub, priv, seed);
    // Our side signs a finished digest while libsodium hashes the message itself, so equal
    // signatures also need equal SHA-512 results.
    SHA512(msg.data(), msg.size(), digest);
    ASSERT_EQ(1, ED25519ph_sign_digest(sig, digest, priv, nullptr, 0));
    crypto_sign_ed25519ph_state st;
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, msg.data(), msg.size());
    ASSERT_EQ(0, crypto_sign_ed25519ph_final_create(&st, ssig, nullptr, priv));
    ASSERT_EQ(0, std::memcmp(sig, ssig, 64)) << i;
    EXPECT_EQ(1, ED25519ph_verify_digest(digest, sig, pub, nullptr, 0));
  }
}

}  // namespace
