// ML-KEM (FIPS 203): polynomial arithmetic modulo q = 3329, the samplers, and the three parameter
// sets' key generation, encapsulation and decapsulation. Portable bodies; NTT-domain data are in
// standard order. Nothing here allocates, pushes errors or branches on secret data.
#ifndef OVX_LC_CRYPTO_CORE_MLKEM_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_MLKEM_INTERNAL_H

#include <array>

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {

inline constexpr int kMlkemQ = 3329;

// The AVX2 kernels of the polynomial routines, taken together when AVX2 (word 2, 0x20) and BMI2
// (word 2, 0x100) are both present. They give the same polynomials as the portable bodies.
inline constinit Kernel kMlkemAvx2{"mlkem_avx2", {0, 0, 0x20 | 0x100, 0}, true};

// Entry k is 2^16 * 17^BitRev7(k) mod q, centred.
constexpr std::array<int16_t, 128> mlkem_make_zetas() {
  std::array<int16_t, 128> z{};
  for (int k = 0; k < 128; k++) {
    int rev = 0;
    for (int b = 0; b < 7; b++) rev |= ((k >> b) & 1) << (6 - b);
    int64_t v = 1;
    for (int e = 0; e < rev; e++) v = v * 17 % kMlkemQ;
    v = v * 65536 % kMlkemQ;
    if (v > kMlkemQ / 2) v -= kMlkemQ;
    z[k] = int16_t(v);
  }
  return z;
}
inline constexpr std::array<int16_t, 128> kMlkemZetas = mlkem_make_zetas();
static_assert(kMlkemZetas[0] == -1044 && kMlkemZetas[1] == -758 && kMlkemZetas[127] == 1628);

struct alignas(32) mlkem_poly {
  int16_t coeffs[256];
};
// Second elements of the NTT pairs times their gammas: one value per pair.
struct alignas(32) mlkem_poly_mulcache {
  int16_t coeffs[128];
};

// Arithmetic (input contracts in the definitions). The kernels beside them, same contracts.
void mlkem_poly_reduce_avx2(mlkem_poly *p);
void mlkem_poly_tomont_avx2(mlkem_poly *p);
void mlkem_poly_ntt_avx2(mlkem_poly *p);
void mlkem_poly_invntt_tomont_avx2(mlkem_poly *p);
void mlkem_poly_reduce(mlkem_poly *p);
void mlkem_poly_tomont(mlkem_poly *p);
void mlkem_poly_ntt(mlkem_poly *p);
void mlkem_poly_invntt_tomont(mlkem_poly *p);
void mlkem_poly_mulcache_compute(mlkem_poly_mulcache *cache, const mlkem_poly *a);
// r = sum over j < n of a[j] * b[j] in the NTT domain, times 2^-16.
void mlkem_polyvec_basemul_acc(mlkem_poly *r, const mlkem_poly *a, const mlkem_poly *b,
                               const mlkem_poly_mulcache *b_cache, int n);
void mlkem_poly_mulcache_compute_avx2(mlkem_poly_mulcache *cache, const mlkem_poly *a);
void mlkem_polyvec_basemul_acc_avx2(mlkem_poly *r, const mlkem_poly *a, const mlkem_poly *b,
                                    const mlkem_poly_mulcache *b_cache, int n);
void mlkem_poly_add(mlkem_poly *r, const mlkem_poly *a);
void mlkem_poly_sub(mlkem_poly *r, const mlkem_poly *a, const mlkem_poly *b);  // r = a - b

// Encodings.
void mlkem_poly_tobytes(uint8_t out[384], const mlkem_poly *p);
void mlkem_poly_frombytes(mlkem_poly *p, const uint8_t in[384]);
void mlkem_poly_tobytes_avx2(uint8_t out[384], const mlkem_poly *p);
void mlkem_poly_frombytes_avx2(mlkem_poly *p, const uint8_t in[384]);
// d = 1, 4, 5, 10 or 11; out holds 32 * d bytes. The input is reduced.
void mlkem_poly_compress(uint8_t *out, const mlkem_poly *p, int d);
void mlkem_poly_decompress(mlkem_poly *p, const uint8_t *in, int d);
// The kernels of d = 4, 5, 10 and 11 (d = 1 is the message, always portable).
void mlkem_poly_compress_avx2(uint8_t *out, const mlkem_poly *p, int d);
void mlkem_poly_decompress_avx2(mlkem_poly *p, const uint8_t *in, int d);
void mlkem_poly_frommsg(mlkem_poly *p, const uint8_t msg[32]);
void mlkem_poly_tomsg(uint8_t msg[32], const mlkem_poly *p);

// Sampling.
unsigned mlkem_rej_uniform(int16_t *coeffs, unsigned count, const uint8_t *buf, size_t buflen);
// The first coefficients of an empty polynomial from a buffer of whole 12-byte steps.
unsigned mlkem_rej_uniform_avx2(int16_t *coeffs, const uint8_t *buf, size_t buflen);
// The k*k matrix from rho, row-major; entry (i, j) from rho || j || i, or rho || i || j transposed.
void mlkem_gen_matrix(mlkem_poly *a, const uint8_t rho[32], bool transposed, int k);
// The same without the single entry that k = 3 leaves after its two four-entry batches (entry 8);
// that one comes from the SHAKE128 stream of mlkem_matrix_last_seed, through
// mlkem_poly_rej_uniform_stream: buf holds the first len bytes of the stream (whole blocks, at least
// three), state continues it.
void mlkem_gen_matrix_x4(mlkem_poly *a, const uint8_t rho[32], bool transposed, int k);
void mlkem_matrix_last_seed(uint8_t seed[34], const uint8_t rho[32]);
void mlkem_poly_rej_uniform_stream(mlkem_poly *out, const uint8_t *buf, size_t len, uint64_t state[25]);
// SHAKE256 of each input, outlen bytes each.
void mlkem_prf_x4(const uint8_t *in0, const uint8_t *in1, const uint8_t *in2, const uint8_t *in3,
                  size_t inlen, uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3,
                  size_t outlen);
void mlkem_poly_cbd2(mlkem_poly *p, const uint8_t buf[128]);
void mlkem_poly_cbd3(mlkem_poly *p, const uint8_t buf[192]);
// Up to four eta = 2 polynomials from seed || nonce; poly3 may be null.
void mlkem_poly_getnoise_eta2_x4(mlkem_poly *poly0, mlkem_poly *poly1, mlkem_poly *poly2,
                                 mlkem_poly *poly3, const uint8_t seed[32], uint8_t nonce0,
                                 uint8_t nonce1, uint8_t nonce2, uint8_t nonce3);

// All ones (as a byte) when the n bytes differ; no early exit.
uint8_t mlkem_ct_differs(const uint8_t *a, const uint8_t *b, size_t n);

// The three parameter sets. Results: 0 success; 1 null output or small capacity; -4 encapsulation
// key fails its modulus check; -5 decapsulation key fails its hash check.
#define OVX_LC_MLKEM_SET(name)                                                                     \
  int name##_keypair_derand(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len,              \
                            const uint8_t seed[64]);                                               \
  int name##_keygen_deterministic(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len,        \
                                  const uint8_t *seed);                                            \
  int name##_enc_derand(uint8_t *ct, uint8_t ss[32], const uint8_t *pk, const uint8_t coins[32]);  \
  int name##_enc(uint8_t *ct, uint8_t ss[32], const uint8_t *pk);                                  \
  int name##_dec(uint8_t ss[32], const uint8_t *ct, const uint8_t *sk);                            \
  int name##_ek_modulus_check(const uint8_t *pk);
OVX_LC_MLKEM_SET(mlkem512)
OVX_LC_MLKEM_SET(mlkem768)
OVX_LC_MLKEM_SET(mlkem1024)
#undef OVX_LC_MLKEM_SET

}  // namespace OVX_LC_NAMESPACE

#endif
