/*
 * Checks CRYPTO_tls1_prf against a second P_hash built on nettle's HMAC, so the expected bytes
 * come from separate code. p_hash holds the expansion and receives the hash through three function
 * pointers, which thin wrappers bind to SHA-256, SHA-1 and MD5. Both sides get the same label and
 * seeds, and the MD5/SHA-1 test XORs the two expansions itself.
 */
#include "ovxlc/tls1_prf.h"

#include <gtest/gtest.h>
#include <nettle/hmac.h>

#include <string>
#include <vector>

#include "ovxlc/digest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// P_hash of RFC 5246 section 5 the plain way, over nettle's HMAC: A(i) = HMAC(secret, A(i-1)),
// output = HMAC(secret, A(1) || seed) || HMAC(secret, A(2) || seed) || ...
template <typename Ctx, size_t N>
Bytes p_hash(void (*set_key)(Ctx*, size_t, const uint8_t*), void (*update)(Ctx*, size_t, const uint8_t*),
             void (*digest)(Ctx*, size_t, uint8_t*), const Bytes& secret, const Bytes& seed, size_t len) {
  auto mac = [&](const Bytes& data) {
    Ctx ctx;
    set_key(&ctx, secret.size(), secret.data());
    update(&ctx, data.size(), data.data());
    Bytes out(N);
    digest(&ctx, N, out.data());
    return out;
  };
  Bytes out, a = mac(seed);
  // Whole blocks are appended until len is covered, and the resize drops the excess: with N = 32
  // and len = 33 the loop runs twice, makes 64 bytes and keeps 33.
  while (out.size() < len) {
    Bytes in = a;
    in.insert(in.end(), seed.begin(), seed.end());
    Bytes block = mac(in);
    out.insert(out.end(), block.begin(), block.end());
    a = mac(a);
  }
  out.resize(len);
  return out;
}

Bytes p_sha256(const Bytes& s, const Bytes& seed, size_t len) {
  return p_hash<hmac_sha256_ctx, 32>(hmac_sha256_set_key, hmac_sha256_update, hmac_sha256_digest, s, seed, len);
}
Bytes p_sha1(const Bytes& s, const Bytes& seed, size_t len) {
  return p_hash<hmac_sha1_ctx, 20>(hmac_sha1_set_key, hmac_sha1_update, hmac_sha1_digest, s, seed, len);
}
Bytes p_md5(const Bytes& s, const Bytes& seed, size_t len) {
  return p_hash<hmac_md5_ctx, 16>(hmac_md5_set_key, hmac_md5_update, hmac_md5_digest, s, seed, len);
}

const std::string label = "key expansion";
const Bytes seed1 = {1, 2, 3, 4, 5, 6, 7}, seed2 = {9, 8, 7};

Bytes joined_seed() {
  Bytes seed(label.begin(), label.end());
  seed.insert(seed.end(), seed1.begin(), seed1.end());
  seed.insert(seed.end(), seed2.begin(), seed2.end());
  return seed;
}

TEST(TlsPrf, Sha256MatchesPHashForLengthsAroundTheBlock) {
  Bytes secret(48, 0x42);
  // Below, equal to and one past a 32-byte block, then 100, which takes three full blocks and 4
  // bytes of a fourth.
  for (size_t len : {size_t(1), size_t(32), size_t(33), size_t(100)}) {
    SCOPED_TRACE(len);
    // The PRF XORs its blocks into out, so this fill would show in the result if the buffer were
    // not zeroed first.
    Bytes out(len, 0xee);
    ASSERT_TRUE(CRYPTO_tls1_prf(EVP_sha256(), out.data(), len, secret.data(), secret.size(), label.data(),
                                label.size(), seed1.data(), seed1.size(), seed2.data(), seed2.size()));
    EXPECT_EQ(out, p_sha256(secret, joined_seed(), len));
  }
}

TEST(TlsPrf, Md5Sha1SplitsTheSecretWithTheMiddleByteInBothHalves) {
  const Bytes secret = {0x10, 0x20, 0x30, 0x40, 0x50};
  Bytes out(57);
  ASSERT_TRUE(CRYPTO_tls1_prf(EVP_md5_sha1(), out.data(), out.size(), secret.data(), secret.size(),
                              label.data(), label.size(), seed1.data(), seed1.size(), seed2.data(),
                              seed2.size()));
  // For 5 bytes each half is 5 - 5/2 = 3 long, so MD5 is keyed with 10 20 30 and SHA-1 with 30 40
  // 50.
  Bytes md5 = p_md5(Bytes(secret.begin(), secret.begin() + 3), joined_seed(), out.size());
  Bytes sha1 = p_sha1(Bytes(secret.begin() + 2, secret.end()), joined_seed(), out.size());
  for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], md5[i] ^ sha1[i]) << i;
}

TEST(TlsPrf, EmptyOutputTouchesNothing) {
  uint8_t byte = 0x77;
  EXPECT_TRUE(CRYPTO_tls1_prf(EVP_sha256(), &byte, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  EXPECT_EQ(byte, 0x77);
}

}  // namespace
