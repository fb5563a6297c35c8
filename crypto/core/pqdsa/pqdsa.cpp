// ML-DSA parameter-set records, filled once at their first lookup and read-only afterwards.
#include "crypto/core/pqdsa/internal.h"
#include "crypto/core/mldsa/internal.h"
#include "ovxlc/nid.h"

namespace OVX_LC_NAMESPACE {
namespace {

struct Entry {
  CRYPTO_once_t once;
  PQDSA record;
};

constexpr uint8_t kOids[3][9] = {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11},
                                 {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12},
                                 {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13}};

CRYPTO_once_t g_method_once[3] = {CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT};
PQDSA_METHOD g_methods[3];
Entry g_entries[3] = {{CRYPTO_ONCE_INIT, {}}, {CRYPTO_ONCE_INIT, {}}, {CRYPTO_ONCE_INIT, {}}};

#define OVX_LC_PQDSA_METHOD(name)                                                                   \
  PQDSA_METHOD {                                                                                    \
    name##_keygen, name##_keygen_internal, name##_sign, name##_sign_extmu, name##_verify,           \
        name##_verify_extmu, name##_pack_pk_from_sk                                                 \
  }

template <int kIndex>
void init_method() {
  if constexpr (kIndex == 0) {
    g_methods[0] = OVX_LC_PQDSA_METHOD(mldsa44);
  } else if constexpr (kIndex == 1) {
    g_methods[1] = OVX_LC_PQDSA_METHOD(mldsa65);
  } else {
    g_methods[2] = OVX_LC_PQDSA_METHOD(mldsa87);
  }
}
#undef OVX_LC_PQDSA_METHOD

template <int kIndex>
void init_record() {
  static constexpr int kNids[3] = {NID_MLDSA44, NID_MLDSA65, NID_MLDSA87};
  static constexpr const char *kNames[3] = {"MLDSA44", "MLDSA65", "MLDSA87"};
  static constexpr size_t kPublic[3] = {1312, 1952, 2592}, kPrivate[3] = {2560, 4032, 4896};
  static constexpr size_t kSignature[3] = {2420, 3309, 4627};
  PQDSA &r = g_entries[kIndex].record;
  r.nid = kNids[kIndex];
  r.oid = kOids[kIndex];
  r.oid_len = 9;
  r.name = kNames[kIndex];
  r.public_key_len = kPublic[kIndex];
  r.private_key_len = kPrivate[kIndex];
  r.signature_len = kSignature[kIndex];
  r.keygen_seed_len = 32;
  r.sign_seed_len = 32;
  r.external_mu_len = 64;
  CRYPTO_once(&g_method_once[kIndex], init_method<kIndex>);
  r.method = &g_methods[kIndex];
}

template <int kIndex>
const PQDSA *lookup() {
  CRYPTO_once(&g_entries[kIndex].once, init_record<kIndex>);
  return &g_entries[kIndex].record;
}

}  // namespace
}  // namespace OVX_LC_NAMESPACE

const PQDSA *PQDSA_find_dsa_by_nid(int nid) {
  using namespace OVX_LC_NAMESPACE;
  switch (nid) {
    case NID_MLDSA44: return lookup<0>();
    case NID_MLDSA65: return lookup<1>();
    case NID_MLDSA87: return lookup<2>();
    default: return nullptr;
  }
}
