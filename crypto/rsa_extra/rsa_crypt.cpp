// RSA encryption and decryption with PKCS#1 v1.5 type 2 and OAEP padding. The decryption checks
// run over every byte of the decrypted block without branching or indexing on it, and all their
// failures end in one error entry per scheme, so that a caller cannot tell which check failed or
// where (the basis of padding-oracle attacks).
#include <cstring>

#include "ovxlc/digest.h"
#include "ovxlc/err.h"
#include "ovxlc/mem.h"
#include "ovxlc/rand.h"

#include "crypto/core/bn/internal.h"
#include "crypto/core/rsa/internal.h"

namespace {

using ct_word = crypto_word_t;

// Pads and unpads messages for RSA and wraps the raw key operation around that. RSA_encrypt builds
// a padded block as long as the modulus in a temporary buffer and then applies the public key;
// RSA_decrypt applies the private key first and then lets the matching check function locate the
// message. The checks work with masks that are all ones for true and all zeros for false, combine
// them over the whole block, and declassify only the final verdict and, once that is good, the
// message position. Output lengths are written only on success.
inline ct_word ct_eq8(uint8_t a, uint8_t b) { return constant_time_eq_w(a, b); }
inline ct_word ct_zero8(uint8_t a) { return constant_time_is_zero_w(a); }
// Inverting the less-than mask gives greater-or-equal, still as all ones or all zeros.
inline ct_word ct_ge(size_t a, size_t b) { return ~constant_time_lt_w(a, b); }

}  // namespace

// Lays out a zero byte, the seed and then the data block, which holds the label hash, zeros, 0x01
// and the message. A null md means SHA-1, and a null mgf1_md means the same digest as md.
int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t *to, size_t to_len, const uint8_t *from,
                                    size_t from_len, const uint8_t *label, size_t label_len,
                                    const EVP_MD *md, const EVP_MD *mgf1_md) {
  if (md == nullptr) md = EVP_sha1();
  if (mgf1_md == nullptr) mgf1_md = md;
  const size_t mdlen = EVP_MD_size(md);
  if (to_len < 2 * mdlen + 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  const size_t emlen = to_len - 1;
  // With a 256-byte block and SHA-1 the limit is 255 - 40 - 1 = 214 bytes. The size check above
  // keeps this subtraction from wrapping.
  if (from_len > emlen - 2 * mdlen - 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  to[0] = 0;
  uint8_t *seed = to + 1, *db = to + 1 + mdlen;
  const size_t dblen = emlen - mdlen;
  if (!EVP_Digest(label, label_len, db, nullptr, md, nullptr)) return 0;
  // For to_len 256, SHA-1 and a 10-byte message, dblen is 235: the hash fills db[0..19], 204 zeros
  // follow, 0x01 lands at db[224] and the message starts at db[225].
  std::memset(db + mdlen, 0, dblen - from_len - mdlen - 1);
  db[dblen - from_len - 1] = 0x01;
  if (from_len != 0) std::memcpy(db + dblen - from_len, from, from_len);
  RAND_bytes(seed, mdlen);
  uint8_t *mask = static_cast<uint8_t *>(OPENSSL_malloc(dblen));
  if (mask == nullptr) return 0;
  int ok = 0;
  uint8_t seedmask[EVP_MAX_MD_SIZE];
  // The order matters: the plain seed masks the data block, and the masked data block then masks
  // the seed. Decoding has to undo the two steps in reverse.
  if (PKCS1_MGF1(mask, dblen, seed, mdlen, mgf1_md)) {
    for (size_t i = 0; i < dblen; i++) db[i] ^= mask[i];
    if (PKCS1_MGF1(seedmask, mdlen, db, dblen, mgf1_md)) {
      for (size_t i = 0; i < mdlen; i++) seed[i] ^= seedmask[i];
      ok = 1;
    }
  }
  OPENSSL_free(mask);
  OPENSSL_cleanse(seedmask, sizeof(seedmask));
  return ok;
}

int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t *out, size_t *out_len, size_t max_out,
                                      const uint8_t *from, size_t from_len, const uint8_t *label,
                                      size_t label_len, const EVP_MD *md, const EVP_MD *mgf1_md) {
  if (md == nullptr) md = EVP_sha1();
  if (mgf1_md == nullptr) mgf1_md = md;
  const size_t mdlen = EVP_MD_size(md);
  // The length is public (the key size), so this branch reveals nothing; it shares the entry of
  // the padding failure all the same.
  if (from_len < 2 * mdlen + 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OAEP_DECODING_ERROR);
    return 0;
  }
  // The length check above leaves dblen at least mdlen + 1, so there is always a byte after the
  // hash for the scan to look at.
  const size_t dblen = from_len - mdlen - 1;
  uint8_t *db = static_cast<uint8_t *>(OPENSSL_malloc(dblen));
  if (db == nullptr) return 0;
  uint8_t seed[EVP_MAX_MD_SIZE], phash[EVP_MAX_MD_SIZE];
  const uint8_t *maskedseed = from + 1, *maskeddb = from + 1 + mdlen;
  int ret = 0;
  ct_word good, found_one_byte, looking_for_index, one_index;
  size_t mlen;
  // Recovers the seed first, from the still masked data block, because the seed is needed to
  // unmask that block.
  if (!PKCS1_MGF1(seed, mdlen, maskeddb, dblen, mgf1_md)) goto err;
  for (size_t i = 0; i < mdlen; i++) seed[i] ^= maskedseed[i];
  if (!PKCS1_MGF1(db, dblen, seed, mdlen, mgf1_md)) goto err;
  for (size_t i = 0; i < dblen; i++) db[i] ^= maskeddb[i];
  if (!EVP_Digest(label, label_len, phash, nullptr, md, nullptr)) goto err;

  // A leading byte other than zero or a wrong label hash only clears the mask; the scan below
  // still runs in full.
  good = ct_zero8(from[0]) & constant_time_is_zero_w((ct_word)CRYPTO_memcmp(db, phash, mdlen));
  found_one_byte = 0;
  looking_for_index = ~(ct_word)0;
  one_index = 0;
  // Finds the first 0x01 after the hash. With mdlen 20 and the bytes 00 00 01 05 01 at db[20..24],
  // one_index becomes 22 and looking_for_index drops to zero, so the 0x01 at 24 counts as message.
  for (size_t i = mdlen; i < dblen; i++) {
    const ct_word equals1 = ct_eq8(db[i], 1);
    const ct_word equals0 = ct_zero8(db[i]);
    one_index = constant_time_select_w(looking_for_index & equals1, i, one_index);
    found_one_byte |= looking_for_index & equals1;
    // Before the 0x01 only zero bytes may appear.
    good &= ~(looking_for_index & ~equals0 & ~equals1);
    looking_for_index &= ~equals1;
  }
  // A block of zeros with no 0x01 passes every step of the loop, so the missing separator has to
  // be caught here.
  good &= found_one_byte;
  if (!constant_time_declassify_w(good & 1)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OAEP_DECODING_ERROR);
    goto err;
  }
  // The decision is made: the message length may now be public.
  one_index = constant_time_declassify_w(one_index);
  // Continuing that example, dblen 25 and one_index 22 leave a message of 2 bytes. An empty
  // message is valid and gives 0.
  mlen = dblen - one_index - 1;
  if (mlen > max_out) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    goto err;
  }
  if (mlen != 0) std::memcpy(out, db + one_index + 1, mlen);
  *out_len = mlen;
  ret = 1;
err:
  // The seed is on the stack and needs its own wipe, while OPENSSL_free wipes db.
  OPENSSL_cleanse(seed, sizeof(seed));
  OPENSSL_free(db);
  return ret;
}

int RSA_padding_add_PKCS1_type_2(uint8_t *to, size_t to_len, const uint8_t *from,
                                 size_t from_len) {
  // Three fixed bytes and at least eight bytes of padding take 11, so the subtraction below cannot
  // wrap.
  if (to_len < 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  if (from_len > to_len - 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  to[0] = 0;
  to[1] = 2;
  // A 256-byte block with a 10-byte message gets 243 padding bytes at to[2..244], with the zero
  // separator at to[245].
  const size_t padding_len = to_len - 3 - from_len;
  uint8_t *pad = to + 2;
  RAND_bytes(pad, padding_len);
  // The decoder takes the first zero as the separator, so a zero in the padding would cut the
  // message in the wrong place; each one is redrawn until it is nonzero.
  for (size_t i = 0; i < padding_len; i++) {
    while (pad[i] == 0) RAND_bytes(pad + i, 1);
  }
  pad[padding_len] = 0;
  if (from_len != 0) std::memcpy(to + to_len - from_len, from, from_len);
  return 1;
}

int RSA_padding_check_PKCS1_type_2(uint8_t *out, size_t *out_len, size_t max_out,
                                   const uint8_t *from, size_t from_len) {
  if (from_len == 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_EMPTY_PUBLIC_KEY);
    return 0;
  }
  // The length is public: it is the key size.
  if (from_len < 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  const ct_word first_byte_is_zero = ct_zero8(from[0]);
  const ct_word second_byte_is_two = ct_eq8(from[1], 2);
  ct_word found_zero_byte = 0, zero_index = 0;
  // Records the position of the first zero only, as found_zero_byte blocks later updates, yet goes
  // on through every byte so that the time does not show where it was.
  for (size_t i = 2; i < from_len; i++) {
    const ct_word equals0 = ct_zero8(from[i]);
    zero_index = constant_time_select_w(~found_zero_byte & equals0, i, zero_index);
    found_zero_byte |= equals0;
  }
  // At least eight padding bytes: the separator sits at index 10 or later.
  const ct_word valid = first_byte_is_zero & second_byte_is_two & found_zero_byte &
                        ct_ge(zero_index, 2 + 8);
  if (!constant_time_declassify_w(valid & 1)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PKCS_DECODING_ERROR);
    return 0;
  }
  zero_index = constant_time_declassify_w(zero_index);
  // With a 256-byte block and the separator at 245 this gives 10. The index was proved to be below
  // from_len, so the result cannot wrap.
  const size_t msg_len = from_len - 1 - zero_index;
  if (msg_len > max_out) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PKCS_DECODING_ERROR);
    return 0;
  }
  if (msg_len != 0) std::memcpy(out, from + zero_index + 1, msg_len);
  *out_len = msg_len;
  return 1;
}

int RSA_encrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                size_t in_len, int padding) {
  // A method with its own encrypt hook takes over the whole operation, padding included, and none
  // of the steps below run.
  if (rsa->meth->encrypt != nullptr) {
    return rsa_call_raw_hook(rsa->meth->encrypt, rsa, out_len, out, in, in_len, padding);
  }
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (!rsa_check_public_key(rsa)) return 0;
  const size_t size = RSA_size(rsa);
  // The ciphertext is always as long as the modulus, however short the message, so out needs that
  // much room.
  if (max_out < size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  uint8_t *buf = static_cast<uint8_t *>(OPENSSL_malloc(size));
  int ok = 0;
  if (buf != nullptr) {
    switch (padding) {
      case RSA_PKCS1_PADDING:
        ok = RSA_padding_add_PKCS1_type_2(buf, size, in, in_len);
        break;
      case RSA_PKCS1_OAEP_PADDING:
        ok = RSA_padding_add_PKCS1_OAEP_mgf1(buf, size, in, in_len, nullptr, 0, nullptr, nullptr);
        break;
      case RSA_NO_PADDING:
        ok = RSA_padding_add_none(buf, size, in, in_len);
        break;
      default:
        OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
        break;
    }
    // The key operation runs only if padding succeeded, so a partly built block is never
    // encrypted.
    ok = ok && rsa_public_op(rsa, out, buf, size, ctx);
    if (ok) *out_len = size;
  }
  // buf holds the padded plaintext, and freeing it also wipes it. It may be null here.
  OPENSSL_free(buf);
  BN_CTX_free(ctx);
  return ok;
}

int RSA_decrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                size_t in_len, int padding) {
  if (rsa->meth->decrypt != nullptr) {
    return rsa_call_raw_hook(rsa->meth->decrypt, rsa, out_len, out, in, in_len, padding);
  }
  const size_t size = RSA_size(rsa);
  // Room for a full block is required even if the message turns out short, because the padding
  // checks below are given size as their output limit.
  if (max_out < size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  // Without padding the result is the whole block, so it is written straight to out. For the other
  // modes the padded block stays in a private buffer and only the message is copied out.
  uint8_t *buf = padding == RSA_NO_PADDING ? out : static_cast<uint8_t *>(OPENSSL_malloc(size));
  if (buf == nullptr) return 0;
  int ok = 0;
  if (in_len != size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
    goto out;
  }
  if (!rsa_private_transform(rsa, buf, in, in_len)) goto out;
  switch (padding) {
    // Nothing is stripped, so leading zero bytes stay and the length equals the modulus size.
    case RSA_NO_PADDING:
      *out_len = in_len;
      ok = 1;
      goto out;
    case RSA_PKCS1_OAEP_PADDING:
      ok = RSA_padding_check_PKCS1_OAEP_mgf1(out, out_len, size, buf, size, nullptr, 0, nullptr,
                                             nullptr);
      break;
    case RSA_PKCS1_PADDING:
      ok = RSA_padding_check_PKCS1_type_2(out, out_len, size, buf, size);
      break;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      goto out;
  }
  // Both schemes add the same closing entry after a failed check. Unknown padding types jump past
  // it, having pushed their own error.
  if (!ok) OPENSSL_PUT_ERROR(RSA, RSA_R_PADDING_CHECK_FAILED);
out:
  // When buf is out itself it belongs to the caller and must not be freed.
  if (buf != out) OPENSSL_free(buf);
  return ok;
}
