// ML-DSA parameter-set records, filled once at their first lookup and read-only afterwards.
#include "crypto/core/pqdsa/internal.h"
#include "crypto/core/mldsa/internal.h"
#include "ovxlc/err.h"
#include "ovxlc/evp.h"
#include "ovxlc/mem.h"
#include "ovxlc/nid.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Hands out the parameter-set record for a NID and loads raw key bytes into a PQDSA_KEY. A lookup
// runs a once per set that fills the record, and inside it a second once that fills the method
// table; index 0, 1 or 2 means the same set in all the tables. The setters read the lengths and
// operations from key->pqdsa, so a set must be chosen before they run. Apart from the public-key
// setter, they build new buffers in a Buffers holder and install them only after the last check
// has passed.
struct PqdsaEntry {
  CRYPTO_once_t once;
  PQDSA record;
};

// Rows follow the index order of the other tables. They hold the OID contents without tag and
// length, and the 9 here is the value stored in oid_len.
constexpr uint8_t kPqdsaOids[3][9] = {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11},
                                 {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12},
                                 {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13}};

CRYPTO_once_t g_pqdsa_method_once[3] = {CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT};
PQDSA_METHOD g_pqdsa_methods[3];
PqdsaEntry g_pqdsa_entries[3] = {{CRYPTO_ONCE_INIT, {}}, {CRYPTO_ONCE_INIT, {}}, {CRYPTO_ONCE_INIT, {}}};

// The initializer is positional, so the names must stay in the member order of PQDSA_METHOD.
#define OVX_LC_PQDSA_METHOD(name)                                                                   \
  PQDSA_METHOD {                                                                                    \
    name##_keygen, name##_keygen_internal, name##_sign, name##_sign_extmu, name##_verify,           \
        name##_verify_extmu, name##_pack_pk_from_sk                                                 \
  }

// The index is a template parameter because CRYPTO_once takes a function without arguments.
template <int kIndex>
void init_pqdsa_method() {
  if constexpr (kIndex == 0) {
    g_pqdsa_methods[0] = OVX_LC_PQDSA_METHOD(mldsa44);
  } else if constexpr (kIndex == 1) {
    g_pqdsa_methods[1] = OVX_LC_PQDSA_METHOD(mldsa65);
  } else {
    g_pqdsa_methods[2] = OVX_LC_PQDSA_METHOD(mldsa87);
  }
}
#undef OVX_LC_PQDSA_METHOD

template <int kIndex>
void init_pqdsa_record() {
  static constexpr int kNids[3] = {NID_MLDSA44, NID_MLDSA65, NID_MLDSA87};
  static constexpr const char *kNames[3] = {"MLDSA44", "MLDSA65", "MLDSA87"};
  static constexpr size_t kPublic[3] = {1312, 1952, 2592}, kPrivate[3] = {2560, 4032, 4896};
  static constexpr size_t kSignature[3] = {2420, 3309, 4627};
  PQDSA &r = g_pqdsa_entries[kIndex].record;
  r.nid = kNids[kIndex];
  r.oid = kPqdsaOids[kIndex];
  r.oid_len = 9;
  r.name = kNames[kIndex];
  r.public_key_len = kPublic[kIndex];
  r.private_key_len = kPrivate[kIndex];
  r.signature_len = kSignature[kIndex];
  r.keygen_seed_len = 32;
  r.sign_seed_len = 32;
  r.external_mu_len = 64;
  // This uses a different once object from the one that is running this function, so the nesting
  // cannot wait on itself. The table is filled before the record is handed out.
  CRYPTO_once(&g_pqdsa_method_once[kIndex], init_pqdsa_method<kIndex>);
  r.method = &g_pqdsa_methods[kIndex];
}

template <int kIndex>
const PQDSA *lookup_pqdsa() {
  // Threads that arrive during the first fill wait here, so the returned record is complete. It
  // has static storage and callers must not free it.
  CRYPTO_once(&g_pqdsa_entries[kIndex].once, init_pqdsa_record<kIndex>);
  return &g_pqdsa_entries[kIndex].record;
}

}  // namespace
}  // namespace OVX_LC_NAMESPACE

const PQDSA *PQDSA_find_dsa_by_nid(int nid) {
  using namespace OVX_LC_NAMESPACE;
  switch (nid) {
    case NID_MLDSA44: return lookup_pqdsa<0>();
    case NID_MLDSA65: return lookup_pqdsa<1>();
    case NID_MLDSA87: return lookup_pqdsa<2>();
    default: return nullptr;
  }
}

// Zeroed memory leaves the set and all three buffers null; PQDSA_KEY_init or an assignment to
// pqdsa has to follow before a setter is called.
PQDSA_KEY *PQDSA_KEY_new(void) { return static_cast<PQDSA_KEY *>(OPENSSL_zalloc(sizeof(PQDSA_KEY))); }

namespace {

// The record's three buffers, taken over or released together.
struct Buffers {
  // There is no destructor, so a function must release or install its holder on every path, or the
  // buffers leak.
  uint8_t *public_key = nullptr;
  uint8_t *private_key = nullptr;
  uint8_t *seed = nullptr;

  void release() {
    OPENSSL_free(public_key);
    OPENSSL_free(private_key);
    OPENSSL_free(seed);
    public_key = private_key = seed = nullptr;
  }
  // The record gives up its old buffers for these; this holder is empty afterwards.
  void install(PQDSA_KEY *key) {
    // A null member here still frees the record's old buffer, which is how a setter drops a seed
    // that no longer fits.
    OPENSSL_free(key->public_key);
    OPENSSL_free(key->private_key);
    OPENSSL_free(key->seed);
    key->public_key = public_key;
    key->private_key = private_key;
    key->seed = seed;
    public_key = private_key = seed = nullptr;
  }
};

uint8_t *alloc(size_t len) { return static_cast<uint8_t *>(OPENSSL_malloc(len)); }

bool has_length(const CBS *in, size_t len) { return CBS_len(in) == len; }

}  // namespace

int PQDSA_KEY_init(PQDSA_KEY *key, const PQDSA *pqdsa) {
  if (key == nullptr || pqdsa == nullptr) return 0;
  Buffers fresh{static_cast<uint8_t *>(OPENSSL_zalloc(pqdsa->public_key_len)),
                static_cast<uint8_t *>(OPENSSL_zalloc(pqdsa->private_key_len)),
                static_cast<uint8_t *>(OPENSSL_zalloc(pqdsa->keygen_seed_len))};
  const bool ok = fresh.public_key != nullptr && fresh.private_key != nullptr && fresh.seed != nullptr;
  if (!ok) fresh.release();
  // After a failed allocation the holder is empty, so installing it clears the record's old
  // buffers too, and the set becomes null with them.
  fresh.install(key);
  key->pqdsa = ok ? pqdsa : nullptr;
  return ok;
}

void PQDSA_KEY_free(PQDSA_KEY *key) {
  if (key == nullptr) return;
  key->pqdsa = nullptr;
  Buffers{}.install(key);
  OPENSSL_free(key);
}

const PQDSA *PQDSA_KEY_get0_dsa(const PQDSA_KEY *key) { return key == nullptr ? nullptr : key->pqdsa; }

int PQDSA_KEY_set_raw_public_key(PQDSA_KEY *key, CBS *in) {
  const PQDSA *set = key->pqdsa;
  if (!has_length(in, set->public_key_len)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  OPENSSL_free(key->public_key);
  key->public_key = static_cast<uint8_t *>(OPENSSL_memdup(CBS_data(in), CBS_len(in)));
  return key->public_key != nullptr;
}

int PQDSA_KEY_set_raw_private_key(PQDSA_KEY *key, CBS *in) {
  const PQDSA *set = key->pqdsa;
  if (!has_length(in, set->private_key_len)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  // The seed member stays null, so a successful install removes any earlier seed, which could
  // belong to another private key.
  Buffers fresh{alloc(set->public_key_len), static_cast<uint8_t *>(OPENSSL_memdup(CBS_data(in), CBS_len(in)))};
  if (fresh.public_key == nullptr || fresh.private_key == nullptr) {
    fresh.release();
    return 0;
  }
  if (!set->method->pack_pk_from_sk(fresh.public_key, fresh.private_key)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    fresh.release();
    return 0;
  }
  fresh.install(key);
  return 1;
}

int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY *key, CBS *in) {
  const PQDSA *set = key->pqdsa;
  if (!has_length(in, set->keygen_seed_len)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  Buffers fresh{alloc(set->public_key_len), alloc(set->private_key_len), alloc(set->keygen_seed_len)};
  if (fresh.public_key == nullptr || fresh.private_key == nullptr || fresh.seed == nullptr) {
    fresh.release();
    return 0;
  }
  // The seed is read in place first, because CBS_copy_bytes below advances the input past it.
  if (!set->method->keygen_internal(fresh.public_key, fresh.private_key, CBS_data(in))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    fresh.release();
    return 0;
  }
  if (!CBS_copy_bytes(in, fresh.seed, set->keygen_seed_len)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    fresh.release();
    return 0;
  }
  fresh.install(key);
  return 1;
}

int PQDSA_KEY_set_raw_keypair(PQDSA_KEY *key, CBS *seed, CBS *private_key) {
  const PQDSA *set = key->pqdsa;
  if (!has_length(seed, set->keygen_seed_len) || !has_length(private_key, set->private_key_len)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  // Only the public keys must agree: the given private key may differ from the seed's in K.
  Buffers expanded{alloc(set->public_key_len), alloc(set->private_key_len)};
  // This holder gets the public key derived from the caller's private key, while expanded has the
  // pair derived from the seed and is used only for the comparison.
  Buffers fresh{alloc(set->public_key_len)};
  int ok = 0;
  if (expanded.public_key == nullptr || expanded.private_key == nullptr || fresh.public_key == nullptr) {
    // no memory; the allocator has reported it
  } else if (!set->method->keygen_internal(expanded.public_key, expanded.private_key, CBS_data(seed)) ||
             !set->method->pack_pk_from_sk(fresh.public_key, CBS_data(private_key)) ||
             CRYPTO_memcmp(expanded.public_key, fresh.public_key, set->public_key_len) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  } else {
    // The caller's private key is stored, not the one expanded from the seed. If either copy
    // fails, ok is 0 and the record is untouched.
    fresh.private_key = static_cast<uint8_t *>(OPENSSL_memdup(CBS_data(private_key), CBS_len(private_key)));
    fresh.seed = static_cast<uint8_t *>(OPENSSL_memdup(CBS_data(seed), CBS_len(seed)));
    ok = fresh.private_key != nullptr && fresh.seed != nullptr;
  }
  expanded.release();
  if (ok) fresh.install(key);
  // After an install the holder is empty and this does nothing; otherwise it frees whatever was
  // allocated.
  fresh.release();
  return ok;
}
