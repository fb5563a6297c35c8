/*
 * Exercises the public AEAD calls and, where a rule sits below them, the method record behind a
 * context. A random-seeded sweep compares sealed bytes with nettle's, and the other tests use
 * fixed inputs to pin down refusals: the reason code, the zeroed length, and whether the output is
 * zero-filled or left alone. Most tests go through a small owning wrapper that fills output
 * buffers with 0xaa before each call, so a zero found afterwards was written by the call. The
 * later tests cover the nonce order kept by the TLS methods and the DER form in which the TLS 1.3
 * method saves and restores it.
 */
#include "ovxlc/aead.h"

#include <gtest/gtest.h>
#include <nettle/chacha-poly1305.h>
#include <nettle/gcm.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypto/core/cipher/internal.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/err.h"
#include "ovxlc/mem.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An empty buffer counts as zero, so this proves something only for an output that has a length
// and was filled with another value before the call.
bool all_zero(const Bytes& b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

// Peeks at the newest error and leaves the queue as it is. Ask right after the call under test,
// because an older entry stays visible when a later call pushes nothing.
int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

struct Algorithm {
  const char* name;
  const EVP_AEAD* (*method)();
  size_t key_len;
  // nettle's result for the same inputs: ciphertext followed by the 16-byte tag.
  Bytes (*oracle)(const Bytes& key, const Bytes& nonce, const Bytes& ad, const Bytes& msg);
};

// A 16-byte key selects AES-128 and any other size is taken as AES-256, so the caller must pass 16
// or 32 bytes. The order is fixed: key, IV, associated data, message, digest, since the tag covers
// all that came before it.
Bytes nettle_gcm(const Bytes& key, const Bytes& nonce, const Bytes& ad, const Bytes& msg) {
  Bytes out(msg.size() + 16);
  if (key.size() == 16) {
    gcm_aes128_ctx ctx;
    gcm_aes128_set_key(&ctx, key.data());
    gcm_aes128_set_iv(&ctx, nonce.size(), nonce.data());
    gcm_aes128_update(&ctx, ad.size(), ad.data());
    gcm_aes128_encrypt(&ctx, msg.size(), out.data(), msg.data());
    gcm_aes128_digest(&ctx, 16, out.data() + msg.size());
  } else {
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key.data());
    gcm_aes256_set_iv(&ctx, nonce.size(), nonce.data());
    gcm_aes256_update(&ctx, ad.size(), ad.data());
    gcm_aes256_encrypt(&ctx, msg.size(), out.data(), msg.data());
    gcm_aes256_digest(&ctx, 16, out.data() + msg.size());
  }
  return out;
}

// nettle takes the key and nonce here without lengths, so they must hold 32 and 12 bytes; a
// shorter vector would be read past its end.
Bytes nettle_chacha(const Bytes& key, const Bytes& nonce, const Bytes& ad, const Bytes& msg) {
  Bytes out(msg.size() + 16);
  chacha_poly1305_ctx ctx;
  chacha_poly1305_set_key(&ctx, key.data());
  chacha_poly1305_set_nonce(&ctx, nonce.data());
  chacha_poly1305_update(&ctx, ad.size(), ad.data());
  chacha_poly1305_encrypt(&ctx, msg.size(), out.data(), msg.data());
  chacha_poly1305_digest(&ctx, 16, out.data() + msg.size());
  return out;
}

// Only methods that accept a nonce twice belong here: the tests looping over this table reuse
// nonces, which the TLS 1.2 and 1.3 methods refuse when sealing.
const Algorithm algorithms[] = {
    {"aes_128_gcm", EVP_aead_aes_128_gcm, 16, nettle_gcm},
    {"aes_256_gcm", EVP_aead_aes_256_gcm, 32, nettle_gcm},
    {"chacha20_poly1305", EVP_aead_chacha20_poly1305, 32, nettle_chacha},
};

// Owns one context for the length of a scope. The context is zeroed before init so that the
// destructor's cleanup has defined contents to work on even when init fails. A tag_len of 0 asks
// for the method's full tag, 16 bytes for the algorithms tested here.
class Ctx {
 public:
  Ctx(const EVP_AEAD* aead, const Bytes& key, size_t tag_len = 0) {
    EVP_AEAD_CTX_zero(&m_ctx);
    m_ok = EVP_AEAD_CTX_init(&m_ctx, aead, key.data(), key.size(), tag_len, nullptr);
  }
  ~Ctx() { EVP_AEAD_CTX_cleanup(&m_ctx); }
  bool ok() const { return m_ok; }
  EVP_AEAD_CTX* get() { return &m_ctx; }

  // Reserves room for a 16-byte tag and trims to the reported length: 33 message bytes with a
  // 12-byte tag start as 49 and end as 45. The 99 in len is a marker, so finding 0 after a failure
  // shows that the call reset it.
  bool seal(const Bytes& nonce, const Bytes& ad, const Bytes& msg, Bytes* out) {
    out->assign(msg.size() + 16, 0xaa);
    size_t len = 99;
    bool ok = EVP_AEAD_CTX_seal(&m_ctx, out->data(), &len, out->size(), nonce.data(), nonce.size(),
                                msg.data(), msg.size(), ad.data(), ad.size());
    if (ok) out->resize(len);
    else {
      EXPECT_EQ(len, 0u);
    }
    return ok;
  }
  // The output is as long as the input, tag included. After a failure it keeps that size, which
  // lets callers check that the whole capacity was zero-filled and not just the plaintext part.
  bool open(const Bytes& nonce, const Bytes& ad, const Bytes& in, Bytes* out) {
    out->assign(in.size(), 0xaa);
    size_t len = 99;
    bool ok = EVP_AEAD_CTX_open(&m_ctx, out->data(), &len, out->size(), nonce.data(), nonce.size(),
                                in.data(), in.size(), ad.data(), ad.size());
    if (ok) out->resize(len);
    else {
      EXPECT_EQ(len, 0u);
    }
    return ok;
  }

 private:
  EVP_AEAD_CTX m_ctx;
  bool m_ok;
};

// The same seed gives the same bytes, and a longer pattern starts with the shorter one, so a
// failure can be repeated from its seed alone.
Bytes pattern(size_t len, uint32_t seed) {
  Bytes b(len);
  std::minstd_rand rng(seed);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

TEST(Aead, SealAndOpenAgreeWithNettleForEveryLength) {
  std::vector<size_t> lengths;
  for (size_t len = 0; len <= 4096; len++) lengths.push_back(len);
  // A new seed for each run; it appears in the trace of a failed assertion and is needed to
  // rebuild the key, nonce, message and random lengths.
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int i = 0; i < 24; i++) lengths.push_back(rng() % 70001);
  const size_t ad_lengths[] = {0, 1, 13, 16, 17, 64, 300};
  // Messages are cut from the front and associated data from the back. With at most 70000 and 300
  // bytes the two never overlap, even for the longest pair.
  const Bytes big = pattern(70000 + 300, seed);
  for (const Algorithm& alg : algorithms) {
    SCOPED_TRACE(alg.name);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Bytes key = pattern(alg.key_len, seed + 1), nonce = pattern(12, seed + 2);
    Ctx ctx(alg.method(), key);
    ASSERT_TRUE(ctx.ok());
    Bytes sealed, opened;
    for (size_t i = 0; i < lengths.size(); i++) {
      // Up to 4096 the index equals the length, so length 100 gets ad_lengths[100 % 7 = 2], which
      // is 13. As 7 and 16 have no common factor, every associated data length meets every
      // remainder of a 16-byte block within 112 steps. The 7 must follow the size of ad_lengths.
      const size_t len = lengths[i], ad_len = ad_lengths[i % 7];
      Bytes msg(big.begin(), big.begin() + long(len));
      Bytes ad(big.end() - long(ad_len), big.end());
      // One byte wraps after 256 lengths, so nonces do repeat under the same key; these methods
      // keep no order and accept that.
      nonce[0] = uint8_t(i);
      ASSERT_TRUE(ctx.seal(nonce, ad, msg, &sealed)) << len;
      ASSERT_EQ(sealed, alg.oracle(key, nonce, ad, msg)) << "length " << len << " ad " << ad_len;
      ASSERT_TRUE(ctx.open(nonce, ad, sealed, &opened)) << len;
      ASSERT_EQ(opened, msg) << len;
    }
  }
}

TEST(Aead, DamagedTagsAreRefusedAndTheOutputIsZeroFilled) {
  for (const Algorithm& alg : algorithms) {
    SCOPED_TRACE(alg.name);
    Ctx ctx(alg.method(), Bytes(alg.key_len, 7));
    Bytes nonce(12, 1), ad = {1, 2, 3}, msg = pattern(100, 5), sealed, out;
    ASSERT_TRUE(ctx.seal(nonce, ad, msg, &sealed));

    // The ciphertext and all but one bit of the tag stay correct, so decryption alone would give
    // the true message. Zeros in the output show that none of it reaches the caller.
    Bytes flipped = sealed;
    flipped.back() ^= 0x80;
    EXPECT_FALSE(ctx.open(nonce, ad, flipped, &out));
    EXPECT_EQ(last_reason(), CIPHER_R_BAD_DECRYPT);
    EXPECT_TRUE(all_zero(out));

    Bytes other_ad = {1, 2, 4};
    EXPECT_FALSE(ctx.open(nonce, other_ad, sealed, &out));
    EXPECT_TRUE(all_zero(out));

    // Of the 115 bytes left, the last 16 are taken as the tag, so both the tag and the 99-byte
    // ciphertext before it are shifted by one.
    Bytes truncated(sealed.begin(), sealed.end() - 1);
    EXPECT_FALSE(ctx.open(nonce, ad, truncated, &out));
    EXPECT_TRUE(all_zero(out));

    // Fifteen bytes cannot be split into ciphertext and a 16-byte tag. The reason is the same as
    // for a wrong tag, so a caller need not tell the two apart.
    Bytes shorter_than_tag(sealed.begin(), sealed.begin() + 15);
    EXPECT_FALSE(ctx.open(nonce, ad, shorter_than_tag, &out));
    EXPECT_EQ(last_reason(), CIPHER_R_BAD_DECRYPT);

    // A separate tag of any other length, down to none, is refused before anything is decrypted.
    for (size_t tag_len : {size_t(0), size_t(1), size_t(15)}) {
      SCOPED_TRACE(tag_len);
      Bytes plain(msg.size(), 0xaa);
      EXPECT_FALSE(EVP_AEAD_CTX_open_gather(ctx.get(), plain.data(), nonce.data(), nonce.size(),
                                            sealed.data(), msg.size(), sealed.data() + msg.size(),
                                            tag_len, ad.data(), ad.size()));
      EXPECT_EQ(last_reason(), CIPHER_R_BAD_DECRYPT);
      EXPECT_TRUE(all_zero(plain));
    }
  }
}

// A refused init must leave the method pointer null, which is also what lets one context serve
// several attempts in a row here.
TEST(Aead, InitialisationRules) {
  Bytes key16(16, 1), key32(32, 1);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_256_gcm(), key16.data(), 16, 0, nullptr));
  EXPECT_EQ(last_reason(), CIPHER_R_UNSUPPORTED_KEY_SIZE);
  EXPECT_EQ(ctx.aead, nullptr);
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), key16.data(), 16, 17, nullptr));
  EXPECT_EQ(last_reason(), CIPHER_R_TAG_TOO_LARGE);
  EXPECT_EQ(ctx.aead, nullptr);
  // The same oversized tag gives a different reason code than under AES-GCM, so callers cannot
  // rely on one code for both.
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, EVP_aead_chacha20_poly1305(), key32.data(), 32, 17, nullptr));
  EXPECT_EQ(last_reason(), CIPHER_R_TOO_LARGE);

  // A shorter tag is a prefix of the full one, and open splits that many bytes off the end.
  for (const Algorithm& alg : algorithms) {
    SCOPED_TRACE(alg.name);
    Bytes key(alg.key_len, 2), nonce(12, 3), msg = pattern(33, 1), full, short_tag, out;
    // Both contexts share key and nonce on purpose: only then are the ciphertexts equal and the
    // tags comparable byte by byte.
    Ctx ctx16(alg.method(), key), ctx12(alg.method(), key, 12);
    ASSERT_TRUE(ctx16.seal(nonce, {}, msg, &full));
    ASSERT_TRUE(ctx12.seal(nonce, {}, msg, &short_tag));
    EXPECT_EQ(short_tag, Bytes(full.begin(), full.end() - 4));
    EXPECT_TRUE(ctx12.open(nonce, {}, short_tag, &out));
    EXPECT_EQ(out, msg);
    // With a 12-byte tag, the 49-byte input is read as 37 bytes of ciphertext plus the last 12 tag
    // bytes, so authentication fails.
    EXPECT_FALSE(ctx12.open(nonce, {}, full, &out));
  }
}

TEST(Aead, OverlapAndCapacity) {
  for (const Algorithm& alg : algorithms) {
    SCOPED_TRACE(alg.name);
    Ctx ctx(alg.method(), Bytes(alg.key_len, 9));
    Bytes nonce(12, 4), msg = pattern(64, 2), want;
    ASSERT_TRUE(ctx.seal(nonce, {}, msg, &want));

    // Exact in-place sealing is allowed: output and input start at the same byte, and the capacity
    // of 80 is 64 message bytes plus the tag.
    Bytes buf(64 + 16 + 1);
    std::copy(msg.begin(), msg.end(), buf.begin());
    size_t len;
    ASSERT_TRUE(EVP_AEAD_CTX_seal(ctx.get(), buf.data(), &len, 80, nonce.data(), 12, buf.data(), 64,
                                  nullptr, 0));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 80), want);

    // Output overlapping the input (but not in place) is refused before anything is written: the
    // caller's input, which the output covers in part, stays as it was, for every entry point.
    // Offsets into one buffer: out and in, and for the scatter and gather forms the tag.
    enum class Op { seal, seal_scatter, open, open_gather };
    struct Overlap {
      const char* name;
      Op op;
      size_t out, in, tag;
    };
    // Each row breaks one rule. In the first, output 1 to 80 covers input 0 to 63 shifted by one;
    // in the scatter row the output at 100 is clear of the input, and only the tag at 40 to 55
    // lies inside it.
    const Overlap overlaps[] = {
        {"seal, output one byte on", Op::seal, 1, 0, 0},
        {"seal, input one byte on", Op::seal, 0, 1, 0},
        {"seal_scatter, tag inside the input", Op::seal_scatter, 100, 0, 40},
        {"open, output one byte on", Op::open, 1, 0, 0},
        {"open_gather, output one byte on", Op::open_gather, 1, 0, 64},
    };
    Bytes area(200);
    for (const Overlap& o : overlaps) {
      SCOPED_TRACE(o.name);
      // Fills the area with 1 to 200, all different and none zero, so a stray write, a shift or a
      // zero fill would show in the final comparison.
      for (size_t i = 0; i < area.size(); i++) area[i] = uint8_t(i + 1);
      const Bytes before = area;
      uint8_t *out = area.data() + o.out, *in = area.data() + o.in, *tag = area.data() + o.tag;
      size_t out_len = 99;
      int ok = 0;
      switch (o.op) {
        case Op::seal:
          ok = EVP_AEAD_CTX_seal(ctx.get(), out, &out_len, 80, nonce.data(), 12, in, 64, nullptr, 0);
          break;
        case Op::seal_scatter:
          ok = EVP_AEAD_CTX_seal_scatter(ctx.get(), out, tag, &out_len, 16, nonce.data(), 12, in, 64, nullptr, 0,
                                         nullptr, 0);
          break;
        case Op::open:
          ok = EVP_AEAD_CTX_open(ctx.get(), out, &out_len, 80, nonce.data(), 12, in, 80, nullptr, 0);
          break;
        case Op::open_gather:
          // This call reports no length, so the marker is cleared by hand to satisfy the shared
          // check below.
          out_len = 0;
          ok = EVP_AEAD_CTX_open_gather(ctx.get(), out, nonce.data(), 12, in, 64, tag, 16, nullptr, 0);
          break;
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(out_len, 0u);
      EXPECT_EQ(last_reason(), CIPHER_R_OUTPUT_ALIASES_INPUT);
      // Unlike other refusals, this one must not zero the output, because doing so would destroy
      // part of the caller's input.
      EXPECT_EQ(area, before);
    }

    // One byte short of the message, room for the message but no tag, and one byte short of the 80
    // needed.
    for (size_t cap : {size_t(63), size_t(64), size_t(79)}) {
      SCOPED_TRACE(cap);
      Bytes out(cap, 0xaa);
      EXPECT_FALSE(EVP_AEAD_CTX_seal(ctx.get(), out.data(), &len, cap, nonce.data(), 12, msg.data(),
                                     64, nullptr, 0));
      EXPECT_EQ(last_reason(), CIPHER_R_BUFFER_TOO_SMALL);
      EXPECT_TRUE(all_zero(out));
      EXPECT_EQ(len, 0u);
    }
  }
}

TEST(Aead, ExtraInputContinuesTheMessage) {
  // Sealing in || extra as one message gives the same bytes as scattering extra beside the tag.
  for (const Algorithm& alg : algorithms) {
    for (size_t in_len : {size_t(0), size_t(16), size_t(70)}) {
      SCOPED_TRACE(std::string(alg.name) + " in_len " + std::to_string(in_len));
      Ctx ctx(alg.method(), Bytes(alg.key_len, 5));
      Bytes nonce(12, 6), ad = {9}, in = pattern(in_len, 3), extra = pattern(5, 4), whole;
      Bytes joined = in;
      joined.insert(joined.end(), extra.begin(), extra.end());
      ASSERT_TRUE(ctx.seal(nonce, ad, joined, &whole));
      // The tag buffer receives the 5 encrypted extra bytes first and the 16-byte tag after them,
      // 21 in all, so appending it to the output must rebuild the single sealed message.
      Bytes out(in_len), tag(5 + 16);
      size_t tag_len = 0;
      ASSERT_TRUE(EVP_AEAD_CTX_seal_scatter(ctx.get(), out.data(), tag.data(), &tag_len, tag.size(),
                                            nonce.data(), 12, in.data(), in.size(), extra.data(),
                                            extra.size(), ad.data(), ad.size()));
      EXPECT_EQ(tag_len, 21u);
      out.insert(out.end(), tag.begin(), tag.end());
      EXPECT_EQ(out, whole);
    }
  }
}

// Plain AES-GCM takes an 8-byte nonce and refuses only the empty one here, with its own reason
// code. The TLS variants and ChaCha20-Poly1305 refuse the 8-byte nonce as unsupported.
TEST(Aead, NonceLengths) {
  Bytes key(16, 1), msg = {1, 2, 3}, out;
  Ctx plain(EVP_aead_aes_128_gcm(), key), tls12(EVP_aead_aes_128_gcm_tls12(), key),
      tls13(EVP_aead_aes_128_gcm_tls13(), key);
  EXPECT_TRUE(plain.seal(Bytes(8, 1), {}, msg, &out));
  EXPECT_FALSE(plain.seal(Bytes(), {}, msg, &out));
  EXPECT_EQ(last_reason(), CIPHER_R_INVALID_NONCE_SIZE);
  EXPECT_FALSE(tls12.seal(Bytes(8, 1), {}, msg, &out));
  EXPECT_EQ(last_reason(), CIPHER_R_UNSUPPORTED_NONCE_SIZE);
  EXPECT_FALSE(tls13.seal(Bytes(8, 1), {}, msg, &out));
  EXPECT_EQ(last_reason(), CIPHER_R_UNSUPPORTED_NONCE_SIZE);
  Ctx chacha(EVP_aead_chacha20_poly1305(), Bytes(32, 1));
  EXPECT_FALSE(chacha.seal(Bytes(8, 1), {}, msg, &out));
  EXPECT_EQ(last_reason(), CIPHER_R_UNSUPPORTED_NONCE_SIZE);
}

// Lays out 4 fixed bytes and an 8-byte counter, both big-endian: 0xdeadbeef and 1 give de ad be
// ef, seven zero bytes, then 01.
Bytes tls_nonce(uint32_t fixed, uint64_t counter) {
  Bytes n(12);
  for (int i = 0; i < 4; i++) n[i] = uint8_t(fixed >> (24 - 8 * i));
  for (int i = 0; i < 8; i++) n[4 + i] = uint8_t(counter >> (56 - 8 * i));
  return n;
}

TEST(Aead, Tls12SealRefusesRepeatedOrEarlierSequenceNumbers) {
  for (auto method : {EVP_aead_aes_128_gcm_tls12, EVP_aead_aes_256_gcm_tls12}) {
    const size_t key_len = method == EVP_aead_aes_128_gcm_tls12 ? 16 : 32;
    Ctx ctx(method(), Bytes(key_len, 1));
    Bytes out, msg = {1};
    struct Step {
      uint32_t fixed;
      uint64_t counter;
      bool ok;
    };
    // The steps share one context, so their order matters. After 5 is accepted, 5 and 4 are too
    // low, while changes in the fixed part are accepted. The top counter is refused at any time,
    // as the minimum following it would wrap to 0; that refusal leaves the state alone, since the
    // value one below it still passes.
    const Step steps[] = {{0, 0, true},      {0xdeadbeef, 1, true}, {7, 5, true},
                          {0, 5, false},     {0, 4, false},         {0, ~0ull, false},
                          {0, ~0ull - 1, true}, {0, ~0ull, false}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.counter);
      EXPECT_EQ(ctx.seal(tls_nonce(s.fixed, s.counter), {}, msg, &out), s.ok);
      if (!s.ok) {
      EXPECT_EQ(last_reason(), CIPHER_R_INVALID_NONCE);
    }
    }
    // Opening makes no order check.
    Bytes sealed, opened;
    Ctx fresh(method(), Bytes(key_len, 1));
    ASSERT_TRUE(fresh.seal(tls_nonce(0, 3), {}, msg, &sealed));
    EXPECT_TRUE(fresh.open(tls_nonce(0, 3), {}, sealed, &opened));
    EXPECT_TRUE(fresh.open(tls_nonce(0, 3), {}, sealed, &opened));
  }
}

TEST(Aead, Tls13SealUnmasksWithTheFirstNonce) {
  const uint64_t iv = 0x0123456789abcdefull;
  Ctx ctx(EVP_aead_aes_256_gcm_tls13(), Bytes(32, 1));
  Bytes out, msg = {1};
  struct Step {
    uint64_t counter;
    bool ok;
  };
  // The first counter becomes the mask, and later ones are compared after XOR with it, giving 0,
  // 1, 2, then 1 and 0 refused, all ones refused, and 10 accepted because gaps are allowed. The
  // raw values would mislead: iv ^ 1 is smaller than iv, as iv ends in a set bit.
  const Step steps[] = {{iv, true}, {iv ^ 1, true}, {iv ^ 2, true},
                        {iv ^ 1, false}, {iv, false}, {iv ^ ~0ull, false}, {iv ^ 10, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.counter);
    EXPECT_EQ(ctx.seal(tls_nonce(0x11223344, s.counter), {}, msg, &out), s.ok);
    if (!s.ok) {
      EXPECT_EQ(last_reason(), CIPHER_R_INVALID_NONCE);
    }
  }
}

// The record's functions are called directly with null input and output, so touching a single byte
// would crash instead of returning an error. The length tested, 2^38 - 64, is itself already
// refused.
TEST(Aead, ChaChaLengthLimitIsCheckedBeforeAnyByteIsRead) {
  Ctx ctx(EVP_aead_chacha20_poly1305(), Bytes(32, 1));
  const EVP_AEAD* aead = EVP_aead_chacha20_poly1305();
  uint8_t nonce[12] = {}, tag[16];
  size_t tag_len;
  const size_t too_long = (size_t(1) << 38) - 64;
  EXPECT_FALSE(aead->seal_scatter(ctx.get(), nullptr, tag, &tag_len, 16, nonce, 12, nullptr,
                                  too_long, nullptr, 0, nullptr, 0));
  EXPECT_EQ(last_reason(), CIPHER_R_TOO_LARGE);
  EXPECT_FALSE(aead->open_gather(ctx.get(), nullptr, nonce, 12, nullptr, too_long, tag, 16, nullptr, 0));
  EXPECT_EQ(last_reason(), CIPHER_R_TOO_LARGE);
}

TEST(Aead, CopyStateGivesAnEquivalentContext) {
  Ctx a(EVP_aead_chacha20_poly1305(), Bytes(32, 8));
  EVP_AEAD_CTX b;
  EVP_AEAD_CTX_zero(&b);
  // The method and tag length are set by the caller before copy_state runs; the equal ciphertexts
  // and tags below show that the key came across too.
  b.aead = a.get()->aead;
  b.tag_len = a.get()->tag_len;
  ASSERT_TRUE(a.get()->aead->copy_state(&b, a.get()));
  Bytes nonce(12, 1), msg = {5, 6}, out1(18), out2(18);
  size_t l1, l2;
  ASSERT_TRUE(EVP_AEAD_CTX_seal(a.get(), out1.data(), &l1, 18, nonce.data(), 12, msg.data(), 2, nullptr, 0));
  ASSERT_TRUE(EVP_AEAD_CTX_seal(&b, out2.data(), &l2, 18, nonce.data(), 12, msg.data(), 2, nullptr, 0));
  EXPECT_EQ(out1, out2);
}

}  // namespace

namespace {

// CBB_finish hands over a heap buffer, which is copied into the vector and must then be released
// with OPENSSL_free.
Bytes serialize(const EVP_AEAD_CTX* ctx) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(ctx->aead->serialize_state(ctx, &cbb));
  uint8_t* data;
  size_t len;
  EXPECT_TRUE(CBB_finish(&cbb, &data, &len));
  Bytes out(data, data + len);
  OPENSSL_free(data);
  return out;
}

// Although the context is passed as const, success replaces its nonce state. Only the result is
// returned, so bytes left unread in the CBS go unnoticed.
bool deserialize(const EVP_AEAD_CTX* ctx, const Bytes& der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return ctx->aead->deserialize_state(ctx, &cbs);
}

TEST(AeadTls13State, FreshStateAndRoundTrips) {
  const Bytes fresh = {0x30, 0x0c, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x01, 0x01, 0xff};
  Ctx a(EVP_aead_aes_128_gcm_tls13(), Bytes(16, 1)), b(EVP_aead_aes_128_gcm_tls13(), Bytes(16, 1));
  EXPECT_EQ(serialize(a.get()), fresh);
  // The pointer is null for this method, so test it before calling. Two copies of a nonce state
  // could each accept the same counter under one key.
  EXPECT_EQ(a.get()->aead->copy_state, nullptr);

  // First seal with counter 0x8000000000000000 sets the mask to it; the next counter is 1 after it.
  Bytes out, msg = {1};
  ASSERT_TRUE(a.seal(tls_nonce(0, 0x8000000000000000ull), {}, msg, &out));
  ASSERT_TRUE(a.seal(tls_nonce(0, 0x8000000000000005ull), {}, msg, &out));
  const Bytes saved = serialize(a.get());
  // The second counter XOR the mask is 5, so the saved minimum is 6. The mask takes nine bytes
  // because its top bit is set and DER needs a leading zero to keep it positive. The final boolean
  // has changed from 0xff to 0x00 now that a nonce has been sealed.
  const Bytes want = {0x30, 0x14, 0x02, 0x01, 0x01, 0x02, 0x01, 0x06, 0x02, 0x09, 0x00, 0x80, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00};
  EXPECT_EQ(saved, want);
  ASSERT_TRUE(deserialize(b.get(), saved));
  EXPECT_EQ(serialize(b.get()), saved);
  EXPECT_FALSE(b.seal(tls_nonce(0, 0x8000000000000005ull), {}, msg, &out)) << "below the saved minimum";
  EXPECT_TRUE(b.seal(tls_nonce(0, 0x8000000000000006ull), {}, msg, &out)) << "equal to it";

  // All ones as a mask needs the leading zero byte as well; an extra element inside the SEQUENCE
  // and bytes after it are not looked at.
  const Bytes all_ones = {0x30, 0x16, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x09, 0x00, 0xff, 0xff, 0xff,
                    0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x01, 0x00, 0x05, 0x00, 0xaa};
  ASSERT_TRUE(deserialize(b.get(), all_ones));
  Bytes round = serialize(b.get());
  // Bytes 8 to 18 are the mask's INTEGER: tag, length 9, a zero and eight 0xff. The whole
  // encodings cannot match, because the extra element is not written back.
  EXPECT_EQ(Bytes(round.begin() + 8, round.begin() + 19), Bytes(all_ones.begin() + 8, all_ones.begin() + 19));
}

TEST(AeadTls13State, RefusedStatesLeaveTheContextUnchanged) {
  struct Case {
    const char* name;
    Bytes der;
  };
  // Each case is malformed in one respect. The last two carry a valid minimum of 7 and mask of 9
  // before the bad or absent boolean, so a parser that stored fields as it read them would be
  // caught by the comparison below.
  const Case cases[] = {
      {"not_a_sequence", {0x31, 0x0c, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x01, 0x01, 0xff}},
      {"version_2", {0x30, 0x0c, 0x02, 0x01, 0x02, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x01, 0x01, 0xff}},
      {"negative", {0x30, 0x0c, 0x02, 0x01, 0x01, 0x02, 0x01, 0xff, 0x02, 0x01, 0x00, 0x01, 0x01, 0xff}},
      {"empty_integer", {0x30, 0x0b, 0x02, 0x01, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00, 0x01, 0x01, 0xff}},
      {"non_minimal", {0x30, 0x0d, 0x02, 0x01, 0x01, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01, 0x00, 0x01, 0x01, 0xff}},
      {"ten_bytes", {0x30, 0x15, 0x02, 0x01, 0x01, 0x02, 0x0a, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x02, 0x01, 0x00, 0x01, 0x01, 0xff}},
      {"boolean_one", {0x30, 0x0c, 0x02, 0x01, 0x01, 0x02, 0x01, 0x07, 0x02, 0x01, 0x09, 0x01, 0x01, 0x01}},
      {"boolean_missing", {0x30, 0x09, 0x02, 0x01, 0x01, 0x02, 0x01, 0x07, 0x02, 0x01, 0x09}},
  };
  Ctx ctx(EVP_aead_aes_256_gcm_tls13(), Bytes(32, 1));
  Bytes out, msg = {1};
  // Moves the state away from fresh, to mask 40 and minimum 1, so that a reset to the initial
  // state would also be noticed.
  ASSERT_TRUE(ctx.seal(tls_nonce(0, 40), {}, msg, &out));
  const Bytes before = serialize(ctx.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(deserialize(ctx.get(), c.der));
    EXPECT_EQ(last_reason(), CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    EXPECT_EQ(serialize(ctx.get()), before);
  }
}

}  // namespace
