// ML-DSA (FIPS 204): polynomial arithmetic modulo q = 8380417 with Montgomery factor 2^32, the
// samplers, rounding, hints and encodings, and the three parameter sets' key generation, signing and
// verification. Portable bodies; NTT-domain data are in the standard bit-reversed order.
#ifndef OVX_LC_CRYPTO_CORE_MLDSA_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_MLDSA_INTERNAL_H

#include <array>

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {

inline constexpr int32_t kMldsaQ = 8380417;

// The AVX2 kernels of the polynomial routines, taken when AVX2 (word 2, 0x20) is present. They give
// the same polynomials as the portable bodies.
inline constinit Kernel kMldsaAvx2{"mldsa_avx2", {0, 0, 0x20, 0}, true};

// Entry i is 2^32 * 1753^BitRev8(i) mod q, centred; entry 0 is unused.
constexpr std::array<int32_t, 256> mldsa_make_zetas() {
  std::array<int32_t, 256> z{};
  for (int i = 1; i < 256; i++) {
    int rev = 0;
    for (int b = 0; b < 8; b++) rev |= ((i >> b) & 1) << (7 - b);
    int64_t v = 1;
    for (int e = 0; e < rev; e++) v = v * 1753 % kMldsaQ;
    v = (v << 32) % kMldsaQ;
    if (v > kMldsaQ / 2) v -= kMldsaQ;
    z[i] = int32_t(v);
  }
  return z;
}
inline constexpr std::array<int32_t, 256> kMldsaZetas = mldsa_make_zetas();
static_assert(kMldsaZetas[1] == 25847);

struct alignas(32) mldsa_poly {
  int32_t coeffs[256];
};

int32_t mldsa_montgomery_reduce(int64_t a);
// Kernels beside the portable bodies, same contracts.
void mldsa_poly_ntt_avx2(mldsa_poly *a);
void mldsa_poly_invntt_tomont_avx2(mldsa_poly *a);
void mldsa_poly_pointwise_montgomery_avx2(mldsa_poly *a, const mldsa_poly *b);
void mldsa_polyvec_pointwise_acc_avx2(mldsa_poly *out, const mldsa_poly *a, const mldsa_poly *b, int l);
void mldsa_poly_reduce32_avx2(mldsa_poly *a);
void mldsa_poly_cond_add_q_avx2(mldsa_poly *a);
int mldsa_poly_norm_exceeds_avx2(const mldsa_poly *a, int32_t bound);
void mldsa_poly_decompose_88_avx2(mldsa_poly *a1, mldsa_poly *a);
void mldsa_poly_decompose_32_avx2(mldsa_poly *a1, mldsa_poly *a);
void mldsa_poly_use_hint_88_avx2(mldsa_poly *a, const mldsa_poly *hint);
void mldsa_poly_use_hint_32_avx2(mldsa_poly *a, const mldsa_poly *hint);
// The unpacking of gamma1 - z (gamma1 = 2^17, 2^19) and the first buffer of each sampler: five
// SHAKE128 blocks of a matrix entry, one (eta 2) or two (eta 4) SHAKE256 blocks. A sampler returns
// how many coefficients it accepted and may write up to seven more entries of no meaning.
void mldsa_polyz_unpack_17_avx2(mldsa_poly *out, const uint8_t in[576]);
void mldsa_polyz_unpack_19_avx2(mldsa_poly *out, const uint8_t in[640]);
unsigned mldsa_rej_uniform_avx2(int32_t *out, const uint8_t in[840]);
unsigned mldsa_rej_eta2_avx2(int32_t *out, const uint8_t in[136]);
unsigned mldsa_rej_eta4_avx2(int32_t *out, const uint8_t in[272]);
void mldsa_poly_ntt(mldsa_poly *a);
void mldsa_poly_invntt_tomont(mldsa_poly *a);
void mldsa_poly_pointwise_montgomery(mldsa_poly *a, const mldsa_poly *b);
void mldsa_polyvec_pointwise_acc(mldsa_poly *out, const mldsa_poly *a, const mldsa_poly *b, int l);
void mldsa_poly_add(mldsa_poly *r, const mldsa_poly *a);
void mldsa_poly_sub(mldsa_poly *r, const mldsa_poly *a);
void mldsa_poly_shiftl(mldsa_poly *a);  // times 2^13
void mldsa_poly_reduce32(mldsa_poly *a);
void mldsa_poly_cond_add_q(mldsa_poly *a);
// 1 when some |a[i]| >= bound; every coefficient is examined.
int mldsa_poly_norm_exceeds(const mldsa_poly *a, int32_t bound);
void mldsa_poly_power2round(mldsa_poly *a, mldsa_poly *t1);
// gamma2 = (q-1)/88 (suffix 88) or (q-1)/32 (suffix 32): high parts to a1, low parts left in a.
void mldsa_poly_decompose_88(mldsa_poly *a1, mldsa_poly *a);
void mldsa_poly_decompose_32(mldsa_poly *a1, mldsa_poly *a);
int mldsa_make_hint(int32_t a0, int32_t a1, int32_t gamma2);
void mldsa_poly_use_hint_88(mldsa_poly *a, const mldsa_poly *hint);
void mldsa_poly_use_hint_32(mldsa_poly *a, const mldsa_poly *hint);

// Encodings (destination first).
void mldsa_polyt1_pack(uint8_t out[320], const mldsa_poly *a);
void mldsa_polyt1_unpack(mldsa_poly *a, const uint8_t in[320]);
void mldsa_polyt0_pack(uint8_t out[416], const mldsa_poly *a);
void mldsa_polyt0_unpack(mldsa_poly *a, const uint8_t in[416]);
void mldsa_polyeta_pack(uint8_t *out, const mldsa_poly *a, int eta);  // 96 or 128 bytes
void mldsa_polyeta_unpack(mldsa_poly *a, const uint8_t *in, int eta);
void mldsa_polyz_pack(uint8_t *out, const mldsa_poly *a, int gamma1_bits);  // 17 or 19
void mldsa_polyz_unpack(mldsa_poly *a, const uint8_t *in, int gamma1_bits);
void mldsa_polyw1_pack(uint8_t *out, const mldsa_poly *a, int bits);  // 6 (gamma2 88) or 4 (32)

// Samplers.
unsigned mldsa_rej_uniform(int32_t *a, unsigned count, const uint8_t *buf, size_t buflen);
unsigned mldsa_rej_eta(int32_t *a, unsigned count, const uint8_t *buf, size_t buflen, int eta);
// Entry (i, j) of the k x l matrix, row-major, from rho || j || i.
void mldsa_expand_matrix(mldsa_poly *a, const uint8_t rho[32], int k, int l);
// SHAKE256(seed || nonce as two little-endian bytes) rejection-sampled to [-eta, eta].
void mldsa_poly_uniform_eta(mldsa_poly *a, const uint8_t seed[64], uint16_t nonce, int eta);
// SHAKE256(seed || nonce) decoded as a z encoding.
void mldsa_poly_uniform_gamma1(mldsa_poly *a, const uint8_t seed[64], uint16_t nonce, int gamma1_bits);
// SampleInBall: tau coefficients of +-1.
void mldsa_poly_challenge(mldsa_poly *c, const uint8_t *seed, size_t seed_len, int tau);

// The inner routines of the three sets; 0 success, -4 signing gave up, -6 invalid signature,
// -7 inconsistent private key, -9 context longer than 255 bytes.
#define OVX_LC_MLDSA_SET(name)                                                                     \
  int name##_keygen_core(uint8_t *pk, uint8_t *sk, const uint8_t seed[32]);                        \
  int name##_pk_from_sk_core(uint8_t *pk, const uint8_t *sk);                                      \
  int name##_sign_core(uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *pre,        \
                       size_t prelen, const uint8_t rnd[32], const uint8_t *sk, bool external_mu); \
  int name##_sign_ctx_with_rnd(uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *ctx, \
                               size_t ctxlen, const uint8_t rnd[32], const uint8_t *sk);           \
  int name##_sign_ctx(uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *ctx,         \
                      size_t ctxlen, const uint8_t *sk);                                           \
  int name##_verify_core(const uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *pre, \
                         size_t prelen, const uint8_t *pk, bool external_mu);                      \
  int name##_verify_ctx(const uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *ctx, \
                        size_t ctxlen, const uint8_t *pk);                                         \
  int name##_keygen(uint8_t *pk, uint8_t *sk, uint8_t *seed);                                      \
  int name##_keygen_internal(uint8_t *pk, uint8_t *sk, const uint8_t *seed);                       \
  int name##_sign(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *msg,             \
                  size_t msglen, const uint8_t *ctx, size_t ctxlen);                               \
  int name##_sign_extmu(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *mu,        \
                        size_t mulen);                                                             \
  int name##_verify(const uint8_t *pk, const uint8_t *sig, size_t siglen, const uint8_t *msg,      \
                    size_t msglen, const uint8_t *ctx, size_t ctxlen);                             \
  int name##_verify_extmu(const uint8_t *pk, const uint8_t *sig, size_t siglen, const uint8_t *mu, \
                          size_t mulen);                                                           \
  int name##_pack_pk_from_sk(uint8_t *pk, const uint8_t *sk);
OVX_LC_MLDSA_SET(mldsa44)
OVX_LC_MLDSA_SET(mldsa65)
OVX_LC_MLDSA_SET(mldsa87)
#undef OVX_LC_MLDSA_SET

}  // namespace OVX_LC_NAMESPACE

#endif
