// ML-DSA-44, -65 and -87: key generation, hedged signing (message with context, or external mu) and
// verification. One template body, instantiated per parameter set with its constants built in.
#include "crypto/core/mldsa/internal.h"
#include "crypto/core/sha/internal.h"
#include "ovxlc/mem.h"
#include "ovxlc/rand.h"
#include "ovxlc/sha.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Derives key pairs, signs and verifies for three parameter sets through one class template whose
// sizes, offsets and bounds are compile-time constants. Key generation expands a seed and writes
// both packed keys; signing unpacks the private key once, then repeats attempts with fresh masks
// until one passes the norm and hint checks; verification rebuilds the commitment from the
// signature and public key and compares hashes. Secret vectors are range-checked or packed as
// plain coefficients and multiplied in the NTT domain, so the order of unpack, check and transform
// matters. The core routines return zero or a negative code, while the table entries turn that
// into 1 or 0.
template <int K>
struct MldsaSet;
template <>
struct MldsaSet<4> {
  static constexpr int L = 4, eta = 2, tau = 39, gamma1_bits = 17, omega = 80, ctilde = 32;
  static constexpr int32_t gamma2 = (kMldsaQ - 1) / 88;
  // The signing loop stops when kappa equals this value exactly, so it must be a multiple of L,
  // and it must stay below 65536 so that kappa + j fits the 16-bit nonce. Here 65528 / 4 allows
  // 16382 attempts.
  static constexpr int kStop = 65528;
};
template <>
struct MldsaSet<6> {
  static constexpr int L = 5, eta = 4, tau = 49, gamma1_bits = 19, omega = 55, ctilde = 48;
  static constexpr int32_t gamma2 = (kMldsaQ - 1) / 32;
  // With L = 5 this allows 65530 / 5 = 13106 attempts.
  static constexpr int kStop = 65530;
};
template <>
struct MldsaSet<8> {
  static constexpr int L = 7, eta = 2, tau = 60, gamma1_bits = 19, omega = 75, ctilde = 64;
  static constexpr int32_t gamma2 = (kMldsaQ - 1) / 32;
  // With L = 7 this allows 65527 / 7 = 9361 attempts.
  static constexpr int kStop = 65527;
};

// Marks a value derived from secrets as public: the rejection decisions and the challenge of each
// attempt are independent of the key once the attempt is over (FIPS 204 lets them leak).
template <typename T>
void declassify(T *v) {
  // The size comes from the pointed-to type, so an array must be passed by its own address:
  // &st.ctilde_buf covers all ctilde bytes, whereas a pointer to its first element would cover
  // one.
  CONSTTIME_DECLASSIFY(v, sizeof(*v));
}

// All byte offsets for one parameter set follow from the constants below. The private key is laid
// out as rho (32), key (32), tr (64), s1, s2, t0; the signature as c-tilde, z, hint positions,
// hint counts. Signing, verification and key checking share these offsets, so a change to one
// changes the wire format for all.
template <int K>
struct Mldsa {
  using S = MldsaSet<K>;
  static constexpr int L = S::L, eta = S::eta, omega = S::omega, ctilde = S::ctilde;
  static constexpr int32_t gamma1 = int32_t{1} << S::gamma1_bits, gamma2 = S::gamma2;
  // The largest coefficient that the challenge times a secret polynomial can reach: tau terms of
  // +-1, each times at most eta. For K = 6 that is 49 * 4 = 196.
  static constexpr int32_t beta = S::tau * eta;
  // Coefficients in [-2, 2] take 3 bits, 256 * 3 / 8 = 96 bytes; those in [-4, 4] take 4 bits, 128
  // bytes.
  static constexpr size_t kEtaBytes = eta == 2 ? 96 : 128;
  static constexpr size_t kZBytes = S::gamma1_bits == 17 ? 576 : 640;
  // The larger divisor gives 44 possible high parts, which need 6 bits; the other gives 16, which
  // fit in 4.
  static constexpr int kW1Bits = gamma2 == (kMldsaQ - 1) / 88 ? 6 : 4;
  static constexpr size_t kW1Bytes = 32 * kW1Bits;
  static constexpr size_t kPublicKeyBytes = 32 + 320 * K;
  static constexpr size_t kS1Offset = 128, kS2Offset = kS1Offset + L * kEtaBytes;
  static constexpr size_t kT0Offset = kS2Offset + K * kEtaBytes;
  // For K = 4: s2 starts at 128 + 4 * 96 = 512, t0 at 512 + 4 * 96 = 896, and the key ends at 896
  // + 4 * 416 = 2560.
  static constexpr size_t kPrivateKeyBytes = kT0Offset + 416 * K;
  static constexpr size_t kHintOffset = ctilde + L * kZBytes;
  // The hint section holds omega position bytes followed by one running count per row. For K = 4:
  // 32 + 4 * 576 = 2336, plus 80 + 4, gives 2420.
  static constexpr size_t kSignatureBytes = kHintOffset + omega + K;

  static void decompose(mldsa_poly *a1, mldsa_poly *a) {
    if constexpr (kW1Bits == 6) {
      mldsa_poly_decompose_88(a1, a);
    } else {
      mldsa_poly_decompose_32(a1, a);
    }
  }
  static void use_hint(mldsa_poly *a, const mldsa_poly *h) {
    if constexpr (kW1Bits == 6) {
      mldsa_poly_use_hint_88(a, h);
    } else {
      mldsa_poly_use_hint_32(a, h);
    }
  }

  // t = A * s1 + s2, split into the t1 and t0 encodings.
  static void compute_t(uint8_t *t1_packed, uint8_t *t0_packed, const mldsa_poly *s1_hat,
                        const mldsa_poly *s2, const uint8_t rho[32]) {
    // s1_hat must already be in the NTT domain, while s2 must be plain coefficients, because it is
    // added after the inverse transform.
    mldsa_poly a[K * L], t, t1;
    mldsa_expand_matrix(a, rho, K, L);
    for (int i = 0; i < K; i++) {
      mldsa_polyvec_pointwise_acc(&t, &a[L * i], s1_hat, L);
      mldsa_poly_invntt_tomont(&t);
      mldsa_poly_add(&t, &s2[i]);
      // The sum with s2 is brought back near zero and negatives are then lifted by q, since
      // power2round splits a non-negative representative. It leaves the low part t0 in t and puts
      // the high part in t1.
      mldsa_poly_reduce32(&t);
      mldsa_poly_cond_add_q(&t);
      mldsa_poly_power2round(&t, &t1);
      mldsa_polyt1_pack(t1_packed + 320 * i, &t1);
      mldsa_polyt0_pack(t0_packed + 416 * i, &t);
    }
    // t contains t0, which goes into the private key and not the public one, so the working copies
    // are erased.
    OPENSSL_cleanse(&t, sizeof(t));
    OPENSSL_cleanse(&t1, sizeof(t1));
    OPENSSL_cleanse(a, sizeof(a));
  }

  static int keygen_core(uint8_t *pk, uint8_t *sk, const uint8_t seed[32]) {
    uint8_t input[34], expanded[128], tr[64];
    lc_memcpy(input, seed, 32);
    // The dimensions are hashed with the seed, so the same 32 bytes give unrelated keys under
    // different parameter sets.
    input[32] = uint8_t(K);
    input[33] = uint8_t(L);
    SHAKE256(input, sizeof(input), expanded, sizeof(expanded));
    const uint8_t *rho = expanded, *rho_prime = expanded + 32, *key = expanded + 96;
    mldsa_poly s1[L], s2[K];
    // Both vectors draw on the same seed, so their nonces must not overlap: s1 uses 0 to L - 1 and
    // s2 continues from L to L + K - 1.
    for (int j = 0; j < L; j++) mldsa_poly_uniform_eta(&s1[j], rho_prime, uint16_t(j), eta);
    for (int i = 0; i < K; i++) mldsa_poly_uniform_eta(&s2[i], rho_prime, uint16_t(L + i), eta);
    for (int j = 0; j < L; j++) {
      // Packing comes before the transform because the private key stores small coefficients;
      // after the NTT they would no longer fit the eta encoding.
      mldsa_polyeta_pack(sk + kS1Offset + kEtaBytes * j, &s1[j], eta);
      mldsa_poly_ntt(&s1[j]);
    }
    lc_memcpy(pk, rho, 32);
    compute_t(pk + 32, sk + kT0Offset, s1, s2, rho);
    // tr hashes the whole public key, so rho and the packed t1 must both be in place by now.
    SHAKE256(pk, kPublicKeyBytes, tr, sizeof(tr));
    lc_memcpy(sk, rho, 32);
    lc_memcpy(sk + 32, key, 32);
    lc_memcpy(sk + 64, tr, 64);
    for (int i = 0; i < K; i++) mldsa_polyeta_pack(sk + kS2Offset + kEtaBytes * i, &s2[i], eta);
    OPENSSL_cleanse(s1, sizeof(s1));
    OPENSSL_cleanse(s2, sizeof(s2));
    OPENSSL_cleanse(tr, sizeof(tr));
    OPENSSL_cleanse(input, sizeof(input));
    OPENSSL_cleanse(expanded, sizeof(expanded));
    return 0;
  }

  // Recomputes the public key from rho, s1 and s2, then requires the stored t0 and tr to match the
  // recomputed ones. Faults are gathered in bad and acted on at the end, where pk is cleared, so a
  // caller never receives a key derived from inconsistent parts. The 32 bytes at offset 32 take no
  // part, as nothing in the public key depends on them.
  static int pk_from_sk_core(uint8_t *pk, const uint8_t *sk) {
    uint8_t rho[32], tr[64], tr_again[64];
    uint8_t t0[416 * K];
    mldsa_poly s1[L], s2[K];
    lc_memcpy(rho, sk, 32);
    lc_memcpy(tr, sk + 64, 64);
    int bad = 0;
    for (int j = 0; j < L; j++) {
      mldsa_polyeta_unpack(&s1[j], sk + kS1Offset + kEtaBytes * j, eta);
      // The bound is exclusive, so eta + 1 admits exactly [-eta, eta]. The encoding has spare
      // codes: with eta = 2 a 3-bit field has eight patterns for five valid values. The test must
      // precede the NTT, which destroys the small range.
      bad |= mldsa_poly_norm_exceeds(&s1[j], eta + 1);
    }
    for (int i = 0; i < K; i++) {
      mldsa_polyeta_unpack(&s2[i], sk + kS2Offset + kEtaBytes * i, eta);
      bad |= mldsa_poly_norm_exceeds(&s2[i], eta + 1);
    }
    for (int j = 0; j < L; j++) mldsa_poly_ntt(&s1[j]);
    lc_memcpy(pk, rho, 32);
    compute_t(pk + 32, t0, s1, s2, rho);
    SHAKE256(pk, kPublicKeyBytes, tr_again, sizeof(tr_again));
    uint8_t diff = 0;
    // Differences are ORed over every byte, so the running time does not show where a secret t0
    // first differs.
    for (size_t i = 0; i < sizeof(t0); i++) diff |= uint8_t(t0[i] ^ sk[kT0Offset + i]);
    for (size_t i = 0; i < sizeof(tr); i++) diff |= uint8_t(tr[i] ^ tr_again[i]);
    bad |= diff != 0;
    if (bad) OPENSSL_cleanse(pk, kPublicKeyBytes);
    OPENSSL_cleanse(t0, sizeof(t0));
    OPENSSL_cleanse(s1, sizeof(s1));
    OPENSSL_cleanse(s2, sizeof(s2));
    OPENSSL_cleanse(rho, sizeof(rho));
    OPENSSL_cleanse(tr, sizeof(tr));
    OPENSSL_cleanse(tr_again, sizeof(tr_again));
    return bad ? -7 : 0;
  }

  // mu = SHAKE256(tr || pre || msg), or the caller's 64 bytes.
  static void message_representative(uint8_t mu[64], const uint8_t tr[64], const uint8_t *msg,
                                     size_t msglen, const uint8_t *pre, size_t prelen, bool external_mu) {
    // In this mode msg must point to 64 readable bytes, and tr, pre and the lengths are ignored;
    // verify_core relies on that by leaving tr unset.
    if (external_mu) {
      lc_memcpy(mu, msg, 64);
      return;
    }
    KECCAK1600_CTX ctx;
    SHAKE_Init(&ctx, kShake256Rate);
    SHA3_Update(&ctx, tr, 64);
    // Empty parts are skipped, so a null pointer with length zero never reaches the hash.
    if (prelen > 0) SHA3_Update(&ctx, pre, prelen);
    if (msglen > 0) SHA3_Update(&ctx, msg, msglen);
    SHAKE_Squeeze(mu, &ctx, 64);
    OPENSSL_cleanse(&ctx, sizeof(ctx));
  }

  // c-tilde = SHAKE256(mu || w1 encoding).
  static void commitment_hash(uint8_t *out, const uint8_t mu[64], const uint8_t *w1_packed) {
    KECCAK1600_CTX ctx;
    SHAKE_Init(&ctx, kShake256Rate);
    SHA3_Update(&ctx, mu, 64);
    SHA3_Update(&ctx, w1_packed, K * kW1Bytes);
    SHAKE_Squeeze(out, &ctx, ctilde);
    OPENSSL_cleanse(&ctx, sizeof(ctx));
  }

  // Holds everything secret that signing touches, so one cleanse at the end covers it. The matrix,
  // s1, s2, t0 and seeds last for the whole signature, and the other members are rewritten by each
  // attempt. For K = 8 it has 104 polynomials of 1024 bytes, over 100 KB of stack.
  struct SignState {
    mldsa_poly a[K * L], s1[L], s2[K], t0[K];
    mldsa_poly y[L], w[K], w1[K], scratch, c;
    uint8_t seeds[256];  // rho, K, tr, mu, rho''
    uint8_t ctilde_buf[ctilde];
  };

  // One attempt: 0 accepted, 1 rejected.
  static int attempt(uint8_t *sig, SignState &st, const uint8_t *mu, const uint8_t *rho_pp, int kappa) {
    // Takes nonces kappa to kappa + L - 1. The caller advances kappa by L, so no mask polynomial
    // is drawn twice under one rho_pp; reusing a mask with two challenges would expose s1.
    for (int j = 0; j < L; j++) mldsa_poly_uniform_gamma1(&st.y[j], rho_pp, uint16_t(kappa + j), S::gamma1_bits);
    // w = A * NTT(y), kept in w until decomposed.
    mldsa_poly y_hat[L];
    // The transform works in place, and the untransformed y is still needed below to form z = y +
    // c * s1.
    lc_memcpy(y_hat, st.y, sizeof(y_hat));
    for (int j = 0; j < L; j++) mldsa_poly_ntt(&y_hat[j]);
    for (int i = 0; i < K; i++) {
      mldsa_polyvec_pointwise_acc(&st.w[i], &st.a[L * i], y_hat, L);
      mldsa_poly_invntt_tomont(&st.w[i]);
      mldsa_poly_cond_add_q(&st.w[i]);
      // The high parts go to w1 for the hash and later the hints; the low parts stay in w for the
      // checks on s2 and t0.
      decompose(&st.w1[i], &st.w[i]);
      // The signature buffer doubles as scratch for the packed w1, K * kW1Bytes = 768 or 1024
      // bytes, which fits in every set. The z rows and c-tilde later overwrite it, so the hash has
      // to be taken first.
      mldsa_polyw1_pack(sig + kW1Bytes * i, &st.w1[i], kW1Bits);
    }
    OPENSSL_cleanse(y_hat, sizeof(y_hat));
    commitment_hash(st.ctilde_buf, mu, sig);
    declassify(&st.ctilde_buf);
    mldsa_poly_challenge(&st.c, st.ctilde_buf, ctilde, S::tau);
    mldsa_poly_ntt(&st.c);

    for (int j = 0; j < L; j++) {
      // The product is formed in place, so it works on a copy; s1 must survive for later attempts.
      st.scratch = st.s1[j];
      mldsa_poly_pointwise_montgomery(&st.scratch, &st.c);
      // The pointwise product leaves a factor 2^-32, which this inverse transform cancels, so y
      // can be added directly.
      mldsa_poly_invntt_tomont(&st.scratch);
      mldsa_poly_add(&st.scratch, &st.y[j]);
      mldsa_poly_reduce32(&st.scratch);
      // Rejecting at gamma1 - beta makes the distribution of z independent of s1, because c * s1
      // shifts y by at most beta. For K = 4 the limit is 131072 - 78 = 130994.
      int reject = mldsa_poly_norm_exceeds(&st.scratch, gamma1 - beta);
      declassify(&reject);
      if (reject) return 1;
      mldsa_polyz_pack(sig + ctilde + kZBytes * j, &st.scratch, S::gamma1_bits);
    }
    for (int i = 0; i < K; i++) {
      st.scratch = st.s2[i];
      mldsa_poly_pointwise_montgomery(&st.scratch, &st.c);
      mldsa_poly_invntt_tomont(&st.scratch);
      mldsa_poly_sub(&st.w[i], &st.scratch);
      mldsa_poly_reduce32(&st.w[i]);
      // w now holds the low part of w - c * s2. Below gamma2 - beta, subtracting c * s2 cannot
      // have changed the high part, so the verifier can recover the same w1; the test also keeps
      // s2 from showing in the result.
      int reject = mldsa_poly_norm_exceeds(&st.w[i], gamma2 - beta);
      declassify(&reject);
      if (reject) return 1;
      st.scratch = st.t0[i];
      mldsa_poly_pointwise_montgomery(&st.scratch, &st.c);
      mldsa_poly_invntt_tomont(&st.scratch);
      mldsa_poly_reduce32(&st.scratch);
      // A hint can move a high part by just one step, so c * t0, which the verifier lacks, must
      // stay below gamma2.
      reject = mldsa_poly_norm_exceeds(&st.scratch, gamma2);
      declassify(&reject);
      if (reject) return 1;
      // Gives the low part with c * t0 put back, the value make_hint compares against w1.
      mldsa_poly_add(&st.w[i], &st.scratch);
    }
    // c-tilde is copied only now, since the start of sig held the packed w1 until this point.
    lc_memcpy(sig, st.ctilde_buf, ctilde);
    uint8_t *hints = sig + kHintOffset;
    // Clearing first leaves unused position bytes at zero, which verify_core insists on.
    lc_memset(hints, 0, omega + K);
    int n = 0;
    for (int i = 0; i < K; i++) {
      for (int index = 0; index < 256; index++) {
        // A hint position is published in the signature, or the attempt is discarded.
        int h = mldsa_make_hint(st.w[i].coeffs[index], st.w1[i].coeffs[index], gamma2);
        declassify(&h);
        if (!h) continue;
        // One more hint than omega would land on the counts that follow the positions, so the
        // attempt is rejected before the write.
        if (n == omega) return 1;
        hints[n++] = uint8_t(index);
      }
      // Counts are cumulative: rows with 3, 0, 2 and 1 hints store 3, 3, 5, 6. A row's positions
      // run from the previous count up to its own.
      hints[omega + i] = uint8_t(n);
    }
    return 0;
  }

  // Runs after accepted and rejected attempts alike. It leaves the matrix, transformed secrets and
  // seeds, which the next attempt reads; c-tilde is already in sig if the attempt succeeded.
  static void wipe_attempt(SignState &st) {
    OPENSSL_cleanse(&st.scratch, sizeof(st.scratch));
    OPENSSL_cleanse(&st.c, sizeof(st.c));
    OPENSSL_cleanse(st.w, sizeof(st.w));
    OPENSSL_cleanse(st.w1, sizeof(st.w1));
    OPENSSL_cleanse(st.y, sizeof(st.y));
    OPENSSL_cleanse(st.ctilde_buf, sizeof(st.ctilde_buf));
  }

  static int sign_core(uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *pre, size_t prelen,
                       const uint8_t rnd[32], const uint8_t *sk, bool external_mu) {
    SignState st;
    uint8_t *rho = st.seeds, *key = st.seeds + 32, *tr = st.seeds + 64, *mu = st.seeds + 128;
    uint8_t *rho_pp = st.seeds + 192;
    lc_memcpy(rho, sk, 32);
    lc_memcpy(key, sk + 32, 32);
    lc_memcpy(tr, sk + 64, 64);
    for (int j = 0; j < L; j++) {
      mldsa_polyeta_unpack(&st.s1[j], sk + kS1Offset + kEtaBytes * j, eta);
      // The secrets are transformed once here and stay in the NTT domain for every attempt.
      mldsa_poly_ntt(&st.s1[j]);
    }
    for (int i = 0; i < K; i++) {
      mldsa_polyeta_unpack(&st.s2[i], sk + kS2Offset + kEtaBytes * i, eta);
      mldsa_poly_ntt(&st.s2[i]);
      mldsa_polyt0_unpack(&st.t0[i], sk + kT0Offset + 416 * i);
      mldsa_poly_ntt(&st.t0[i]);
    }
    message_representative(mu, tr, msg, msglen, pre, prelen, external_mu);
    {
      // The mask seed hashes key, rnd and mu in that order, so mu must be ready first. With the
      // same key, rnd and mu the signature is reproducible; a fresh rnd changes the masks.
      KECCAK1600_CTX ctx;
      SHAKE_Init(&ctx, kShake256Rate);
      SHA3_Update(&ctx, key, 32);
      SHA3_Update(&ctx, rnd, 32);
      SHA3_Update(&ctx, mu, 64);
      SHAKE_Squeeze(rho_pp, &ctx, 64);
      OPENSSL_cleanse(&ctx, sizeof(ctx));
    }
    mldsa_expand_matrix(st.a, rho, K, L);
    int result = -4;
    for (int kappa = 0; kappa != S::kStop; kappa += L) {
      const int rejected = attempt(sig, st, mu, rho_pp, kappa);
      wipe_attempt(st);
      if (!rejected) {
        result = 0;
        break;
      }
    }
    // A rejected attempt can leave w1 bytes and z rows in sig that depend on the secret masks, so
    // the whole buffer is erased on giving up.
    if (result != 0) OPENSSL_cleanse(sig, kSignatureBytes);
    OPENSSL_cleanse(&st, sizeof(st));
    return result;
  }

  // Expects sig to hold kSignatureBytes, a length the table entries check beforehand. The result
  // starts as invalid and becomes 0 only after the final hash comparison, so every early exit
  // means rejection.
  static int verify_core(const uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *pre,
                         size_t prelen, const uint8_t *pk, bool external_mu) {
    uint8_t c_tilde[ctilde], c_again[ctilde], mu[64], w1_packed[K * kW1Bytes];
    mldsa_poly a[K * L], z[L], c, w, t1, h;
    int result = -6;
    lc_memcpy(c_tilde, sig, ctilde);
    int too_big = 0;
    for (int j = 0; j < L; j++) {
      mldsa_polyz_unpack(&z[j], sig + ctilde + kZBytes * j, S::gamma1_bits);
      // The same limit that signing enforces, tested before the NTT and before the costly matrix
      // expansion.
      too_big |= mldsa_poly_norm_exceeds(&z[j], gamma1 - beta);
    }
    if (!too_big) {
      uint8_t tr[64];
      if (!external_mu) SHAKE256(pk, kPublicKeyBytes, tr, sizeof(tr));
      message_representative(mu, tr, msg, msglen, pre, prelen, external_mu);
      OPENSSL_cleanse(tr, sizeof(tr));
      for (int j = 0; j < L; j++) mldsa_poly_ntt(&z[j]);
      mldsa_expand_matrix(a, pk, K, L);
      mldsa_poly_challenge(&c, c_tilde, ctilde, S::tau);
      mldsa_poly_ntt(&c);
      const uint8_t *hints = sig + kHintOffset;
      bool hints_ok = true;
      for (int i = 0; i < K && hints_ok; i++) {
        mldsa_polyvec_pointwise_acc(&w, &a[L * i], z, L);
        mldsa_polyt1_unpack(&t1, pk + 32 + 320 * i);
        // Restores t1 to its place by multiplying by 2^13. The largest 10-bit value gives 1023 *
        // 8192 = 8380416 = q - 1, so it stays below q.
        mldsa_poly_shiftl(&t1);
        mldsa_poly_ntt(&t1);
        mldsa_poly_pointwise_montgomery(&t1, &c);
        // w becomes A * z - c * t1 * 2^13. The subtraction happens in the NTT domain, so each row
        // needs a single inverse transform.
        mldsa_poly_sub(&w, &t1);
        mldsa_poly_reduce32(&w);
        mldsa_poly_invntt_tomont(&w);
        mldsa_poly_cond_add_q(&w);
        const int lo = i == 0 ? 0 : hints[omega + i - 1], hi = hints[omega + i];
        // Counts may not fall or pass omega. This is checked before the loop so that positions are
        // read only from their own section.
        if (hi < lo || hi > omega) {
          hints_ok = false;
          break;
        }
        lc_memset(h.coeffs, 0, sizeof(h.coeffs));
        for (int p = lo; p < hi; p++) {
          h.coeffs[hints[p]] = 1;
          // Positions must strictly increase within a row, so 9, 3 and 7, 7 are both refused.
          // Otherwise one set of hints would have several accepted encodings.
          if (p + 1 < hi && hints[p + 1] <= hints[p]) hints_ok = false;
        }
        if (hints_ok && i == K - 1) {
          // After the last row, the unused position bytes must be zero for the same reason: each
          // signature keeps a single valid encoding.
          for (int p = hi; p < omega; p++) hints_ok &= hints[p] == 0;
        }
        if (!hints_ok) break;
        // Replaces w with the corrected high parts, which equal the signer's w1 for a genuine
        // signature.
        use_hint(&w, &h);
        mldsa_polyw1_pack(w1_packed + kW1Bytes * i, &w, kW1Bits);
      }
      // Only with valid hints have all K rows of w1_packed been filled in.
      if (hints_ok) {
        commitment_hash(c_again, mu, w1_packed);
        uint8_t diff = 0;
        for (int i = 0; i < ctilde; i++) diff |= uint8_t(c_again[i] ^ c_tilde[i]);
        result = diff == 0 ? 0 : -6;
      }
    }
    OPENSSL_cleanse(&h, sizeof(h));
    OPENSSL_cleanse(&w, sizeof(w));
    OPENSSL_cleanse(a, sizeof(a));
    OPENSSL_cleanse(&c, sizeof(c));
    OPENSSL_cleanse(z, sizeof(z));
    OPENSSL_cleanse(c_again, sizeof(c_again));
    OPENSSL_cleanse(c_tilde, sizeof(c_tilde));
    OPENSSL_cleanse(mu, sizeof(mu));
    OPENSSL_cleanse(w1_packed, sizeof(w1_packed));
    return result;
  }

  // The domain-separated prefix 0 || len(ctx) || ctx; false for a context over 255 bytes.
  static bool prefix(uint8_t pre[257], size_t *prelen, const uint8_t *ctx, size_t ctxlen) {
    // The length has to fit the single byte pre[1], and 2 + 255 fills the buffer exactly. A
    // three-byte context gives 0, 3 and the bytes, length 5; an empty one gives 0, 0, length 2.
    if (ctxlen > 255) return false;
    pre[0] = 0;
    pre[1] = uint8_t(ctxlen);
    lc_memcpy(pre + 2, ctx, ctxlen);
    *prelen = ctxlen + 2;
    return true;
  }

  static int sign_ctx_with_rnd(uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *ctx,
                               size_t ctxlen, const uint8_t rnd[32], const uint8_t *sk) {
    uint8_t pre[257];
    size_t prelen;
    if (!prefix(pre, &prelen, ctx, ctxlen)) {
      // sig is cleared here as sign_core does on its own failure, so no error path leaves old
      // bytes that might be taken for a signature.
      OPENSSL_cleanse(sig, kSignatureBytes);
      return -9;
    }
    const int r = sign_core(sig, msg, msglen, pre, prelen, rnd, sk, false);
    OPENSSL_cleanse(pre, sizeof(pre));
    return r;
  }

  static int sign_ctx(uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *ctx, size_t ctxlen,
                      const uint8_t *sk) {
    uint8_t rnd[32];
    // The random draw is the assertion's argument, so the macro must evaluate it in every build,
    // or rnd would stay unset.
    OVX_LC_ASSERT(RAND_bytes(rnd, sizeof(rnd)) == 1);
    const int r = sign_ctx_with_rnd(sig, msg, msglen, ctx, ctxlen, rnd, sk);
    OPENSSL_cleanse(rnd, sizeof(rnd));
    return r;
  }

  static int verify_ctx(const uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *ctx,
                        size_t ctxlen, const uint8_t *pk) {
    uint8_t pre[257];
    size_t prelen;
    if (!prefix(pre, &prelen, ctx, ctxlen)) return -9;
    const int r = verify_core(sig, msg, msglen, pre, prelen, pk, false);
    OPENSSL_cleanse(pre, sizeof(pre));
    return r;
  }

  // The operation-table entries: 1 success, 0 failure.
  static int keygen(uint8_t *pk, uint8_t *sk, uint8_t *seed) {
    // The seed is handed back to the caller, who can pass it to keygen_core to rebuild the same
    // pair; it is as secret as sk.
    OVX_LC_ASSERT(RAND_bytes(seed, 32) == 1);
    return keygen_core(pk, sk, seed) == 0;
  }
  static int sign(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *msg, size_t msglen,
                  const uint8_t *ctx, size_t ctxlen) {
    // A context that is too long and a signing run that gave up both come out as 0, with *siglen
    // set to 0.
    const int r = sign_ctx(sig, msg, msglen, ctx, ctxlen, sk);
    *siglen = r == 0 ? kSignatureBytes : 0;
    return r == 0;
  }
  static int sign_extmu(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *mu, size_t mulen) {
    // mu has a fixed size because sign_core reads 64 bytes whatever the caller says. There is no
    // context argument, since any context must already be hashed into mu.
    if (mulen != 64) {
      *siglen = 0;
      return 0;
    }
    uint8_t rnd[32];
    OVX_LC_ASSERT(RAND_bytes(rnd, sizeof(rnd)) == 1);
    const int r = sign_core(sig, mu, 64, nullptr, 0, rnd, sk, true);
    OPENSSL_cleanse(rnd, sizeof(rnd));
    *siglen = r == 0 ? kSignatureBytes : 0;
    return r == 0;
  }
  static int verify(const uint8_t *pk, const uint8_t *sig, size_t siglen, const uint8_t *msg, size_t msglen,
                    const uint8_t *ctx, size_t ctxlen) {
    // The length test comes first and short-circuits, so a short signature is never read.
    return siglen == kSignatureBytes && verify_ctx(sig, msg, msglen, ctx, ctxlen, pk) == 0;
  }
  static int verify_extmu(const uint8_t *pk, const uint8_t *sig, size_t siglen, const uint8_t *mu, size_t mulen) {
    return siglen == kSignatureBytes && mulen == 64 && verify_core(sig, mu, 64, nullptr, 0, pk, true) == 0;
  }
};

}  // namespace

// Gives the template, which is local to this unit, its external names. The signatures must match
// the list declared in the header, so a new entry goes in both. Here keygen_internal and
// pack_pk_from_sk turn the core's zero into 1, while the _core and _ctx functions pass the codes
// through.
#define OVX_LC_MLDSA_DEFINE(name, k)                                                                   \
  int name##_keygen_core(uint8_t *pk, uint8_t *sk, const uint8_t seed[32]) {                           \
    return Mldsa<k>::keygen_core(pk, sk, seed);                                                        \
  }                                                                                                    \
  int name##_pk_from_sk_core(uint8_t *pk, const uint8_t *sk) { return Mldsa<k>::pk_from_sk_core(pk, sk); } \
  int name##_sign_core(uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *pre,            \
                       size_t prelen, const uint8_t rnd[32], const uint8_t *sk, bool external_mu) {    \
    return Mldsa<k>::sign_core(sig, msg, msglen, pre, prelen, rnd, sk, external_mu);                   \
  }                                                                                                    \
  int name##_sign_ctx_with_rnd(uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *ctx,    \
                               size_t ctxlen, const uint8_t rnd[32], const uint8_t *sk) {              \
    return Mldsa<k>::sign_ctx_with_rnd(sig, msg, msglen, ctx, ctxlen, rnd, sk);                        \
  }                                                                                                    \
  int name##_sign_ctx(uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *ctx,             \
                      size_t ctxlen, const uint8_t *sk) {                                              \
    return Mldsa<k>::sign_ctx(sig, msg, msglen, ctx, ctxlen, sk);                                      \
  }                                                                                                    \
  int name##_verify_core(const uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *pre,    \
                         size_t prelen, const uint8_t *pk, bool external_mu) {                         \
    return Mldsa<k>::verify_core(sig, msg, msglen, pre, prelen, pk, external_mu);                      \
  }                                                                                                    \
  int name##_verify_ctx(const uint8_t *sig, const uint8_t *msg, size_t msglen, const uint8_t *ctx,     \
                        size_t ctxlen, const uint8_t *pk) {                                            \
    return Mldsa<k>::verify_ctx(sig, msg, msglen, ctx, ctxlen, pk);                                    \
  }                                                                                                    \
  int name##_keygen(uint8_t *pk, uint8_t *sk, uint8_t *seed) { return Mldsa<k>::keygen(pk, sk, seed); } \
  int name##_keygen_internal(uint8_t *pk, uint8_t *sk, const uint8_t *seed) {                          \
    return Mldsa<k>::keygen_core(pk, sk, seed) == 0;                                                   \
  }                                                                                                    \
  int name##_sign(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *msg, size_t msglen,  \
                  const uint8_t *ctx, size_t ctxlen) {                                                 \
    return Mldsa<k>::sign(sk, sig, siglen, msg, msglen, ctx, ctxlen);                                  \
  }                                                                                                    \
  int name##_sign_extmu(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *mu,            \
                        size_t mulen) {                                                                \
    return Mldsa<k>::sign_extmu(sk, sig, siglen, mu, mulen);                                           \
  }                                                                                                    \
  int name##_verify(const uint8_t *pk, const uint8_t *sig, size_t siglen, const uint8_t *msg,          \
                    size_t msglen, const uint8_t *ctx, size_t ctxlen) {                                \
    return Mldsa<k>::verify(pk, sig, siglen, msg, msglen, ctx, ctxlen);                                \
  }                                                                                                    \
  int name##_verify_extmu(const uint8_t *pk, const uint8_t *sig, size_t siglen, const uint8_t *mu,     \
                          size_t mulen) {                                                              \
    return Mldsa<k>::verify_extmu(pk, sig, siglen, mu, mulen);                                         \
  }                                                                                                    \
  int name##_pack_pk_from_sk(uint8_t *pk, const uint8_t *sk) { return Mldsa<k>::pk_from_sk_core(pk, sk) == 0; }
// The second argument is K, the number of matrix rows, which is the first digit of the set's name;
// L comes from MldsaSet.
OVX_LC_MLDSA_DEFINE(mldsa44, 4)
OVX_LC_MLDSA_DEFINE(mldsa65, 6)
OVX_LC_MLDSA_DEFINE(mldsa87, 8)
#undef OVX_LC_MLDSA_DEFINE

}  // namespace OVX_LC_NAMESPACE
