// The ML-KEM key method: key generation (fresh or from a seed), encapsulation and decapsulation with
// every length checked against the parameter set, and the parameter-set choice of keys and contexts.
#include "crypto/core/evp/internal.h"
#include "crypto/core/kem/internal.h"
#include "ovxlc/rand.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Connects the generic key-context operations to the method table of a KEM parameter set. Each
// operation first settles which set applies, then answers a size query if the output pointers are
// null, then checks lengths, and only after that fetches the key half it needs and calls the set's
// function. Key generation always goes through a seed, either random or given by the caller, and
// installs a new key record in the EVP_PKEY. The exported functions at the end select a set by NID
// for a key or for a keyless context, or build a key from raw public bytes.
struct KEM_PKEY_CTX {
  const KEM *kem;
};

// The context's set, else its key's; pushes "no parameters set" when neither exists.
const KEM *kem_of(EVP_PKEY_CTX *ctx) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  const KEM *kem = static_cast<KEM_PKEY_CTX *>(ctx->data)->kem;
  // The type is tested before the cast, because pkey->pkey holds a KEM_KEY only for this key type.
  if (kem == nullptr && ctx->pkey != nullptr && ctx->pkey->type == EVP_PKEY_KEM && ctx->pkey->pkey != nullptr) {
    kem = static_cast<KEM_KEY *>(ctx->pkey->pkey)->kem;
  }
  if (kem == nullptr) OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
  return kem;
}

// The context's key record, with the needed half present.
const KEM_KEY *kem_key_of(EVP_PKEY_CTX *ctx, bool secret) {
  if (ctx->pkey == nullptr || ctx->pkey->type != EVP_PKEY_KEM || ctx->pkey->pkey == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATON_NOT_INITIALIZED);
    return nullptr;
  }
  const auto *key = static_cast<const KEM_KEY *>(ctx->pkey->pkey);
  // Encapsulation asks for the public half and decapsulation for the secret one, so a key built
  // from raw public bytes can encapsulate but is refused for decapsulation.
  if ((secret ? key->secret_key : key->public_key) == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return nullptr;
  }
  return key;
}

int pkey_kem_init(EVP_PKEY_CTX *ctx) {
  ctx->data = OPENSSL_zalloc(sizeof(KEM_PKEY_CTX));
  return ctx->data != nullptr;
}

void pkey_kem_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

// Generates into a fresh record from seed and installs it in pkey.
int generate(const KEM *kem, EVP_PKEY *pkey, const uint8_t *seed) {
  KEM_KEY *key = KEM_KEY_new();
  if (key == nullptr) return 0;
  key->kem = kem;
  // The set must be recorded in the key before the seed is expanded. After a successful assign the
  // record belongs to pkey; on either failure it is still owned here and must be freed.
  if (!KEM_KEY_set_raw_keypair_from_seed(key, seed, kem->keygen_seed_len) ||
      !EVP_PKEY_assign(pkey, EVP_PKEY_KEM, key)) {
    KEM_KEY_free(key);
    return 0;
  }
  return 1;
}

int pkey_kem_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  const KEM *kem = kem_of(ctx);
  if (kem == nullptr) return 0;
  // The stack buffer is fixed at 64 bytes while generate reads keygen_seed_len bytes from it, so
  // the two must agree.
  OVX_LC_ASSERT(kem->keygen_seed_len == 64);
  uint8_t seed[64];
  OVX_LC_ASSERT(RAND_bytes(seed, sizeof(seed)) == 1);
  const int ok = generate(kem, pkey, seed);
  // The seed determines the whole key pair, so it is wiped whether or not generation succeeded.
  OPENSSL_cleanse(seed, sizeof(seed));
  return ok;
}

// A null seed is a size query that writes the needed length to *seed_len. Otherwise *seed_len must
// equal that length exactly; a longer seed is refused, not truncated. The same seed and set give
// the same key pair.
int pkey_kem_keygen_deterministic(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey, const uint8_t *seed, size_t *seed_len) {
  const KEM *kem = kem_of(ctx);
  if (kem == nullptr) return 0;
  if (seed_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (seed == nullptr) {
    *seed_len = kem->keygen_seed_len;
    return 1;
  }
  if (*seed_len != kem->keygen_seed_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  return generate(kem, pkey, seed);
}

// The output checks of both encapsulations: 1 to go on, 0 failed, 2 answered a size query.
int check_encaps_outputs(const KEM *kem, uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len) {
  if (ct_len == nullptr || ss_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (ct == nullptr && ss == nullptr) {
    *ct_len = kem->ciphertext_len;
    *ss_len = kem->shared_secret_len;
    return 2;
  }
  // Size queries need both pointers null. Passing only one buffer is an error, since a ciphertext
  // without its shared secret, or the reverse, is of no use.
  if (ct == nullptr || ss == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // Larger buffers are fine. The lengths are checked here because the set's function is reached
  // only when this returns 1.
  if (*ct_len < kem->ciphertext_len || *ss_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  return 1;
}

int pkey_kem_encapsulate(EVP_PKEY_CTX *ctx, uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len) {
  const KEM *kem = kem_of(ctx);
  if (kem == nullptr) return 0;
  const int outputs = check_encaps_outputs(kem, ct, ct_len, ss, ss_len);
  // Turns the three-way answer into the hook's result: 2, a size query, becomes 1 for success, and
  // 0 stays 0. The key is looked up only afterwards, so sizes can be asked for before a public key
  // is present.
  if (outputs != 1) return outputs == 2;
  const KEM_KEY *key = kem_key_of(ctx, false);
  return key != nullptr && kem->method->encaps(ct, ct_len, ss, ss_len, key->public_key);
}

int pkey_kem_encapsulate_deterministic(EVP_PKEY_CTX *ctx, uint8_t *ct, size_t *ct_len, uint8_t *ss,
                                       size_t *ss_len, const uint8_t *seed, size_t *seed_len) {
  const KEM *kem = kem_of(ctx);
  if (kem == nullptr) return 0;
  if (seed_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The size query of this variant needs the seed to be null as well, and reports three lengths
  // instead of two.
  if (ct == nullptr && ss == nullptr && seed == nullptr) {
    if (ct_len == nullptr || ss_len == nullptr) return 0;
    *ct_len = kem->ciphertext_len;
    *ss_len = kem->shared_secret_len;
    *seed_len = kem->encaps_seed_len;
    return 1;
  }
  if (seed == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // A result of 2 counts as failure here: with a seed given but both outputs null, the lengths are
  // filled in, yet nothing was encapsulated and the call returns 0.
  if (check_encaps_outputs(kem, ct, ct_len, ss, ss_len) != 1) return 0;
  if (*seed_len != kem->encaps_seed_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  const KEM_KEY *key = kem_key_of(ctx, false);
  return key != nullptr && kem->method->encaps_deterministic(ct, ct_len, ss, ss_len, key->public_key, seed);
}

int pkey_kem_decapsulate(EVP_PKEY_CTX *ctx, uint8_t *ss, size_t *ss_len, const uint8_t *ct, size_t ct_len) {
  const KEM *kem = kem_of(ctx);
  if (kem == nullptr) return 0;
  if (ss_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The size query comes before the checks on ct and on the key, so it works without a ciphertext
  // or a secret key.
  if (ss == nullptr) {
    *ss_len = kem->shared_secret_len;
    return 1;
  }
  if (ct == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The ciphertext length must match exactly because decaps receives no length for it. The output
  // only has to be large enough: for a 32-byte secret, 40 bytes pass and 31 do not.
  if (ct_len != kem->ciphertext_len || *ss_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  const KEM_KEY *key = kem_key_of(ctx, true);
  return key != nullptr && kem->method->decaps(ss, ss_len, ct, key->secret_key);
}

}  // namespace

// Constant-initialised: the other slots stay null.
constexpr EVP_PKEY_METHOD make_kem_pkey_meth() {
  EVP_PKEY_METHOD m{};
  m.pkey_id = EVP_PKEY_KEM;
  m.init = pkey_kem_init;
  m.cleanup = pkey_kem_cleanup;
  m.keygen = pkey_kem_keygen;
  m.keygen_deterministic = pkey_kem_keygen_deterministic;
  m.encapsulate_deterministic = pkey_kem_encapsulate_deterministic;
  m.encapsulate = pkey_kem_encapsulate;
  m.decapsulate = pkey_kem_decapsulate;
  return m;
}
const EVP_PKEY_METHOD kem_pkey_meth = make_kem_pkey_meth();

}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

// Gives pkey a record that names the set but holds no key bytes yet. Encapsulation with it fails
// until a public key is stored.
int EVP_PKEY_kem_set_params(EVP_PKEY *pkey, int nid) {
  const KEM *kem = KEM_find_kem_by_nid(nid);
  if (kem == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  KEM_KEY *key = KEM_KEY_new();
  if (key == nullptr) return 0;
  key->kem = kem;
  evp_pkey_set_method(pkey, evp_pkey_asn1_find(EVP_PKEY_KEM), key);
  return 1;
}

EVP_PKEY *EVP_PKEY_kem_new_raw_key(int nid, const uint8_t *in, size_t len) {
  if (in == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  EVP_PKEY *pkey = EVP_PKEY_new();
  if (pkey == nullptr) return nullptr;
  if (!EVP_PKEY_kem_set_params(pkey, nid)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  auto *key = static_cast<KEM_KEY *>(pkey->pkey);
  // KEM_KEY_set_raw_public_key takes no length, so a short input has to be stopped here. The
  // record already hangs on pkey, which is why the failure paths free pkey and not the key.
  if (len != key->kem->public_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  if (!KEM_KEY_set_raw_public_key(key, in)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

int EVP_PKEY_CTX_kem_set_params(EVP_PKEY_CTX *ctx, int nid) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A context made from a key takes its set from that key. Refusing an override keeps the
  // context's set, which kem_of prefers, from disagreeing with the key's.
  if (ctx->pkey != nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  const KEM *kem = KEM_find_kem_by_nid(nid);
  if (kem == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  static_cast<KEM_PKEY_CTX *>(ctx->data)->kem = kem;
  return 1;
}
