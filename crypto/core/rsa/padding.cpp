// Signature paddings: PKCS#1 v1.5 type 1, none, PSS with MGF1, and MGF1 itself. Type 1 and the PSS
// structure are checked on public data (a signature anyone can recompute), with ordinary branches;
// the recomputed PSS hash is compared without early exit.
#include <cstring>

#include "ovxlc/digest.h"
#include "ovxlc/err.h"
#include "ovxlc/mem.h"
#include "ovxlc/rand.h"

#include "crypto/core/rsa/internal.h"

// Lays out 0x00 0x01 FF..FF 0x00 data so that it fills to exactly. With 51 bytes of data in a
// 256-byte block, the memset writes 256 - 3 - 51 = 202 bytes of 0xff. When to_len is the modulus
// size, the leading zero byte keeps the block, read as a big-endian number, below the modulus.
int RSA_padding_add_PKCS1_type_1(uint8_t *to, size_t to_len, const uint8_t *from,
                                 size_t from_len) {
  // Eleven is the three marker bytes plus a minimum of eight 0xff bytes. This test comes first so
  // that to_len - 11 below cannot wrap.
  if (to_len < 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  if (from_len > to_len - 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
    return 0;
  }
  to[0] = 0;
  to[1] = 1;
  std::memset(to + 2, 0xff, to_len - 3 - from_len);
  to[to_len - from_len - 1] = 0;
  std::memcpy(to + to_len - from_len, from, from_len);
  return 1;
}

int RSA_padding_check_PKCS1_type_1(uint8_t *out, size_t *out_len, size_t max_out,
                                   const uint8_t *from, size_t from_len) {
  if (from_len < 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  if (from[0] != 0 || from[1] != 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BLOCK_TYPE_IS_NOT_01);
    return 0;
  }
  size_t pad;
  // Leaves pad at the index of the zero separator, or at from_len if there is none. With 202 fill
  // bytes it stops at 204, and 256 - 204 - 1 = 51 bytes of data remain.
  for (pad = 2; pad < from_len; pad++) {
    if (from[pad] == 0x00) break;
    if (from[pad] != 0xff) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
      return 0;
    }
  }
  if (pad == from_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_NULL_BEFORE_BLOCK_MISSING);
    return 0;
  }
  if (pad < 2 + 8) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_PAD_BYTE_COUNT);
    return 0;
  }
  const size_t len = from_len - pad - 1;
  if (len > max_out) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  // out and out_len are written only after every check has passed; empty data is accepted.
  if (len != 0) std::memcpy(out, from + pad + 1, len);
  *out_len = len;
  return 1;
}

int RSA_padding_add_none(uint8_t *to, size_t to_len, const uint8_t *from, size_t from_len) {
  if (from_len > to_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  if (from_len < to_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  if (from_len != 0) std::memcpy(to, from, from_len);
  return 1;
}

// Writes Hash(seed || counter) for counter 0, 1, 2 and so on, cutting the last block to fit. With
// a 32-byte digest and len 223, six blocks go straight to out and 31 bytes come from a seventh.
int PKCS1_MGF1(uint8_t *out, size_t len, const uint8_t *seed, size_t seed_len, const EVP_MD *md) {
  const size_t md_len = EVP_MD_size(md);
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  int ok = 1;
  for (uint32_t i = 0; ok && len > 0; i++) {
    uint8_t counter[4] = {(uint8_t)(i >> 24), (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i};
    uint8_t block[EVP_MAX_MD_SIZE];
    ok = EVP_DigestInit_ex(&ctx, md, nullptr) && EVP_DigestUpdate(&ctx, seed, seed_len) &&
         EVP_DigestUpdate(&ctx, counter, sizeof(counter));
    if (!ok) break;
    if (len >= md_len) {
      ok = EVP_DigestFinal_ex(&ctx, out, nullptr);
      out += md_len;
      len -= md_len;
    } else {
      // A digest is written whole, so the short tail goes through block to avoid running past the
      // end of out.
      ok = EVP_DigestFinal_ex(&ctx, block, nullptr);
      std::memcpy(out, block, len);
      OPENSSL_cleanse(block, sizeof(block));
      len = 0;
    }
  }
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

namespace {

const uint8_t kPSSZeroes[8] = {0};

// Hash(8 zero bytes || mHash || salt).
int pss_hash(uint8_t *out, const EVP_MD *md, const uint8_t *m_hash, const uint8_t *salt,
             size_t salt_len) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  const int ok = EVP_DigestInit_ex(&ctx, md, nullptr) &&
                 EVP_DigestUpdate(&ctx, kPSSZeroes, sizeof(kPSSZeroes)) &&
                 EVP_DigestUpdate(&ctx, m_hash, EVP_MD_size(md)) &&
                 (salt_len == 0 || EVP_DigestUpdate(&ctx, salt, salt_len)) &&
                 EVP_DigestFinal_ex(&ctx, out, nullptr);
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

}  // namespace

int RSA_verify_PKCS1_PSS_mgf1(const RSA *rsa, const uint8_t *mHash, const EVP_MD *Hash,
                              const EVP_MD *mgf1Hash, const uint8_t *EM, int sLen) {
  if (mgf1Hash == nullptr) mgf1Hash = Hash;
  const size_t hLen = EVP_MD_size(Hash);
  if (sLen == RSA_PSS_SALTLEN_DIGEST) {
    sLen = (int)hLen;
  } else if (sLen < RSA_PSS_SALTLEN_AUTO) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    return 0;
  }
  // The encoded message has one bit less than n, and MSBits counts the bits used in its first
  // byte. A 2048-bit n gives 7, so the top bit must be clear; a 2049-bit n gives 0, so the whole
  // first byte must be zero and is skipped.
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 7;
  size_t emLen = RSA_size(rsa);
  if (EM[0] & (0xff << MSBits)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_FIRST_OCTET_INVALID);
    return 0;
  }
  if (MSBits == 0) {
    EM++;
    emLen--;
  }
  // Needs room for the hash, the 0x01 marker, the trailer and any fixed salt. It also makes
  // maskedDBLen at least 1.
  if (emLen < hLen + 2 || (sLen >= 0 && emLen < hLen + (size_t)sLen + 2)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  if (EM[emLen - 1] != 0xbc) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_LAST_OCTET_INVALID);
    return 0;
  }
  const size_t maskedDBLen = emLen - hLen - 1;
  const uint8_t *H = EM + maskedDBLen;
  uint8_t *DB = static_cast<uint8_t *>(OPENSSL_malloc(maskedDBLen));
  if (DB == nullptr) return 0;
  int ok = 0;
  uint8_t H_[EVP_MAX_MD_SIZE];
  size_t i;
  if (!PKCS1_MGF1(DB, maskedDBLen, H, hLen, mgf1Hash)) goto err;
  for (i = 0; i < maskedDBLen; i++) DB[i] ^= EM[i];
  // The signer cleared these bits after masking, so unmasking leaves stray mask bits here that
  // would spoil the search for zeros.
  if (MSBits) DB[0] &= 0xff >> (8 - MSBits);
  // The bound stops i at the last byte, so DB[i] can still be read when all of DB is zero.
  for (i = 0; DB[i] == 0 && i < maskedDBLen - 1; i++) {
  }
  if (DB[i] != 0x01) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_RECOVERY_FAILED);
    goto err;
  }
  i++;
  // A sLen that is still negative accepts whatever salt length the marker's position implies.
  if (sLen >= 0 && maskedDBLen - i != (size_t)sLen) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    goto err;
  }
  if (!pss_hash(H_, Hash, mHash, DB + i, maskedDBLen - i)) goto err;
  if (CRYPTO_memcmp(H_, H, hLen) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_SIGNATURE);
    goto err;
  }
  ok = 1;
err:
  OPENSSL_free(DB);
  return ok;
}

// Fills RSA_size(rsa) bytes of EM with maskedDB || H || 0xbc, after a zero byte if MSBits is 0.
// For a 2048-bit n, a 32-byte hash and a 32-byte salt, DB is 223 bytes: 190 zeros, 0x01 and the
// salt.
int RSA_padding_add_PKCS1_PSS_mgf1(const RSA *rsa, uint8_t *EM, const uint8_t *mHash,
                                   const EVP_MD *Hash, const EVP_MD *mgf1Hash, int sLenRequested) {
  if (mgf1Hash == nullptr) mgf1Hash = Hash;
  const size_t hLen = EVP_MD_size(Hash);
  if (BN_is_zero(rsa->n)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_EMPTY_PUBLIC_KEY);
    return 0;
  }
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 7;
  size_t emLen = RSA_size(rsa);
  if (MSBits == 0) {
    OVX_LC_ASSERT(emLen >= 1);
    *EM++ = 0;
    emLen--;
  }
  if (emLen < hLen + 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  size_t sLen;
  if (sLenRequested == RSA_PSS_SALTLEN_DIGEST) {
    sLen = hLen;
  } else if (sLenRequested == RSA_PSS_SALTLEN_AUTO) {
    // Takes the longest salt that fits: 256 - 32 - 2 = 222 bytes in the same setting.
    sLen = emLen - hLen - 2;
  } else if (sLenRequested < 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    return 0;
  } else {
    sLen = (size_t)sLenRequested;
  }
  if (sLen > emLen - hLen - 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  uint8_t *salt = nullptr;
  if (sLen > 0) {
    salt = static_cast<uint8_t *>(OPENSSL_malloc(sLen));
    if (salt == nullptr) return 0;
    RAND_bytes(salt, sLen);
  }
  const size_t maskedDBLen = emLen - hLen - 1;
  uint8_t *H = EM + maskedDBLen;
  // H must exist first because it seeds the mask, which is generated directly over EM. DB starts
  // with zeros, so there the mask already is the masked value; only the marker and the salt need
  // XORing in.
  int ok = pss_hash(H, Hash, mHash, salt, sLen) && PKCS1_MGF1(EM, maskedDBLen, H, hLen, mgf1Hash);
  if (ok) {
    // DB = PS || 0x01 || salt, applied to the mask in place.
    uint8_t *p = EM + emLen - sLen - hLen - 2;
    *p++ ^= 0x01;
    for (size_t i = 0; i < sLen; i++) *p++ ^= salt[i];
    if (MSBits) EM[0] &= 0xff >> (8 - MSBits);
    EM[emLen - 1] = 0xbc;
  }
  OPENSSL_free(salt);
  return ok;
}
