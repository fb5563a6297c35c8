// The default provider's key exchanges: the wire forms TLS allows and nothing else.
#include "platform/tls/provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "crypto/interface/kem.hpp"
#include "platform/tls/tests/hybrid_server.hpp"

namespace ovx::tls {
namespace {

std::unique_ptr<KeyShare> share(NamedGroup g) {
  const KeyExchange* kx = default_provider()->find(g);
  EXPECT_NE(kx, nullptr);
  auto s = kx->generate();
  EXPECT_TRUE(s);
  return std::move(*s);
}

TEST(DefaultProvider, KeySharesAgreeAndRefuseWhatTlsForbids) {
  struct Group {
    NamedGroup group;
    size_t share_len, secret_len;
  };
  for (Group g : {Group{NamedGroup::x25519, 32, 32}, Group{NamedGroup::secp256r1, 65, 32},
                  Group{NamedGroup::secp384r1, 97, 48}}) {
    SCOPED_TRACE(int(g.group));
    auto a = share(g.group), b = share(g.group);
    ASSERT_EQ(a->public_key().size(), g.share_len);
    auto ab = a->agree(b->public_key()), ba = b->agree(a->public_key());
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(ab->size(), g.secret_len);
    EXPECT_TRUE(std::equal(ab->span().begin(), ab->span().end(), ba->span().begin(), ba->span().end()));

    std::vector<uint8_t> peer(b->public_key().begin(), b->public_key().end());
    std::vector<std::vector<uint8_t>> refused = {{}, std::vector<uint8_t>(peer.begin(), peer.end() - 1)};
    peer.push_back(0);
    refused.push_back(peer);  // one byte too long
    peer.pop_back();
    if (g.group == NamedGroup::x25519) {
      refused.push_back(std::vector<uint8_t>(32, 0));  // small order: the secret would be zero
    } else {
      std::vector<uint8_t> compressed(peer.begin(), peer.begin() + 1 + (peer.size() - 1) / 2);
      compressed[0] = 0x02 | (peer.back() & 1);
      compressed.resize(peer.size(), 0);  // padded to the right length, still not uncompressed
      refused.push_back(compressed);
      std::vector<uint8_t> off_curve = peer;
      off_curve.back() ^= 1;
      refused.push_back(off_curve);
    }
    for (const auto& bad : refused) {
      auto r = a->agree(bad);
      ASSERT_FALSE(r) << bad.size();
      EXPECT_EQ(r.error().alert, AlertDescription::illegal_parameter);
    }
  }
  // P-521 is not one of the client's groups.
  EXPECT_EQ(default_provider()->find(NamedGroup::secp521r1), nullptr);
}

// The hybrid is asymmetric: the server side is the crypto library's encapsulation plus X25519.
TEST(DefaultProvider, HybridShareAgreesWithTheServerSideAndRefusesBadLengths) {
  auto client = share(NamedGroup::x25519mlkem768);
  ASSERT_EQ(client->public_key().size(), 1184u + 32u);
  auto server = testing::hybrid_server_respond(client->public_key());
  ASSERT_TRUE(server);
  ASSERT_EQ(server->key_share.size(), 1088u + 32u);
  auto secret = client->agree(server->key_share);
  ASSERT_TRUE(secret) << secret.error().text();
  // The ML-KEM secret first, then the X25519 one.
  ASSERT_EQ(secret->size(), 64u);
  EXPECT_TRUE(std::ranges::equal(secret->span().first(32), server->kem_secret.span()));
  EXPECT_TRUE(std::ranges::equal(secret->span().last(32), server->x25519_secret.span()));
  // The interface layer's own server half agrees too.
  auto other = share(NamedGroup::x25519mlkem768);
  auto library = lc::x25519_mlkem768_server_respond(other->public_key());
  ASSERT_TRUE(library);
  auto other_secret = other->agree(library->key_share);
  ASSERT_TRUE(other_secret);
  EXPECT_TRUE(std::ranges::equal(other_secret->span(), library->shared_secret.span()));

  const std::vector<uint8_t> good(server->key_share.begin(), server->key_share.end());
  std::vector<std::vector<uint8_t>> refused = {
      {}, std::vector<uint8_t>(good.begin(), good.end() - 1), std::vector<uint8_t>(client->public_key().begin(),
                                                                                   client->public_key().end())};
  refused.push_back(good);
  refused.back().push_back(0);  // one byte too long
  refused.push_back(good);
  std::fill(refused.back().end() - 32, refused.back().end(), 0);  // small-order X25519 half
  for (const auto& bad : refused) {
    auto fresh = share(NamedGroup::x25519mlkem768);
    auto r = fresh->agree(bad);
    ASSERT_FALSE(r) << bad.size();
    EXPECT_EQ(r.error().alert, AlertDescription::illegal_parameter);
  }
}

}  // namespace
}  // namespace ovx::tls
