// The KEM calls and the hybrid X25519MLKEM768 group: our client and our server agree; each side's
// secret equals one rebuilt from the other side's halves, with the X25519 half computed by libsodium,
// which fixes the order of shares and secrets; malformed shares are refused.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "crypto/interface/kem.hpp"
#include "crypto/tests/support/hex.h"
#include "ovxlc/err.h"

namespace ovx::lc {
namespace {

Bytes bytes_of(std::span<const uint8_t> span) { return Bytes(span.begin(), span.end()); }

// A failed result becomes an empty vector, so comparing it with a real secret fails the test
// cleanly instead of reading a missing value.
Bytes secret_of(const std::expected<WipedBytes, Unspecified> &secret) {
  return secret ? bytes_of(secret->span()) : Bytes{};
}

// Joins the parts in the order given. The bytes are copied, so temporaries such as Bytes{0} need
// to live only until the call ends.
Bytes concat(std::initializer_list<std::span<const uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An X25519 key pair held entirely by libsodium, used as the independent other side of an
// exchange.
struct SodiumX25519 {
  uint8_t sk[32], pk[32];
  SodiumX25519() {
    randombytes_buf(sk, sizeof(sk));
    if (crypto_scalarmult_base(pk, sk) != 0) fatal_error("sodium base mult");
  }
  Bytes agree(std::span<const uint8_t> peer) const {
    uint8_t out[32];
    // The size is checked first because libsodium reads 32 bytes from the pointer. Its call also
    // fails when the shared result is all zero, and either case gives an empty secret.
    if (peer.size() != 32 || crypto_scalarmult(out, sk, peer.data()) != 0) return {};
    return Bytes(out, out + 32);
  }
};

X25519MLKEM768PrivateKey client() {
  auto key = X25519MLKEM768PrivateKey::generate();
  // The helper returns a value, where gtest's ASSERT macros cannot be used, so a failed generation
  // ends the process.
  if (!key) fatal_error("test hybrid key generation");
  return std::move(*key);
}

TEST(Kem, EncapsulateDecapsulateAndLengthChecks) {
  auto key = KemPrivateKey::generate(ml_kem_768);
  ASSERT_TRUE(key);
  auto ek = key->encapsulation_key();
  ASSERT_TRUE(ek);
  EXPECT_EQ(ek->size(), 1184u);
  auto enc = kem_encapsulate(ml_kem_768, *ek);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->ciphertext.size(), 1088u);
  EXPECT_EQ(secret_of(key->decapsulate(enc->ciphertext)), bytes_of(enc->shared_secret.span()));
  // A modified ciphertext gives the pseudo-random secret, not a failure.
  Bytes modified = enc->ciphertext;
  modified[5] ^= 1;
  const Bytes rejected = secret_of(key->decapsulate(modified));
  // The size shows that decapsulation succeeded, since a failure would have come back empty and
  // would also differ from the real secret.
  EXPECT_EQ(rejected.size(), 32u);
  EXPECT_NE(rejected, bytes_of(enc->shared_secret.span()));

  // Lengths one below and one above the exact size are tried for both the key (1183 and 1185) and
  // the ciphertext (1087 and 1089).
  EXPECT_FALSE(kem_encapsulate(ml_kem_768, std::span(*ek).first(1183)));
  EXPECT_FALSE(kem_encapsulate(ml_kem_768, concat({*ek, Bytes{0}})));
  EXPECT_FALSE(key->decapsulate(std::span(enc->ciphertext).first(1087)));
  EXPECT_FALSE(key->decapsulate(concat({enc->ciphertext, Bytes{0}})));
  ERR_clear_error();
}

TEST(X25519MLKEM768, OurClientAndServerAgree) {
  X25519MLKEM768PrivateKey c = client();
  auto share = c.key_share();
  ASSERT_TRUE(share);
  // 1184 bytes of encapsulation key and 32 of X25519 public key.
  EXPECT_EQ(share->size(), 1216u);
  auto server = x25519_mlkem768_server_respond(*share);
  ASSERT_TRUE(server);
  // 1088 bytes of ciphertext and 32 of X25519 public key; the joined secret is 32 + 32 = 64 bytes.
  EXPECT_EQ(server->key_share.size(), 1120u);
  EXPECT_EQ(server->shared_secret.size(), 64u);
  EXPECT_EQ(secret_of(c.agree(server->key_share)), bytes_of(server->shared_secret.span()));
  // Two sessions share nothing.
  auto again = x25519_mlkem768_server_respond(*share);
  ASSERT_TRUE(again);
  EXPECT_NE(bytes_of(again->shared_secret.span()), bytes_of(server->shared_secret.span()));
}

// The server's secret rebuilt by a client made of a bare ML-KEM key and a libsodium X25519 key.
TEST(X25519MLKEM768, ServerSecretIsKemSecretThenSodiumX25519Secret) {
  auto kem = KemPrivateKey::generate(ml_kem_768);
  ASSERT_TRUE(kem);
  const SodiumX25519 x;
  auto ek = kem->encapsulation_key();
  ASSERT_TRUE(ek);
  // The ML-KEM key comes first in the client share. With the halves swapped, the server would
  // split the 1216 bytes in the wrong places.
  auto server = x25519_mlkem768_server_respond(concat({*ek, x.pk}));
  ASSERT_TRUE(server);
  const std::span<const uint8_t> share = server->key_share;
  // Bytes 0 to 1087 go to the ML-KEM key and the last 32 to libsodium. The KEM secret leads, so
  // swapping the halves on the server side would show up here.
  const Bytes want = concat({secret_of(kem->decapsulate(share.first(1088))), x.agree(share.subspan(1088))});
  // A failed half would be empty and make this shorter, so 64 proves that both halves were
  // computed.
  EXPECT_EQ(want.size(), 64u);
  EXPECT_EQ(bytes_of(server->shared_secret.span()), want);
}

// The client's secret against a server made of our encapsulation and a libsodium X25519 key.
TEST(X25519MLKEM768, ClientSecretIsKemSecretThenSodiumX25519Secret) {
  X25519MLKEM768PrivateKey c = client();
  auto share = c.key_share();
  ASSERT_TRUE(share);
  const std::span<const uint8_t> client_share = *share;
  // The first 1184 bytes of the hybrid share must work unchanged as a plain ML-KEM-768
  // encapsulation key.
  auto enc = kem_encapsulate(ml_kem_768, client_share.first(1184));
  ASSERT_TRUE(enc);
  const SodiumX25519 x;
  const Bytes x_secret = x.agree(client_share.subspan(1184));
  // Stops here if libsodium refused the client's X25519 half, which would otherwise appear as a
  // wrong secret below.
  ASSERT_EQ(x_secret.size(), 32u);
  EXPECT_EQ(secret_of(c.agree(concat({enc->ciphertext, x.pk}))), concat({enc->shared_secret.span(), x_secret}));
}

TEST(X25519MLKEM768, MalformedSharesAreRefused) {
  X25519MLKEM768PrivateKey c = client();
  auto share = c.key_share();
  ASSERT_TRUE(share);
  auto server = x25519_mlkem768_server_respond(*share);
  ASSERT_TRUE(server);
  const Bytes &good_server = server->key_share, &good_client = *share;
  const Bytes zero_x(32, 0);
  // X25519 scalars are multiples of 8, so a point of order 8 gives an all-zero secret whatever the
  // private key is, just as the zero point does.
  const Bytes order8 = ovx_lc_test::unhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  // Replaces only the last 32 bytes. The ML-KEM part stays valid, so a refusal must come from the
  // X25519 half.
  auto with_x = [](const Bytes &share, const Bytes &x) {
    return concat({std::span(share).first(share.size() - 32), x});
  };
  // The first coefficient of the encapsulation key set to 4095, not below the modulus.
  Bytes unreduced = good_client;
  // Coefficients are packed in 12 bits: byte 0 holds the low eight and the low nibble of byte 1
  // the high four, giving 0xfff = 4095 against the modulus 3329. The OR keeps the upper nibble,
  // which belongs to the next coefficient.
  unreduced[0] = 0xff;
  unreduced[1] |= 0x0f;

  struct Case {
    const char *name;
    Bytes share;
  } server_shares[] = {
      {"empty", {}},
      {"one byte short", Bytes(good_server.begin(), good_server.end() - 1)},
      {"one byte long", concat({good_server, Bytes{0}})},
      {"ciphertext alone", Bytes(good_server.begin(), good_server.begin() + 1088)},
      {"X25519 zero", with_x(good_server, zero_x)},
      {"X25519 order 8", with_x(good_server, order8)},
  }, client_shares[] = {
      {"empty", {}},
      {"one byte short", Bytes(good_client.begin(), good_client.end() - 1)},
      {"one byte long", concat({good_client, Bytes{0}})},
      {"encapsulation key alone", Bytes(good_client.begin(), good_client.begin() + 1184)},
      {"X25519 zero", with_x(good_client, zero_x)},
      {"X25519 order 8", with_x(good_client, order8)},
      {"coefficient not below the modulus", unreduced},
  };
  // Server shares are fed to the client's agree, and client shares below to the server's respond.
  // Every entry must fail by return value, without ending the process.
  for (const Case &s : server_shares) {
    SCOPED_TRACE(std::string("server share: ") + s.name);
    EXPECT_FALSE(c.agree(s.share));
  }
  for (const Case &s : client_shares) {
    SCOPED_TRACE(std::string("client share: ") + s.name);
    EXPECT_FALSE(x25519_mlkem768_server_respond(s.share));
  }
  ERR_clear_error();
}

}  // namespace
}  // namespace ovx::lc
