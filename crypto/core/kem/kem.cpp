// ML-KEM parameter-set records, filled once at their first lookup and read-only afterwards.
#include "crypto/core/kem/internal.h"
#include "crypto/core/mlkem/internal.h"
#include "ovxlc/nid.h"

namespace OVX_LC_NAMESPACE {
namespace {

using DerandEnc = int (*)(uint8_t *, uint8_t *, const uint8_t *, const uint8_t *);
using RandomEnc = int (*)(uint8_t *, uint8_t *, const uint8_t *);
using Dec = int (*)(uint8_t *, const uint8_t *, const uint8_t *);

// The output checks shared by the three sets; the routine reports 0 for success.
bool outputs_fit(const uint8_t *ct, const size_t *ct_len, const uint8_t *ss, const size_t *ss_len,
                 size_t ct_need) {
  // The null tests come before any write, and a larger capacity than needed is accepted. For the
  // 768 set a ct capacity of 1088 passes, while 1087 fails with nothing written. The 32 is the
  // shared secret's length, the same in each of the three sets.
  return ct != nullptr && *ct_len >= ct_need && ss != nullptr && *ss_len >= 32;
}

// The routine and its ciphertext length are template arguments, so each instance is a plain
// function whose address fits a KEM_METHOD slot.
template <size_t kCiphertextLen, DerandEnc kEnc>
int encaps_deterministic(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len, const uint8_t *pk,
                         const uint8_t *seed) {
  // The capacity check must stay left of the call: kEnc is given no lengths and could not stop at
  // the end of a short buffer. Both lengths are written only after it succeeds, which keeps the
  // rule that a failure leaves them unchanged.
  if (!outputs_fit(ct, ct_len, ss, ss_len, kCiphertextLen) || kEnc(ct, ss, pk, seed) != 0) return 0;
  *ct_len = kCiphertextLen;
  *ss_len = 32;
  return 1;
}

template <size_t kCiphertextLen, RandomEnc kEnc>
int encaps(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len, const uint8_t *pk) {
  if (!outputs_fit(ct, ct_len, ss, ss_len, kCiphertextLen) || kEnc(ct, ss, pk) != 0) return 0;
  *ct_len = kCiphertextLen;
  *ss_len = 32;
  return 1;
}

template <Dec kDec>
int decaps(uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *sk) {
  // No ciphertext length reaches this point, so the caller must have matched it to the set
  // beforehand.
  if (ss == nullptr || *ss_len < 32 || kDec(ss, ct, sk) != 0) return 0;
  *ss_len = 32;
  return 1;
}

struct Entry {
  CRYPTO_once_t once;
  KEM record;
};

// These are the contents octets of the object identifiers, without the DER tag and length bytes.
// The three differ only in the last byte.
constexpr uint8_t kOid512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x01};
constexpr uint8_t kOid768[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x02};
constexpr uint8_t kOid1024[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x03};

// The tables have once flags apart from those of the records, because init_record runs inside its
// record's once and starts this one from there.
CRYPTO_once_t g_method_once[3] = {CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT};
KEM_METHOD g_methods[3];
Entry g_entries[3] = {{CRYPTO_ONCE_INIT, {}}, {CRYPTO_ONCE_INIT, {}}, {CRYPTO_ONCE_INIT, {}}};

// CRYPTO_once takes a function without arguments, so the set's index travels as a template
// parameter.
template <int kIndex>
void init_method() {
  KEM_METHOD &m = g_methods[kIndex];
  if constexpr (kIndex == 0) {
    // The length given to the wrappers must equal this set's kCiphertext entry in init_record,
    // since callers size buffers from the record and the wrappers check against this number.
    m = {mlkem512_keygen_deterministic, encaps_deterministic<768, mlkem512_enc_derand>,
         encaps<768, mlkem512_enc>, decaps<mlkem512_dec>};
  } else if constexpr (kIndex == 1) {
    m = {mlkem768_keygen_deterministic, encaps_deterministic<1088, mlkem768_enc_derand>,
         encaps<1088, mlkem768_enc>, decaps<mlkem768_dec>};
  } else {
    m = {mlkem1024_keygen_deterministic, encaps_deterministic<1568, mlkem1024_enc_derand>,
         encaps<1568, mlkem1024_enc>, decaps<mlkem1024_dec>};
  }
}

template <int kIndex>
void init_record() {
  // Position in each array is the set's index, in the same order as init_method and
  // KEM_find_kem_by_nid.
  static constexpr int kNids[3] = {NID_MLKEM512, NID_MLKEM768, NID_MLKEM1024};
  static const uint8_t *const kOids[3] = {kOid512, kOid768, kOid1024};
  static constexpr const char *kNames[3] = {"MLKEM512 ", "MLKEM768 ", "MLKEM1024 "};
  // The sizes follow from the module rank k of 2, 3 or 4. For k = 3 the public key is 384 * 3 + 32
  // = 1184 and the secret key 768 * 3 + 96 = 2400.
  static constexpr size_t kPublic[3] = {800, 1184, 1568}, kSecret[3] = {1632, 2400, 3168};
  static constexpr size_t kCiphertext[3] = {768, 1088, 1568};
  KEM &r = g_entries[kIndex].record;
  r.nid = kNids[kIndex];
  r.oid = kOids[kIndex];
  r.oid_len = 9;
  r.name = kNames[kIndex];
  r.public_key_len = kPublic[kIndex];
  r.secret_key_len = kSecret[kIndex];
  r.ciphertext_len = kCiphertext[kIndex];
  r.shared_secret_len = 32;
  r.keygen_seed_len = 64;
  r.encaps_seed_len = 32;
  // The table is filled before the record points to it, so whoever gets a record from lookup can
  // call through `method` at once.
  CRYPTO_once(&g_method_once[kIndex], init_method<kIndex>);
  r.method = &g_methods[kIndex];
}

template <int kIndex>
const KEM *lookup() {
  CRYPTO_once(&g_entries[kIndex].once, init_record<kIndex>);
  return &g_entries[kIndex].record;
}

}  // namespace
}  // namespace OVX_LC_NAMESPACE

const KEM *KEM_find_kem_by_nid(int nid) {
  using namespace OVX_LC_NAMESPACE;
  switch (nid) {
    case NID_MLKEM512: return lookup<0>();
    case NID_MLKEM768: return lookup<1>();
    case NID_MLKEM1024: return lookup<2>();
    default: return nullptr;
  }
}

// Zeroed memory gives null pointers throughout, the state that KEM_KEY_init and release_halves
// rely on.
KEM_KEY *KEM_KEY_new(void) { return static_cast<KEM_KEY *>(OPENSSL_zalloc(sizeof(KEM_KEY))); }

namespace {

// Besides the halves this drops the seed. Nulling the pointers prevents a second free and lets
// KEM_KEY_set_raw_keypair_from_seed see that the key has no halves.
void release_halves(KEM_KEY *key) {
  OPENSSL_free(key->public_key);
  OPENSSL_free(key->secret_key);
  OPENSSL_free(key->seed);
  key->public_key = key->secret_key = key->seed = nullptr;
}

}  // namespace

// Whatever the key held before is released first. On success the buffers are allocated but not
// filled; on a failed allocation the key ends up with neither buffers nor set.
int KEM_KEY_init(KEM_KEY *key, const KEM *kem) {
  if (key == nullptr || kem == nullptr) return 0;
  key->kem = nullptr;
  release_halves(key);
  key->kem = kem;
  key->public_key = static_cast<uint8_t *>(OPENSSL_malloc(kem->public_key_len));
  key->secret_key = static_cast<uint8_t *>(OPENSSL_malloc(kem->secret_key_len));
  if (key->public_key == nullptr || key->secret_key == nullptr) {
    release_halves(key);
    key->kem = nullptr;
    return 0;
  }
  return 1;
}

// The KEM record is static and shared, so only the pointer to it is dropped.
void KEM_KEY_free(KEM_KEY *key) {
  if (key == nullptr) return;
  key->kem = nullptr;
  release_halves(key);
  OPENSSL_free(key);
}

const KEM *KEM_KEY_get0_kem(const KEM_KEY *key) { return key == nullptr ? nullptr : key->kem; }

namespace {

// Copying before freeing keeps the old value when memory runs out, and lets `in` point into the
// buffer being replaced.
int replace_copy(uint8_t **slot, const uint8_t *in, size_t len) {
  auto *copy = static_cast<uint8_t *>(OPENSSL_memdup(in, len));
  if (copy == nullptr) return 0;
  OPENSSL_free(*slot);
  *slot = copy;
  return 1;
}

}  // namespace

// The key must be non-null and have its set chosen, as the length is read through key->kem
// unchecked.
int KEM_KEY_set_raw_public_key(KEM_KEY *key, const uint8_t *in) {
  return replace_copy(&key->public_key, in, key->kem->public_key_len);
}

int KEM_KEY_set_raw_secret_key(KEM_KEY *key, const uint8_t *in) {
  return replace_copy(&key->secret_key, in, key->kem->secret_key_len);
}

int KEM_KEY_set_raw_keypair_from_seed(KEM_KEY *key, const uint8_t *seed, size_t seed_len) {
  if (key == nullptr || seed == nullptr || key->kem == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A key fresh from KEM_KEY_init already owns both buffers and is refused here; the set must be
  // chosen while both halves are null.
  if (key->public_key != nullptr || key->secret_key != nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  const KEM *kem = key->kem;
  // A shorter seed is refused with the same reason as a longer one: 63 and 65 bytes both give
  // ERR_R_OVERFLOW.
  if (seed_len != kem->keygen_seed_len) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return 0;
  }
  if (!KEM_KEY_init(key, kem)) return 0;
  size_t pk_len = kem->public_key_len, sk_len = kem->secret_key_len;
  if (!kem->method->keygen_deterministic(key->public_key, &pk_len, key->secret_key, &sk_len, seed)) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    // The set stays chosen here, so the call can be repeated with another seed. A failure inside
    // KEM_KEY_init clears the set as well.
    release_halves(key);
    return 0;
  }
  // The key keeps a copy of the seed, and if that copy fails the finished halves are dropped too,
  // so no key is left without its seed.
  key->seed = static_cast<uint8_t *>(OPENSSL_memdup(seed, seed_len));
  if (key->seed == nullptr) {
    release_halves(key);
    return 0;
  }
  return 1;
}
