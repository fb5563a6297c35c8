// ML-KEM-512, -768 and -1024: K-PKE and the Fujisaki-Okamoto wrapper with implicit rejection. One
// template body, instantiated per parameter set with its constants built in.
#include <algorithm>

#include "crypto/core/mlkem/internal.h"
#include "crypto/core/sha/internal.h"
#include "ovxlc/mem.h"
#include "ovxlc/rand.h"
#include "ovxlc/sha.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Builds the three ML-KEM parameter sets from one template, with sizes and compression widths
// fixed at compile time by the constants chosen here. Key generation expands a seed into a matrix
// and noise, and stores the public key, its hash and a rejection secret inside the private key.
// Encapsulation checks the public key, derives the shared secret and encryption coins from a
// message, and encrypts. Decapsulation reads those stored parts back, decrypts, encrypts again
// with the same matrix and selects the real or the rejection secret without branching. Only key
// generation checks buffer sizes; the other calls expect full-sized buffers.
template <int K>
struct Set;
template <>
struct Set<2> {
  // eta1 sets the noise width of the secret, while du and dv are the bits kept per coefficient of
  // u and v. Changing du or dv changes the ciphertext size.
  static constexpr int eta1 = 3, du = 10, dv = 4;
};
template <>
struct Set<3> {
  static constexpr int eta1 = 2, du = 10, dv = 4;
};
template <>
struct Set<4> {
  static constexpr int eta1 = 2, du = 11, dv = 5;
};

// Holds no state; the functions work on caller buffers. The private key is laid out as the secret
// vector, the public key, its hash and z. For K = 3 the public key starts at 1152, the hash at
// 2336 and z at 2368, for 2400 bytes in all; the ciphertext is 960 + 128 = 1088 bytes.
template <int K>
struct Mlkem {
  static constexpr int du = Set<K>::du, dv = Set<K>::dv;
  static constexpr size_t kPolyvecBytes = 384 * K;
  static constexpr size_t kPublicKeyBytes = kPolyvecBytes + 32;
  static constexpr size_t kSecretKeyBytes = 2 * kPolyvecBytes + 96;
  static constexpr size_t kUBytes = 32 * du * K;
  static constexpr size_t kCiphertextBytes = kUBytes + 32 * dv;
  static constexpr size_t kHashOffset = 2 * kPolyvecBytes + 32;
  static constexpr size_t kZOffset = kHashOffset + 32;

  // s (or r) and e (or e1) from seed in FIPS 203 nonce order; e2 only in encryption.
  static void noise(mlkem_poly *s, mlkem_poly *e, mlkem_poly *e2, const uint8_t seed[32]) {
    if constexpr (K == 2) {
      alignas(32) uint8_t lanes[4][64] = {};
      alignas(32) uint8_t out[4][192];
      for (int l = 0; l < 4; l++) {
        lc_memcpy(lanes[l], seed, 32);
        // The nonce is the lane number: 0 and 1 make s, 2 and 3 make e.
        lanes[l][32] = uint8_t(l);
      }
      // The lanes share one output length, and eta 3 needs 192 bytes. A shorter SHAKE output is a
      // prefix of a longer one, so the eta-2 reader below can take the first 128 bytes of its lane
      // unchanged.
      mlkem_prf_x4(lanes[0], lanes[1], lanes[2], lanes[3], 33, out[0], out[1], out[2], out[3], 192);
      mlkem_poly_cbd3(&s[0], out[0]);
      mlkem_poly_cbd3(&s[1], out[1]);
      if (e2 == nullptr) {  // key generation: e has eta1 = 3 too
        mlkem_poly_cbd3(&e[0], out[2]);
        mlkem_poly_cbd3(&e[1], out[3]);
      } else {
        mlkem_poly_cbd2(&e[0], out[2]);
        mlkem_poly_cbd2(&e[1], out[3]);
        // Lane 0 still holds the seed, so only the nonce has to change for the fifth polynomial.
        lanes[0][32] = 4;
        SHAKE256(lanes[0], 33, out[0], 128);
        mlkem_poly_cbd2(e2, out[0]);
      }
      OPENSSL_cleanse(out, sizeof(out));
      OPENSSL_cleanse(lanes, sizeof(lanes));
    } else if constexpr (K == 3) {
      // With a null fourth polynomial, nonce 255 only fills the argument; the nonces in use stay 0
      // to 6 without a gap.
      mlkem_poly_getnoise_eta2_x4(&s[0], &s[1], &s[2], nullptr, seed, 0, 1, 2, 255);
      mlkem_poly_getnoise_eta2_x4(&e[0], &e[1], &e[2], e2, seed, 3, 4, 5, 6);
    } else {
      mlkem_poly_getnoise_eta2_x4(&s[0], &s[1], &s[2], &s[3], seed, 0, 1, 2, 3);
      mlkem_poly_getnoise_eta2_x4(&e[0], &e[1], &e[2], &e[3], seed, 4, 5, 6, 7);
      // The two batches use nonces 0 to 7, so e2 takes 8 in a separate call, and key generation
      // skips that work.
      if (e2 != nullptr) {
        alignas(32) uint8_t lane[33], out[128];
        lc_memcpy(lane, seed, 32);
        lane[32] = 8;
        SHAKE256(lane, 33, out, 128);
        mlkem_poly_cbd2(e2, out);
        OPENSSL_cleanse(out, sizeof(out));
        OPENSSL_cleanse(lane, sizeof(lane));
      }
    }
  }

  static void indcpa_keypair(uint8_t *pk, uint8_t *sk, const uint8_t d[32]) {
    uint8_t input[33], digest[64];
    lc_memcpy(input, d, 32);
    // Hashing K along with d makes one seed give unrelated keys in different parameter sets.
    input[32] = uint8_t(K);
    SHA3_512(input, 33, digest);
    // rho is public and goes out with the key; sigma seeds the secret and the error and must not
    // leave this function.
    const uint8_t *rho = digest, *sigma = digest + 32;
    mlkem_poly a[K * K], s[K], e[K], t[K];
    mlkem_poly_mulcache cache[K];
    mlkem_gen_matrix(a, rho, false, K);
    noise(s, e, nullptr, sigma);
    for (int i = 0; i < K; i++) {
      mlkem_poly_ntt(&s[i]);
      mlkem_poly_ntt(&e[i]);
      // The cache depends only on s, so it is computed once and serves all K rows.
      mlkem_poly_mulcache_compute(&cache[i], &s[i]);
    }
    for (int i = 0; i < K; i++) {
      mlkem_polyvec_basemul_acc(&t[i], &a[K * i], s, cache, K);
      // The product carries a factor 2^-16. It has to be removed before e is added, or the two
      // would be at different scales.
      mlkem_poly_tomont(&t[i]);
      mlkem_poly_add(&t[i], &e[i]);
      mlkem_poly_reduce(&t[i]);
      // Later rows still multiply by s[i], which is fine because reduction keeps the value modulo
      // q, so the cache made earlier still matches.
      mlkem_poly_reduce(&s[i]);
      mlkem_poly_tobytes(sk + 384 * i, &s[i]);
      mlkem_poly_tobytes(pk + 384 * i, &t[i]);
    }
    lc_memcpy(pk + kPolyvecBytes, rho, 32);
    OPENSSL_cleanse(cache, sizeof(cache));
    OPENSSL_cleanse(s, sizeof(s));
    OPENSSL_cleanse(t, sizeof(t));
    OPENSSL_cleanse(e, sizeof(e));
    OPENSSL_cleanse(a, sizeof(a));
    OPENSSL_cleanse(input, sizeof(input));
    OPENSSL_cleanse(digest, sizeof(digest));
  }

  // K-PKE.Encrypt with the transposed matrix at already generated from the key's rho.
  static void indcpa_enc(uint8_t *ct, const uint8_t m[32], const uint8_t *pk, const uint8_t coins[32],
                         const mlkem_poly *at) {
    mlkem_poly t[K], r[K], e1[K], u[K], e2, mpoly, v;
    mlkem_poly_mulcache cache[K];
    // The public key stores t already in the NTT domain, so it is not transformed again.
    for (int i = 0; i < K; i++) mlkem_poly_frombytes(&t[i], pk + 384 * i);
    mlkem_poly_frommsg(&mpoly, m);
    noise(r, e1, &e2, coins);
    for (int i = 0; i < K; i++) {
      mlkem_poly_ntt(&r[i]);
      mlkem_poly_mulcache_compute(&cache[i], &r[i]);
    }
    for (int i = 0; i < K; i++) {
      mlkem_polyvec_basemul_acc(&u[i], &at[K * i], r, cache, K);
      // The inverse transform also makes up for the 2^-16 of the product, so e1 can be added at
      // normal scale.
      mlkem_poly_invntt_tomont(&u[i]);
      mlkem_poly_add(&u[i], &e1[i]);
      mlkem_poly_reduce(&u[i]);
      mlkem_poly_compress(ct + 32 * du * i, &u[i], du);
    }
    // The cache of r is used once more, this time against t instead of a matrix row.
    mlkem_polyvec_basemul_acc(&v, t, r, cache, K);
    mlkem_poly_invntt_tomont(&v);
    mlkem_poly_add(&v, &e2);
    mlkem_poly_add(&v, &mpoly);
    mlkem_poly_reduce(&v);
    mlkem_poly_compress(ct + kUBytes, &v, dv);
    OPENSSL_cleanse(cache, sizeof(cache));
    OPENSSL_cleanse(&e2, sizeof(e2));
    OPENSSL_cleanse(&mpoly, sizeof(mpoly));
    OPENSSL_cleanse(&v, sizeof(v));
    OPENSSL_cleanse(u, sizeof(u));
    OPENSSL_cleanse(e1, sizeof(e1));
    OPENSSL_cleanse(t, sizeof(t));
    OPENSSL_cleanse(r, sizeof(r));
  }

  // Used when the caller has no matrix yet; dec calls the other overload because it has already
  // built one.
  static void indcpa_enc(uint8_t *ct, const uint8_t m[32], const uint8_t *pk, const uint8_t coins[32]) {
    mlkem_poly at[K * K];
    mlkem_gen_matrix(at, pk + kPolyvecBytes, true, K);
    indcpa_enc(ct, m, pk, coins, at);
    OPENSSL_cleanse(at, sizeof(at));
  }

  static int keypair_derand(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len, const uint8_t seed[64]) {
    // The lengths come in as capacities and must not be null. On refusal nothing is written; on
    // success they are set to the exact sizes.
    if (pk == nullptr || *pk_len < kPublicKeyBytes || sk == nullptr || *sk_len < kSecretKeyBytes) return 1;
    indcpa_keypair(pk, sk, seed);
    // The copy and the hash both read the finished public key, so they have to follow
    // indcpa_keypair.
    lc_memcpy(sk + kPolyvecBytes, pk, kPublicKeyBytes);
    SHA3_256(pk, kPublicKeyBytes, sk + kHashOffset);
    // The second half of the seed becomes z, from which dec derives the secret it returns for a
    // ciphertext that does not match.
    lc_memcpy(sk + kZOffset, seed + 32, 32);
    *pk_len = kPublicKeyBytes;
    *sk_len = kSecretKeyBytes;
    return 0;
  }

  // Every 12-bit field of t-hat below q: decode, reduce, re-encode, compare.
  static int ek_modulus_check(const uint8_t *pk) {
    mlkem_poly p;
    uint8_t again[kPolyvecBytes];
    for (int i = 0; i < K; i++) {
      mlkem_poly_frombytes(&p, pk + 384 * i);
      // A field of 3330 reduces to 1 and is written back as 1, so it no longer matches the input.
      // Fields below 3329 come back unchanged. The 32 bytes of rho are not compared, since any
      // value is valid there.
      mlkem_poly_reduce(&p);
      mlkem_poly_tobytes(again + 384 * i, &p);
    }
    const uint8_t differs = mlkem_ct_differs(again, pk, kPolyvecBytes);
    OPENSSL_cleanse(&p, sizeof(p));
    OPENSSL_cleanse(again, sizeof(again));
    return differs == 0 ? 0 : -4;
  }

  static int enc_derand(uint8_t *ct, uint8_t ss[32], const uint8_t *pk, const uint8_t coins[32]) {
    // The check comes first, so a refused key leaves ct and ss unwritten.
    if (ek_modulus_check(pk) != 0) return -4;
    uint8_t buf[64], kr[64];
    lc_memcpy(buf, coins, 32);
    // Hashing the message together with H(pk) ties the secret to this key. The first half of kr
    // becomes the shared secret and the second half the encryption coins.
    SHA3_256(pk, kPublicKeyBytes, buf + 32);
    SHA3_512(buf, 64, kr);
    indcpa_enc(ct, coins, pk, kr + 32);
    lc_memcpy(ss, kr, 32);
    OPENSSL_cleanse(kr, sizeof(kr));
    OPENSSL_cleanse(buf, sizeof(buf));
    return 0;
  }

  static int enc(uint8_t *ct, uint8_t ss[32], const uint8_t *pk) {
    uint8_t m[32];
    OVX_LC_ASSERT(RAND_bytes(m, sizeof(m)) == 1);
    const int r = enc_derand(ct, ss, pk, m);
    // m is wiped whether or not the key was accepted, which is why the result is kept in r first.
    OPENSSL_cleanse(m, sizeof(m));
    return r;
  }

  static int dec(uint8_t ss[32], const uint8_t *ct, const uint8_t *sk) {
    const uint8_t *ek = sk + kPolyvecBytes;
    // H(ek) for the key's hash check and the rejection key J(z || c) depend only on the inputs, and
    // both have SHA3-256's rate: they run side by side in two lanes of the four-way permutation. For
    // k = 3 the matrix entry left over after its four-entry batches rides along in a third lane.
    uint8_t zc[32 + kCiphertextBytes], hash[32], kbar[32];
    lc_memcpy(zc, sk + kZOffset, 32);
    lc_memcpy(zc + 32, ct, kCiphertextBytes);
    constexpr size_t kRate = SHAKE256_BLOCKSIZE;  // SHA3-256's too
    // The run is as long as the longer of the two hashes. For K = 3 the 1184 key bytes and the
    // 1120 bytes of z and ciphertext both need nine blocks of 136.
    constexpr size_t kRun = std::max(keccak_sponge_permutations(kPublicKeyBytes, 32, kRate),
                                     keccak_sponge_permutations(sizeof(zc), 32, kRate));
    static_assert(kRun >= 3, "the matrix lane needs three blocks");
    uint8_t seed8[34];
    alignas(32) uint8_t stream[kRun * SHAKE128_BLOCKSIZE];
    // The left-over entry is row 2, column 2, so its seed is the same for the transposed matrix.
    mlkem_matrix_last_seed(seed8, ek + kPolyvecBytes);
    // The four-way kernel squeezes the third lane at every permutation of the run anyway; one state
    // at a time, each further block would be a permutation of its own, so take only the three the
    // entry nearly always needs (the sampler continues from the lane's state, which a finished
    // lane keeps when the states are permuted one at a time).
    const size_t stream_len = K != 3 ? 0 : usable(kKeccakX4Avx2) ? sizeof(stream) : 3 * SHAKE128_BLOCKSIZE;
    // 0x06 is the SHA3 domain byte and 0x1F the SHAKE one. Unless K is 3, the third lane is asked
    // for no output.
    const KeccakSponge sponges[4] = {
        {ek, kPublicKeyBytes, kRate, 0x06, hash, 32},
        {zc, sizeof(zc), kRate, 0x1F, kbar, 32},
        {seed8, sizeof(seed8), SHAKE128_BLOCKSIZE, 0x1F, stream, stream_len},
        {},
    };
    // Four Keccak states of 25 words each, with lane 2 starting at word 50.
    uint64_t A[100];
    keccak_x4_sponges(A, sponges);
    uint8_t hash_differs = mlkem_ct_differs(hash, sk + kHashOffset, 32);
    OPENSSL_cleanse(hash, sizeof(hash));
    // The result must be declassified before the branch below may depend on it.
    CONSTTIME_DECLASSIFY(&hash_differs, 1);
    // The stored hash is checked against the key's own bytes: a mismatch is a malformed key, which
    // may be refused openly.
    if (value_barrier(hash_differs) != 0) {
      OPENSSL_cleanse(A, sizeof(A));
      OPENSSL_cleanse(kbar, sizeof(kbar));
      OPENSSL_cleanse(zc, sizeof(zc));
      return -5;
    }
    mlkem_poly at[K * K];
    mlkem_gen_matrix_x4(at, ek + kPolyvecBytes, true, K);
    // The batched generator leaves entry 8 unset for K = 3. It is filled from the third lane's
    // bytes, and the state at A + 50 supplies more if too many candidates were rejected.
    if constexpr (K == 3) mlkem_poly_rej_uniform_stream(&at[8], stream, stream_len, A + 50);

    // K-PKE.Decrypt.
    mlkem_poly u[K], s[K], v, w;
    mlkem_poly_mulcache cache[K];
    uint8_t mh[64], kr[64];
    for (int i = 0; i < K; i++) {
      mlkem_poly_decompress(&u[i], ct + 32 * du * i, du);
      mlkem_poly_frombytes(&s[i], sk + 384 * i);
      mlkem_poly_ntt(&u[i]);
      // Here the cache is built from u, the second operand of the product, whereas key generation
      // builds it from s.
      mlkem_poly_mulcache_compute(&cache[i], &u[i]);
    }
    mlkem_poly_decompress(&v, ct + kUBytes, dv);
    mlkem_polyvec_basemul_acc(&w, s, u, cache, K);
    mlkem_poly_invntt_tomont(&w);
    // w = v - s*u leaves the message plus small noise, which tomsg rounds away.
    mlkem_poly_sub(&w, &v, &w);
    mlkem_poly_reduce(&w);
    mlkem_poly_tomsg(mh, &w);
    OPENSSL_cleanse(cache, sizeof(cache));
    OPENSSL_cleanse(&w, sizeof(w));
    OPENSSL_cleanse(&v, sizeof(v));
    OPENSSL_cleanse(s, sizeof(s));
    OPENSSL_cleanse(u, sizeof(u));

    // The stored hash was found equal to H(ek) above, so it is used without hashing again.
    lc_memcpy(mh + 32, sk + kHashOffset, 32);
    SHA3_512(mh, 64, kr);
    uint8_t again[kCiphertextBytes];
    // Reuses the matrix built above and the derived coins, so an honest ciphertext is reproduced
    // byte for byte.
    indcpa_enc(again, mh, ek, kr + 32, at);
    // The mask is 0x00 when the ciphertexts match and 0xFF when they differ.
    const uint8_t m = value_barrier(mlkem_ct_differs(ct, again, kCiphertextBytes));
    // With kr = 0x12 and kbar = 0x34 the xor is 0x26: a mask of 0 keeps 0x12, and 0xFF gives 0x12
    // ^ 0x26 = 0x34. Both secrets are computed in either case and the result is still 0, so a
    // caller is not told of a mismatch.
    for (int i = 0; i < 32; i++) ss[i] = uint8_t(kr[i] ^ ((kbar[i] ^ kr[i]) & m));
    OPENSSL_cleanse(again, sizeof(again));
    OPENSSL_cleanse(zc, sizeof(zc));
    OPENSSL_cleanse(kbar, sizeof(kbar));
    OPENSSL_cleanse(A, sizeof(A));
    OPENSSL_cleanse(at, sizeof(at));
    OPENSSL_cleanse(kr, sizeof(kr));
    OPENSSL_cleanse(mh, sizeof(mh));
    return 0;
  }
};

}  // namespace

// Most of these wrappers pass the 0-for-success codes through, but keygen_deterministic turns them
// round and returns 1 on success and 0 on failure.
#define OVX_LC_MLKEM_DEFINE(name, k)                                                               \
  int name##_keypair_derand(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len,              \
                            const uint8_t seed[64]) {                                              \
    return Mlkem<k>::keypair_derand(pk, pk_len, sk, sk_len, seed);                                 \
  }                                                                                                \
  int name##_keygen_deterministic(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len,        \
                                  const uint8_t *seed) {                                           \
    return Mlkem<k>::keypair_derand(pk, pk_len, sk, sk_len, seed) == 0;                            \
  }                                                                                                \
  int name##_enc_derand(uint8_t *ct, uint8_t ss[32], const uint8_t *pk, const uint8_t coins[32]) { \
    return Mlkem<k>::enc_derand(ct, ss, pk, coins);                                                \
  }                                                                                                \
  int name##_enc(uint8_t *ct, uint8_t ss[32], const uint8_t *pk) { return Mlkem<k>::enc(ct, ss, pk); } \
  int name##_dec(uint8_t ss[32], const uint8_t *ct, const uint8_t *sk) {                           \
    return Mlkem<k>::dec(ss, ct, sk);                                                              \
  }                                                                                                \
  int name##_ek_modulus_check(const uint8_t *pk) { return Mlkem<k>::ek_modulus_check(pk); }
OVX_LC_MLKEM_DEFINE(mlkem512, 2)
OVX_LC_MLKEM_DEFINE(mlkem768, 3)
OVX_LC_MLKEM_DEFINE(mlkem1024, 4)
#undef OVX_LC_MLKEM_DEFINE

}  // namespace OVX_LC_NAMESPACE
