// The catalogue of digest records and the lookup by name. Each record is filled once, on first use,
// under its own once-control; MD4 and KECCAK-256 are constant data. The adapters apply the algorithm
// functions to the context's state block; init and final cannot report failure, so they stop the
// process if the algorithm does (only a corrupted state can make them fail).
#include "crypto/core/digest/internal.h"
#include "ovxlc/blake2.h"
#include "ovxlc/md4.h"
#include "ovxlc/md5.h"
#include "ovxlc/ripemd.h"
#include "ovxlc/sha.h"

namespace {

// Connects the algorithm functions to the method records that contexts are bound to. An EVP_
// getter hands out a record; the context code supplies a block of at least ctx_size bytes and
// calls the record's init, update and final. Those adapters reach the block through state, which
// casts md_data without checking its type, so a record must pair adapters and ctx_size of the same
// algorithm state. Run-time records are filled through CRYPTO_once, so concurrent first calls see
// one complete record, and the name lookup ends in the same getters.
template <typename Ctx>
Ctx *state(EVP_MD_CTX *ctx) {
  return static_cast<Ctx *>(ctx->md_data);
}

void must(int ok) { OVX_LC_ASSERT(ok == 1); }

// Stamps out three functions per prefix, so md5 yields md5_init, md5_update and md5_final, the
// names the records list. Only update hands the algorithm's result back to the caller.
#define OVX_LC_MD32_ADAPTERS(prefix, Ctx, Init, Update, Final)                         \
  void prefix##_init(EVP_MD_CTX *ctx) { must(Init(state<Ctx>(ctx))); }                  \
  int prefix##_update(EVP_MD_CTX *ctx, const void *data, size_t len) {                 \
    return Update(state<Ctx>(ctx), data, len);                                          \
  }                                                                                     \
  void prefix##_final(EVP_MD_CTX *ctx, uint8_t *out) { must(Final(out, state<Ctx>(ctx))); }

// SHA-224 shares SHA-256's state type, and SHA-384 and both truncated SHA-512 forms share
// SHA-512's, though each calls functions of its own. The type named here must match the sizeof in
// the record, or the adapter would reach past the block.
OVX_LC_MD32_ADAPTERS(md4, MD4_CTX, MD4_Init, MD4_Update, MD4_Final)
OVX_LC_MD32_ADAPTERS(md5, MD5_CTX, MD5_Init, MD5_Update, MD5_Final)
OVX_LC_MD32_ADAPTERS(ripemd160, RIPEMD160_CTX, RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final)
OVX_LC_MD32_ADAPTERS(sha1, SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final)
OVX_LC_MD32_ADAPTERS(sha224, SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final)
OVX_LC_MD32_ADAPTERS(sha256, SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final)
OVX_LC_MD32_ADAPTERS(sha384, SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final)
OVX_LC_MD32_ADAPTERS(sha512, SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final)
OVX_LC_MD32_ADAPTERS(sha512_224, SHA512_CTX, SHA512_224_Init, SHA512_224_Update, SHA512_224_Final)
OVX_LC_MD32_ADAPTERS(sha512_256, SHA512_CTX, SHA512_256_Init, SHA512_256_Update, SHA512_256_Final)
OVX_LC_MD32_ADAPTERS(blake2b512, BLAKE2B_CTX, BLAKE2B512_Init, BLAKE2B512_Update, BLAKE2B512_Final)

// SHA-3 and SHAKE updates: a null context, or null data with a length, is refused; an empty update
// succeeds in every state.
int keccak_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  KECCAK1600_CTX *k = state<KECCAK1600_CTX>(ctx);
  // A null k means the context has no state block; ctx itself must not be null, as state reads its
  // md_data.
  if (k == nullptr || (data == nullptr && len != 0)) {
    return 0;
  }
  if (len == 0) {
    return 1;
  }
  return SHA3_Update(k, data, len);
}

// One final serves all four SHA-3 sizes: it is given no length, so the output size has to come
// from the state that init set up.
void sha3_final(EVP_MD_CTX *ctx, uint8_t *out) { must(SHA3_Final_md(out, state<KECCAK1600_CTX>(ctx))); }
// The argument is the digest length in bits. Keccak's state is 200 bytes and the capacity is twice
// the digest, so 224 bits (28 bytes) leave a block of 200 - 56 = 144 bytes, as in the EVP_sha3_224
// record.
void sha3_224_init(EVP_MD_CTX *ctx) { must(SHA3_Init_bits(state<KECCAK1600_CTX>(ctx), 224)); }
void sha3_256_init(EVP_MD_CTX *ctx) { must(SHA3_Init_bits(state<KECCAK1600_CTX>(ctx), 256)); }
void sha3_384_init(EVP_MD_CTX *ctx) { must(SHA3_Init_bits(state<KECCAK1600_CTX>(ctx), 384)); }
void sha3_512_init(EVP_MD_CTX *ctx) { must(SHA3_Init_bits(state<KECCAK1600_CTX>(ctx), 512)); }
// SHAKE is set up by block size instead of digest length, since its output has no fixed size. The
// record's 168 for SHAKE128 is 200 bytes less a 32-byte capacity.
void shake128_init(EVP_MD_CTX *ctx) { must(SHAKE_Init(state<KECCAK1600_CTX>(ctx), SHAKE128_BLOCKSIZE)); }
void shake256_init(EVP_MD_CTX *ctx) { must(SHAKE_Init(state<KECCAK1600_CTX>(ctx), SHAKE256_BLOCKSIZE)); }
int shake_final_xof(EVP_MD_CTX *ctx, uint8_t *out, size_t len) {
  return SHAKE_Final(out, state<KECCAK1600_CTX>(ctx), len);
}
// The caller never sees a failure here: a refused squeeze stops the process, so a return means
// success.
int shake_squeeze(EVP_MD_CTX *ctx, uint8_t *out, size_t len) {
  must(SHAKE_Squeeze(out, state<KECCAK1600_CTX>(ctx), len));
  return 1;
}

void keccak256_init(EVP_MD_CTX *ctx) { must(KECCAK256_Init(state<KECCAK1600_CTX>(ctx))); }
int keccak256_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return KECCAK256_Update(state<KECCAK1600_CTX>(ctx), data, len);
}
void keccak256_final(EVP_MD_CTX *ctx, uint8_t *out) { must(KECCAK256_Final(out, state<KECCAK1600_CTX>(ctx))); }

// Two independent states side by side in one block, so the plain byte copy in EVP_MD_CTX_copy_ex
// duplicates both.
struct MD5_SHA1_CTX {
  MD5_CTX md5;
  SHA_CTX sha1;
};

void md5_sha1_init(EVP_MD_CTX *ctx) {
  MD5_SHA1_CTX *c = state<MD5_SHA1_CTX>(ctx);
  must(MD5_Init(&c->md5));
  must(SHA1_Init(&c->sha1));
}
int md5_sha1_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  MD5_SHA1_CTX *c = state<MD5_SHA1_CTX>(ctx);
  // Both hashes must take in the same bytes; if MD5 refuses, SHA-1 is not fed and the update
  // reports 0.
  if (!MD5_Update(&c->md5, data, len)) {
    return 0;
  }
  return SHA1_Update(&c->sha1, data, len);
}
void md5_sha1_final(EVP_MD_CTX *ctx, uint8_t *out) {
  MD5_SHA1_CTX *c = state<MD5_SHA1_CTX>(ctx);
  // MD5 fills bytes 0 to 15 and SHA-1 bytes 16 to 35, which makes the 36-byte md_size of the
  // record.
  must(MD5_Final(out, &c->md5));
  must(SHA1_Final(out + MD5_DIGEST_LENGTH, &c->sha1));
}

constexpr uint32_t kKeccakCtx = sizeof(KECCAK1600_CTX);

// NIDs (the object registry's numbers).
constexpr int kNidMd4 = 257, kNidMd5 = 4, kNidRipemd160 = 117, kNidSha1 = 64, kNidSha224 = 675, kNidSha256 = 672,
              kNidSha384 = 673, kNidSha512 = 674, kNidSha512_224 = 978, kNidSha512_256 = 962, kNidSha3_224 = 965,
              kNidSha3_256 = 966, kNidSha3_384 = 967, kNidSha3_512 = 968, kNidShake128 = 979, kNidShake256 = 980,
              kNidMd5Sha1 = 114, kNidBlake2b512 = 1056;

// The fields are positional, in the order of env_md_st: NID, digest size, flags, init, update,
// final, block size, state size, then the two extendable-output functions, null for a fixed-length
// digest.
constexpr EVP_MD kMd4 = {kNidMd4, 16, 0, md4_init, md4_update, md4_final, 64, sizeof(MD4_CTX), nullptr, nullptr};
// Type 0 names no registered object, so recognise this record by its address; the NID shortcuts in
// EVP_Digest pass it by as well.
constexpr EVP_MD kKeccak256 = {0,  32, 2, keccak256_init, keccak256_update, keccak256_final, 136, kKeccakCtx,
                               nullptr, nullptr};

}  // namespace

// One getter per once-filled record: the record, its once-control and its fill routine.
#define OVX_LC_DIGEST_RECORD(getter, ...)              \
  namespace {                                          \
  EVP_MD g_##getter;                                   \
  CRYPTO_once_t g_##getter##_once = CRYPTO_ONCE_INIT;  \
  void getter##_fill() { g_##getter = EVP_MD{__VA_ARGS__}; } \
  }                                                    \
  extern "C" const EVP_MD *getter(void) {              \
    CRYPTO_once(&g_##getter##_once, getter##_fill);    \
    return &g_##getter;                                \
  }

// A record is empty until its getter has run, so reach it only through the getter, which returns
// the same address each time. SHA-3 block sizes are 200 minus twice the digest size, so SHA3-512
// has 200 - 128 = 72. The SHAKE records have md_size 0 and a null final, which is why the XOF flag
// must be tested before a final is chosen.
OVX_LC_DIGEST_RECORD(EVP_md5, kNidMd5, 16, 0, md5_init, md5_update, md5_final, 64, sizeof(MD5_CTX), nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_ripemd160, kNidRipemd160, 20, 0, ripemd160_init, ripemd160_update, ripemd160_final, 64,
                     sizeof(RIPEMD160_CTX), nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_sha1, kNidSha1, 20, 0, sha1_init, sha1_update, sha1_final, 64, sizeof(SHA_CTX), nullptr,
                     nullptr)
OVX_LC_DIGEST_RECORD(EVP_sha224, kNidSha224, 28, 0, sha224_init, sha224_update, sha224_final, 64, sizeof(SHA256_CTX),
                     nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_sha256, kNidSha256, 32, 0, sha256_init, sha256_update, sha256_final, 64, sizeof(SHA256_CTX),
                     nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_sha384, kNidSha384, 48, 0, sha384_init, sha384_update, sha384_final, 128,
                     sizeof(SHA512_CTX), nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_sha512, kNidSha512, 64, 0, sha512_init, sha512_update, sha512_final, 128,
                     sizeof(SHA512_CTX), nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_sha512_224, kNidSha512_224, 28, 0, sha512_224_init, sha512_224_update, sha512_224_final,
                     128, sizeof(SHA512_CTX), nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_sha512_256, kNidSha512_256, 32, 0, sha512_256_init, sha512_256_update, sha512_256_final,
                     128, sizeof(SHA512_CTX), nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_sha3_224, kNidSha3_224, 28, 0, sha3_224_init, keccak_update, sha3_final, 144, kKeccakCtx,
                     nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_sha3_256, kNidSha3_256, 32, 0, sha3_256_init, keccak_update, sha3_final, 136, kKeccakCtx,
                     nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_sha3_384, kNidSha3_384, 48, 0, sha3_384_init, keccak_update, sha3_final, 104, kKeccakCtx,
                     nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_sha3_512, kNidSha3_512, 64, 0, sha3_512_init, keccak_update, sha3_final, 72, kKeccakCtx,
                     nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_shake128, kNidShake128, 0, EVP_MD_FLAG_XOF, shake128_init, keccak_update, nullptr, 168,
                     kKeccakCtx, shake_final_xof, shake_squeeze)
OVX_LC_DIGEST_RECORD(EVP_shake256, kNidShake256, 0, EVP_MD_FLAG_XOF, shake256_init, keccak_update, nullptr, 136,
                     kKeccakCtx, shake_final_xof, shake_squeeze)
OVX_LC_DIGEST_RECORD(EVP_blake2b512, kNidBlake2b512, 64, 0, blake2b512_init, blake2b512_update, blake2b512_final,
                     128, sizeof(BLAKE2B_CTX), nullptr, nullptr)
OVX_LC_DIGEST_RECORD(EVP_md5_sha1, kNidMd5Sha1, 36, 0, md5_sha1_init, md5_sha1_update, md5_sha1_final, 64,
                     sizeof(MD5_SHA1_CTX), nullptr, nullptr)

extern "C" {

const EVP_MD *EVP_md4(void) { return &kMd4; }
const EVP_MD *EVP_keccak256(void) { return &kKeccak256; }

// The comparison is exact, case included: SHA256 and sha256 are found, Sha256 is not. name must be
// a terminated string; an unknown one gives null, which the caller has to check before using the
// result.
const EVP_MD *EVP_get_digestbyname(const char *name) {
  struct Row {
    // Getters are stored instead of record addresses because a run-time record is only filled by
    // its getter, and just the matching one runs.
    const EVP_MD *(*getter)(void);
    const char *short_name;
    const char *long_name;
  };
  static constexpr Row kRows[] = {
      {EVP_md4, "MD4", "md4"},
      {EVP_md5, "MD5", "md5"},
      {EVP_ripemd160, "RIPEMD160", "ripemd160"},
      {EVP_sha1, "SHA1", "sha1"},
      {EVP_sha224, "SHA224", "sha224"},
      {EVP_sha256, "SHA256", "sha256"},
      {EVP_sha384, "SHA384", "sha384"},
      {EVP_sha512, "SHA512", "sha512"},
      {EVP_sha512_224, "SHA512-224", "sha512-224"},
      {EVP_sha512_256, "SHA512-256", "sha512-256"},
      {EVP_sha3_224, "SHA3-224", "sha3-224"},
      {EVP_sha3_256, "SHA3-256", "sha3-256"},
      {EVP_sha3_384, "SHA3-384", "sha3-384"},
      {EVP_sha3_512, "SHA3-512", "sha3-512"},
      {EVP_shake128, "SHAKE128", "shake128"},
      {EVP_shake256, "SHAKE256", "shake256"},
      {EVP_keccak256, "KECCAK-256", "keccak-256"},
      {EVP_md5_sha1, "MD5-SHA1", "md5-sha1"},
      {EVP_blake2b512, "BLAKE2b512", "blake2b512"},
      // Aliases: signature-algorithm names that imply their digest.
      {EVP_sha1, "DSA-SHA", "dsaWithSHA"},
      {EVP_sha1, "DSA-SHA1", "dsaWithSHA1"},
      {EVP_sha1, "ecdsa-with-SHA1", nullptr},
      {EVP_md5, "RSA-MD5", "md5WithRSAEncryption"},
      {EVP_sha1, "RSA-SHA1", "sha1WithRSAEncryption"},
      {EVP_sha224, "RSA-SHA224", "sha224WithRSAEncryption"},
      {EVP_sha256, "RSA-SHA256", "sha256WithRSAEncryption"},
      {EVP_sha384, "RSA-SHA384", "sha384WithRSAEncryption"},
      {EVP_sha512, "RSA-SHA512", "sha512WithRSAEncryption"},
  };
  for (const Row &row : kRows) {
    // A row may have no long name, as ecdsa-with-SHA1 does, and strcmp must not be given null.
    if (std::strcmp(name, row.short_name) == 0 || (row.long_name != nullptr && std::strcmp(name, row.long_name) == 0)) {
      // An alias yields the plain digest's record, so RSA-SHA256 comes back with SHA-256's type
      // 672.
      return row.getter();
    }
  }
  return nullptr;
}

}  // extern "C"
