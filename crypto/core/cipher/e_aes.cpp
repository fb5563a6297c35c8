// The six AES-GCM AEADs: plain AES-128/256-GCM and the TLS 1.2 and TLS 1.3 record variants, whose
// seal refuses a nonce whose sequence number repeats or goes back.
#include <string.h>

#include "crypto/core/cipher/internal.h"
#include "crypto/internal.h"
#include "ovxlc/bytestring.h"

namespace {

// Everything a message needs from the key, fixed at init and only read afterwards. The
// counter-mode function must be the one aes_ctr_set_key returned for this very schedule.
struct AesGcmState {
  AES_KEY ks;
  GCM128_KEY gcm_key;
  ctr128_f ctr;
};

// The GCM part has to stay the first member: aes_gcm_init, aes_gcm_seal_scatter and
// aes_gcm_open_gather view the same bytes as a plain AesGcmState.
struct AesGcmTls12State {
  AesGcmState gcm;
  // The lowest sequence number the next seal accepts.
  uint64_t min_next_nonce;
};

// Like the TLS 1.2 state, it must begin with the GCM part.
struct AesGcmTls13State {
  AesGcmState gcm;
  uint64_t min_next_nonce;
  // The last eight nonce bytes of the first sealed record; XORing them into a later nonce yields
  // its sequence number.
  uint64_t mask;
  // Nonzero until the first seal has set the mask.
  uint8_t first;
};

// The states are laid over the context's opaque bytes, so they must fit there in size and
// alignment. This one contains every member type of the other two and is the largest, so checking
// it covers them.
static_assert(sizeof(AesGcmTls13State) <= EVP_AEAD_MAX_STATE_LEN);
static_assert(alignof(AesGcmTls13State) <= alignof(uint64_t));

// Drops const because the TLS seals advance their nonce state through a const context. Seals on
// one TLS context therefore modify shared data and must not run at the same time.
template <typename T>
T* aes_state_of(const EVP_AEAD_CTX* ctx) {
  return reinterpret_cast<T*>(const_cast<uint8_t*>(ctx->state.opaque));
}

int aes_gcm_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len) {
  size_t bits = key_len * 8;
  // Masking out bit 64 maps 192 to 128, so this accepts 128, 192 and 256 bits. For the AEADs
  // below, the generic init has already compared the length with the method's key_len.
  if ((bits & ~size_t(64)) != 128 && bits != 256) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_KEY_LENGTH);
    return 0;
  }
  // Resolved before it is stored, so ctx->tag_len is the real length that seal writes and open
  // demands. A shorter tag, such as 12 bytes, is kept as requested.
  if (tag_len == EVP_AEAD_DEFAULT_TAG_LENGTH) tag_len = 16;
  if (tag_len > 16) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TAG_TOO_LARGE);
    return 0;
  }
  AesGcmState* st = aes_state_of<AesGcmState>(ctx);
  // No separate block function is asked for: CRYPTO_gcm128_init_key stores it inside gcm_key.
  st->ctr = aes_ctr_set_key(&st->ks, &st->gcm_key, nullptr, key, key_len);
  ctx->tag_len = uint8_t(tag_len);
  return 1;
}

int aes_gcm_tls12_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len) {
  // aes_gcm_init writes only the leading GCM part, so the nonce state set here survives it.
  aes_state_of<AesGcmTls12State>(ctx)->min_next_nonce = 0;
  return aes_gcm_init(ctx, key, key_len, tag_len);
}

int aes_gcm_tls13_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len) {
  AesGcmTls13State* st = aes_state_of<AesGcmTls13State>(ctx);
  // Initialising again forgets the mask and the sequence number, so a saved state has to be
  // restored after init, not before.
  st->first = 1;
  st->min_next_nonce = 0;
  return aes_gcm_init(ctx, key, key_len, tag_len);
}

// A record-sized message with the usual IV goes through the one-call path; its fixed cost is a
// fraction of a context's. Both paths choose between the wide kernels and the AES-NI form per
// message (gcm_below_wide).
bool short_message(size_t nonce_len, size_t len) { return nonce_len == 12 && len <= GCM_SHORT_MESSAGE_MAX; }

// The key's AVX form for a message under the wide kernels' crossover, wiped when the message is done.
struct MessageKey {
  // Filled only when gcm_message_key chooses the narrow form; otherwise key points at the
  // context's own GCM key and this stays uninitialised, which is why the destructor compares
  // pointers before wiping.
  GCM128_KEY narrow;
  const GCM128_KEY* key;
  MessageKey(const AesGcmState* st, size_t len, size_t ad_len)
      : key(gcm_message_key(&st->gcm_key, len, ad_len, &narrow)) {}
  ~MessageKey() {
    if (key == &narrow) OPENSSL_cleanse(narrow.Htable, 12 * sizeof(u128));
  }
  // key may point into this same object, so a copy would refer to the other object's table.
  MessageKey(const MessageKey&) = delete;
  MessageKey& operator=(const MessageKey&) = delete;
};

// Returns a context ready for AAD, holding its own copy of the hash key. The caller must cleanse
// it, as it contains key material and the encrypted first counter block.
GCM128_CONTEXT start_message(const AesGcmState* st, const uint8_t* nonce, size_t nonce_len, size_t len,
                             size_t ad_len) {
  GCM128_CONTEXT gcm;
  memset(&gcm, 0, sizeof gcm);
  // len and ad_len must cover the whole message, extra input included, because the choice of
  // kernel is made once here and the table cannot change midway.
  const MessageKey k(st, len, ad_len);
  // Must precede gcm_setiv, which calls through the key's function pointers and picks the form of
  // the counter by them.
  gcm.gcm_key = *k.key;
  gcm_setiv(&gcm, &st->ks, nonce, nonce_len);
  return gcm;
}

// Ciphertext of in goes to out; ciphertext of extra_in goes to the front of out_tag with the tag
// behind it. With one extra byte and a 16-byte tag, out_tag receives 17 bytes and needs room for
// them.
int aes_gcm_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                         size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                         size_t nonce_len, const uint8_t* in, size_t in_len, const uint8_t* extra_in,
                         size_t extra_in_len, const uint8_t* ad, size_t ad_len) {
  const size_t tag_len = ctx->tag_len;
  // Catches wrap-around: SIZE_MAX extra bytes plus a 16-byte tag would come to 15 and pass the
  // capacity test below.
  if (extra_in_len + tag_len < tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < extra_in_len + tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len == 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  const AesGcmState* st = aes_state_of<AesGcmState>(ctx);
  // The one-call path takes a single input, so a message with extra input goes through a context
  // even when it is short.
  if (short_message(nonce_len, in_len) && extra_in_len == 0) {
    gcm_seal_short(&st->gcm_key, &st->ks, st->ctr, nonce, ad, ad_len, in, out, in_len, out_tag, tag_len);
    *out_tag_len = tag_len;
    return 1;
  }
  GCM128_CONTEXT gcm = start_message(st, nonce, nonce_len, in_len + extra_in_len, ad_len);
  // AAD has to come first, as CRYPTO_gcm128_aad refuses once message bytes are counted. The extra
  // input continues the same keystream and hash where in stopped, even in the middle of a block. A
  // zero from a dispatch call means the message length limit was exceeded.
  int ok = (ad_len == 0 || CRYPTO_gcm128_aad(&gcm, ad, ad_len)) &&
           aes_gcm_encrypt_dispatch(&gcm, &st->ks, in, out, in_len, st->ctr) &&
           (extra_in_len == 0 ||
            aes_gcm_encrypt_dispatch(&gcm, &st->ks, extra_in, out_tag, extra_in_len, st->ctr));
  if (ok) {
    CRYPTO_gcm128_tag(&gcm, out_tag + extra_in_len, tag_len);
    *out_tag_len = extra_in_len + tag_len;
  }
  OPENSSL_cleanse(&gcm, sizeof gcm);
  return ok;
}

// Shared by all six AEADs. Opening does not look at the TLS nonce state, so record order is
// enforced on the sealing side only.
int aes_gcm_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                        size_t nonce_len, const uint8_t* in, size_t in_len, const uint8_t* in_tag,
                        size_t in_tag_len, const uint8_t* ad, size_t ad_len) {
  if (nonce_len == 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  // Only the exact tag length is accepted: a shorter tag (down to none) would be a forgery aid.
  if (in_tag_len != ctx->tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  const AesGcmState* st = aes_state_of<AesGcmState>(ctx);
  if (short_message(nonce_len, in_len)) {
    // Writes the decrypted text even when the tag is wrong; EVP_AEAD_CTX_open_gather wipes it on a
    // zero return.
    if (gcm_open_short(&st->gcm_key, &st->ks, st->ctr, nonce, ad, ad_len, in, out, in_len, in_tag, in_tag_len)) return 1;
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  GCM128_CONTEXT gcm = start_message(st, nonce, nonce_len, in_len, ad_len);
  int ok = CRYPTO_gcm128_aad(&gcm, ad, ad_len) &&
           aes_gcm_decrypt_dispatch(&gcm, &st->ks, in, out, in_len, st->ctr);
  if (ok) {
    uint8_t tag[16];
    CRYPTO_gcm128_tag(&gcm, tag, ctx->tag_len);
    // CRYPTO_memcmp takes the same time wherever the tags differ, so timing does not show how many
    // leading bytes matched.
    if (CRYPTO_memcmp(tag, in_tag, ctx->tag_len) != 0) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
      ok = 0;
    }
    OPENSSL_cleanse(tag, sizeof tag);
  }
  OPENSSL_cleanse(&gcm, sizeof gcm);
  return ok;
}

// The sequence number is the big-endian value of the last eight nonce bytes. Gaps are allowed:
// after number 5, 6 or 9 is accepted and 5 is refused.
int aes_gcm_tls12_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                               size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                               size_t nonce_len, const uint8_t* in, size_t in_len,
                               const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                               size_t ad_len) {
  AesGcmTls12State* st = aes_state_of<AesGcmTls12State>(ctx);
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  uint64_t n = OVX_LC_NAMESPACE::load_be64(nonce + 4);
  // The maximum value is refused because adding one would wrap min_next_nonce to zero and let
  // every number be used again.
  if (n == UINT64_MAX || n < st->min_next_nonce) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE);
    return 0;
  }
  // Used up before sealing: a seal that then fails still consumes the sequence number.
  st->min_next_nonce = n + 1;
  return aes_gcm_seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len,
                              in, in_len, extra_in, extra_in_len, ad, ad_len);
}

// Recovers the sequence number from the masked nonce and then applies the same increasing rule as
// TLS 1.2. If the first nonce ends in 0xa0, the mask is that value; a second one ending in 0xa1,
// otherwise equal, gives 1 and raises the minimum to 2.
int aes_gcm_tls13_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                               size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                               size_t nonce_len, const uint8_t* in, size_t in_len,
                               const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                               size_t ad_len) {
  AesGcmTls13State* st = aes_state_of<AesGcmTls13State>(ctx);
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The first record's nonce is the static IV XOR sequence 0, so its counter is the mask.
  uint64_t n = OVX_LC_NAMESPACE::load_be64(nonce + 4);
  if (st->first) {
    // Taken over before sealing, so even a first seal that fails fixes the mask for the life of
    // this state.
    st->mask = n;
    st->first = 0;
    n = 0;
  } else {
    n ^= st->mask;
    if (n == UINT64_MAX) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE);
      return 0;
    }
  }
  if (n < st->min_next_nonce) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE);
    return 0;
  }
  // Cannot wrap: the maximum was refused above, and the first record counts as 0.
  st->min_next_nonce = n + 1;
  return aes_gcm_seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len,
                              in, in_len, extra_in, extra_in_len, ad, ad_len);
}

// The nonce state travels as SEQUENCE { INTEGER 1, INTEGER min_next_nonce, INTEGER mask, BOOLEAN
// first }, so that a context can be saved and restored with its nonce discipline intact.
int aes_gcm_tls13_state_to_der(const EVP_AEAD_CTX* ctx, CBB* cbb) {
  const AesGcmTls13State* st = aes_state_of<AesGcmTls13State>(ctx);
  // Only the nonce state is written, not the key.
  CBB seq;
  if (!CBB_add_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&seq, 1)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  if (!CBB_add_asn1_uint64(&seq, st->min_next_nonce)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  if (!CBB_add_asn1_uint64(&seq, st->mask)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  if (!CBB_add_asn1_bool(&seq, st->first ? 1 : 0)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  // Flushing the parent closes the child sequence and fills in its length.
  return CBB_flush(cbb);
}

// Reads everything before storing anything: a refused state leaves the context as it was.
int aes_gcm_tls13_state_from_der(const EVP_AEAD_CTX* ctx, CBS* cbs) {
  // The GCM part is left alone, so the context must already be initialised with the key that the
  // saved nonce state belongs to.
  CBS seq;
  uint64_t version, min_next_nonce, mask;
  int first;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (!CBS_get_asn1_uint64(&seq, &version) || version != 1) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (!CBS_get_asn1_uint64(&seq, &min_next_nonce)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (!CBS_get_asn1_uint64(&seq, &mask)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (!CBS_get_asn1_bool(&seq, &first)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  AesGcmTls13State* st = aes_state_of<AesGcmTls13State>(ctx);
  st->min_next_nonce = min_next_nonce;
  st->mask = mask;
  st->first = first ? 1 : 0;
  return 1;
}

// Members not set here stay null, which the generic layer relies on: without open it splits off
// the tag and uses open_gather, and without init_with_direction it must find init.
constexpr EVP_AEAD make_aead(uint8_t key_len, uint16_t id, decltype(EVP_AEAD::init) init,
                             decltype(EVP_AEAD::seal_scatter) seal, bool copy,
                             bool serializable = false) {
  EVP_AEAD a = {};
  a.key_len = key_len;
  a.nonce_len = 12;
  a.overhead = 16;
  a.max_tag_len = 16;
  a.aead_id = id;
  a.seal_scatter_supports_extra_in = 1;
  a.init = init;
  a.cleanup = aead_cleanup_nothing;
  a.seal_scatter = seal;
  a.open_gather = aes_gcm_open_gather;
  // Null for the TLS variants. A copy would carry the same min_next_nonce, and both contexts could
  // then seal under the same nonce.
  a.copy_state = copy ? aead_copy_state : nullptr;
  if (serializable) {
    a.serialize_state = aes_gcm_tls13_state_to_der;
    a.deserialize_state = aes_gcm_tls13_state_from_der;
  }
  return a;
}

}  // namespace

extern "C" {

const EVP_AEAD* EVP_aead_aes_128_gcm(void) {
  // Built once and never destroyed, so contexts can keep the returned pointer; the same holds for
  // the other getters.
  static const EVP_AEAD aead = make_aead(16, 16, aes_gcm_init, aes_gcm_seal_scatter, true);
  return &aead;
}

const EVP_AEAD* EVP_aead_aes_256_gcm(void) {
  static const EVP_AEAD aead = make_aead(32, 18, aes_gcm_init, aes_gcm_seal_scatter, true);
  return &aead;
}

const EVP_AEAD* EVP_aead_aes_128_gcm_tls12(void) {
  static const EVP_AEAD aead =
      make_aead(16, 21, aes_gcm_tls12_init, aes_gcm_tls12_seal_scatter, false);
  return &aead;
}

const EVP_AEAD* EVP_aead_aes_256_gcm_tls12(void) {
  static const EVP_AEAD aead =
      make_aead(32, 22, aes_gcm_tls12_init, aes_gcm_tls12_seal_scatter, false);
  return &aead;
}

const EVP_AEAD* EVP_aead_aes_128_gcm_tls13(void) {
  // Not copyable but serializable: the nonce state leaves the context only through the DER form.
  static const EVP_AEAD aead =
      make_aead(16, 23, aes_gcm_tls13_init, aes_gcm_tls13_seal_scatter, false, true);
  return &aead;
}

const EVP_AEAD* EVP_aead_aes_256_gcm_tls13(void) {
  static const EVP_AEAD aead =
      make_aead(32, 24, aes_gcm_tls13_init, aes_gcm_tls13_seal_scatter, false, true);
  return &aead;
}
}
