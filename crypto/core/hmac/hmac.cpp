// HMAC over raw hash states driven through a once-filled table of per-hash entry points, so that
// keying, resetting and finishing cost no allocation.
#include "ovxlc/hmac.h"

#include "crypto/core/digest/internal.h"
#include "crypto/core/sha/internal.h"
#include "ovxlc/nid.h"

namespace {

using HashInit = int (*)(void *);
using HashUpdate = int (*)(void *, const void *, size_t);
using HashFinal = int (*)(uint8_t *, void *);
using HashImport = int (*)(void *, const uint8_t *, uint64_t);
using HashExport = int (*)(const void *, uint8_t *, uint64_t *);

}  // namespace

// One row per supported digest. A context keeps a pointer to its row and reaches the hash only
// through it.
struct hmac_methods_st {
  const EVP_MD *evp_md;
  // The size of the hash's internal state in bytes, not of its digest; 0 in the SHA-3 rows, which
  // have no import or export.
  size_t chaining_length;
  HashInit init;
  HashUpdate update;
  HashFinal final;
  HashImport import_state;
  HashExport export_state;
};

namespace {

// Forwarding adapters with the hash functions' own results.
template <typename Ctx, int (*F)(Ctx *)>
int fwd_init(void *c) {
  // The cast happens inside a function that has exactly the table's signature. Casting the
  // function pointer and calling through the wrong type would be undefined behaviour.
  return F(static_cast<Ctx *>(c));
}
template <typename Ctx, int (*F)(Ctx *, const void *, size_t)>
int fwd_update(void *c, const void *d, size_t n) {
  return F(static_cast<Ctx *>(c), d, n);
}
template <typename Ctx, int (*F)(uint8_t *, Ctx *)>
int fwd_final(uint8_t *out, void *c) {
  return F(out, static_cast<Ctx *>(c));
}
template <typename Ctx, int (*F)(Ctx *, const uint8_t *, uint64_t)>
int fwd_import(void *c, const uint8_t *in, uint64_t bits) {
  return F(static_cast<Ctx *>(c), in, bits);
}
template <typename Ctx, int (*F)(const Ctx *, uint8_t *, uint64_t *)>
int fwd_export(const void *c, uint8_t *out, uint64_t *bits) {
  return F(static_cast<const Ctx *>(c), out, bits);
}

// kBits is the digest length in bits, the one thing in which the SHA-3 rows' entry points differ.
template <size_t kBits>
int hmac_sha3_init(void *c) {
  return SHA3_Init_bits(static_cast<KECCAK1600_CTX *>(c), kBits);
}
int hmac_sha3_update(void *c, const void *d, size_t n) {
  // An empty update succeeds, even with a null pointer, and never reaches the hash. A null pointer
  // with a nonzero length is refused.
  if (c == nullptr || (d == nullptr && n != 0)) return 0;
  return n == 0 ? 1 : SHA3_Update(static_cast<KECCAK1600_CTX *>(c), d, n);
}
int hmac_sha3_final(uint8_t *out, void *c) { return SHA3_Final_md(out, static_cast<KECCAK1600_CTX *>(c)); }

// Builds one row. The context type and functions are template arguments, so each digest gets its
// own set of adapters, and a function with the wrong signature fails to compile.
#define OVX_LC_HMAC_ROW(getter, Ctx, chaining, Init, Update, Final, Import, Export)                         \
  hmac_methods_st {                                                                                          \
    getter(), chaining, fwd_init<Ctx, Init>, fwd_update<Ctx, Update>, fwd_final<Ctx, Final>,                 \
        fwd_import<Ctx, Import>, fwd_export<Ctx, Export>                                                     \
  }
// Leaves the import and export pointers null, so code that uses them must test for that.
#define OVX_LC_HMAC_SHA3_ROW(getter, bits) \
  hmac_methods_st { getter(), 0, hmac_sha3_init<bits>, hmac_sha3_update, hmac_sha3_final, nullptr, nullptr }

// Must equal the number of rows written by fill_table. An unfilled row would have a null evp_md.
constexpr size_t kNumRows = 12;
hmac_methods_st g_table[kNumRows];
// Guards g_table: find_methods runs the fill through it before each search, so threads never see a
// half-filled table.
CRYPTO_once_t g_table_once = CRYPTO_ONCE_INIT;

// Row order is also the search order: the common digests first.
void fill_table() {
  g_table[0] = OVX_LC_HMAC_ROW(EVP_sha256, SHA256_CTX, 32, SHA256_Init, SHA256_Update, SHA256_Final,
                               SHA256_import_state, SHA256_export_state);
  g_table[1] = OVX_LC_HMAC_ROW(EVP_sha1, SHA_CTX, 20, SHA1_Init, SHA1_Update, SHA1_Final, SHA1_import_state,
                               SHA1_export_state);
  // SHA-384 gives a 48-byte digest but runs on the full 64-byte SHA-512 state, hence 64 here.
  g_table[2] = OVX_LC_HMAC_ROW(EVP_sha384, SHA512_CTX, 64, SHA384_Init, SHA384_Update, SHA384_Final,
                               SHA384_import_state, SHA384_export_state);
  g_table[3] = OVX_LC_HMAC_ROW(EVP_sha512, SHA512_CTX, 64, SHA512_Init, SHA512_Update, SHA512_Final,
                               SHA512_import_state, SHA512_export_state);
  g_table[4] = OVX_LC_HMAC_ROW(EVP_md5, MD5_CTX, 16, MD5_Init, MD5_Update, MD5_Final, MD5_import_state,
                               MD5_export_state);
  // The same holds for SHA-224: a 28-byte digest over the 32-byte SHA-256 state.
  g_table[5] = OVX_LC_HMAC_ROW(EVP_sha224, SHA256_CTX, 32, SHA224_Init, SHA224_Update, SHA224_Final,
                               SHA224_import_state, SHA224_export_state);
  g_table[6] = OVX_LC_HMAC_ROW(EVP_sha512_224, SHA512_CTX, 64, SHA512_224_Init, SHA512_224_Update,
                               SHA512_224_Final, SHA512_224_import_state, SHA512_224_export_state);
  g_table[7] = OVX_LC_HMAC_ROW(EVP_sha512_256, SHA512_CTX, 64, SHA512_256_Init, SHA512_256_Update,
                               SHA512_256_Final, SHA512_256_import_state, SHA512_256_export_state);
  g_table[8] = OVX_LC_HMAC_SHA3_ROW(EVP_sha3_224, 224);
  g_table[9] = OVX_LC_HMAC_SHA3_ROW(EVP_sha3_256, 256);
  g_table[10] = OVX_LC_HMAC_SHA3_ROW(EVP_sha3_384, 384);
  g_table[11] = OVX_LC_HMAC_SHA3_ROW(EVP_sha3_512, 512);
}

// Returns the row for md, or null if there is none. The row is in static storage, so a context may
// keep the pointer for as long as it likes.
const hmac_methods_st *find_methods(const EVP_MD *md) {
  CRYPTO_once(&g_table_once, fill_table);
  for (const hmac_methods_st &row : g_table) {
    // Digests are matched by address, which works because the table and the callers get them from
    // the same getters.
    if (row.evp_md == md) return &row;
  }
  return nullptr;
}

// The life of a context: no key yet, keyed with nothing hashed, some message hashed, and tag
// produced. kEmpty has to be 0, because HMAC_CTX_init just fills the context with zeros.
constexpr uint8_t kEmpty = 0, kKeyed = 1, kFed = 2, kFinished = 3;

// Derives i_ctx and o_ctx from the key. The buffers that held key material are wiped on every path.
int hmac_set_key(HMAC_CTX *ctx, const uint8_t *key, size_t key_len) {
  // The caller must have set methods and md already, and they must belong together.
  const hmac_methods_st *m = ctx->methods;
  const size_t block_size = EVP_MD_block_size(ctx->md);
  // The XOR loops below work in steps of 8 bytes and would run past the block otherwise.
  OVX_LC_ASSERT(block_size % 8 == 0);
  OVX_LC_ASSERT(block_size <= EVP_MAX_MD_BLOCK_SIZE);

  // The zero fill is also the padding HMAC asks for: a 6-byte key with SHA-256 is followed by 58
  // zero bytes.
  alignas(8) uint8_t key_block[EVP_MAX_MD_BLOCK_SIZE] = {};
  alignas(8) uint8_t pad[EVP_MAX_MD_BLOCK_SIZE] = {};
  bool ok = true;
  if (key_len <= block_size) {
    OVX_LC_NAMESPACE::lc_memcpy(key_block, key, key_len);
  } else {
    // RFC 2104: a key longer than the block is hashed first.
    ok = m->init(&ctx->md_ctx) && m->update(&ctx->md_ctx, key, key_len) && m->final(key_block, &ctx->md_ctx);
  }
  if (ok) {
    for (size_t i = 0; i < block_size; i += 8) {
      // Load and store use the same byte order and the mask repeats one byte, so this equals a
      // byte-by-byte XOR on any machine.
      OVX_LC_NAMESPACE::store_le64(pad + i, OVX_LC_NAMESPACE::load_le64(key_block + i) ^ 0x3636363636363636);
    }
    // i_ctx now holds the state after one whole block. Later messages start from a copy of it and
    // need not process the key again.
    ok = m->init(&ctx->i_ctx) && m->update(&ctx->i_ctx, pad, block_size);
  }
  if (ok) {
    for (size_t i = 0; i < block_size; i += 8) {
      OVX_LC_NAMESPACE::store_le64(pad + i, OVX_LC_NAMESPACE::load_le64(key_block + i) ^ 0x5c5c5c5c5c5c5c5c);
    }
    // o_ctx is the same for the outer hash, which HMAC_Final continues with the inner digest.
    ok = m->init(&ctx->o_ctx) && m->update(&ctx->o_ctx, pad, block_size);
  }
  OPENSSL_cleanse(key_block, sizeof(key_block));
  OPENSSL_cleanse(pad, sizeof(pad));
  if (!ok) {
    // A half-keyed context must not be used, so the whole of it is wiped, methods and state
    // included.
    HMAC_CTX_cleanse(ctx);
    return 0;
  }
  // md_ctx is the working state. i_ctx stays untouched so that the context can be reset.
  std::memcpy(&ctx->md_ctx, &ctx->i_ctx, sizeof(ctx->i_ctx));
  ctx->state = kKeyed;
  return 1;
}

// The one-shot HMAC on a single local hash state: the inner hash is finished before the outer one
// starts, so neither keyed state needs keeping, and only the state of the digest in use is wiped.
// For short messages that fixed cost is most of the time.
int hmac_one_shot(const hmac_methods_st *m, const uint8_t *key, size_t key_len, const uint8_t *data, size_t data_len,
                  uint8_t *out) {
  const size_t block_size = EVP_MD_block_size(m->evp_md);
  const size_t md_size = EVP_MD_size(m->evp_md);
  // The size this digest really uses, which may be less than the union; the final wipe covers just
  // that much.
  const size_t state_size = m->evp_md->ctx_size;
  OVX_LC_ASSERT(block_size % 8 == 0 && block_size <= EVP_MAX_MD_BLOCK_SIZE);
  OVX_LC_ASSERT(state_size <= sizeof(md_ctx_union));
  md_ctx_union h;
  alignas(8) uint8_t key_block[EVP_MAX_MD_BLOCK_SIZE];
  alignas(8) uint8_t pad[EVP_MAX_MD_BLOCK_SIZE];
  uint8_t inner[EVP_MAX_MD_SIZE];
  // SHA-256 and SHA-224 hash without a context: each of the two hashes, its padded key, message and
  // padding go to the block function in one call (sha256_hmac_one_shot).
  const int nid = m->evp_md->type;
  const bool context_free = nid == NID_sha256 || nid == NID_sha224;
  // Clears only the block in use. Nothing beyond block_size is read later.
  std::memset(key_block, 0, block_size);
  bool ok = true;
  if (key_len <= block_size) {
    OVX_LC_NAMESPACE::lc_memcpy(key_block, key, key_len);
  } else if (context_free) {
    // RFC 2104: a key longer than the block is hashed first.
    OVX_LC_NAMESPACE::sha256_one_shot(key_block, md_size, nullptr, 0, key, key_len);
  } else {
    ok = m->init(&h) && m->update(&h, key, key_len) && m->final(key_block, &h);
  }
  // Always starts from key_block, so the second mask is applied to the key and not to the first
  // pad.
  auto pad_key = [&](uint64_t mask) {
    for (size_t i = 0; i < block_size; i += 8) {
      OVX_LC_NAMESPACE::store_le64(pad + i, OVX_LC_NAMESPACE::load_le64(key_block + i) ^ mask);
    }
  };
  if (context_free) {
    OVX_LC_NAMESPACE::sha256_hmac_one_shot(out, md_size, key_block, data, data_len);
    // The other local buffers have not been written on this path, so the key block is all there is
    // to wipe.
    OPENSSL_cleanse(key_block, block_size);
    return 1;
  }
  // Starts the shared state h afresh with a padded key, once for the inner and once for the outer
  // hash.
  auto keyed = [&](uint64_t mask) {
    pad_key(mask);
    return m->init(&h) && m->update(&h, pad, block_size);
  };
  // The inner digest must be in its own buffer before the second keyed call, because that call
  // resets h. The chain stops at the first failure.
  ok = ok && keyed(0x3636363636363636) && m->update(&h, data, data_len) && m->final(inner, &h) &&
       keyed(0x5c5c5c5c5c5c5c5c) && m->update(&h, inner, md_size) && m->final(out, &h);
  OPENSSL_cleanse(key_block, block_size);
  OPENSSL_cleanse(pad, block_size);
  OPENSSL_cleanse(inner, md_size);
  OPENSSL_cleanse(&h, state_size);
  return ok;
}

}  // namespace

extern "C" {

// Required before the first HMAC_Init_ex, which reads the state and methods fields to decide what
// it may keep.
void HMAC_CTX_init(HMAC_CTX *ctx) { std::memset(ctx, 0, sizeof(*ctx)); }

// Wipes the keyed states along with the rest, since they are as good as the key for making tags.
void HMAC_CTX_cleanse(HMAC_CTX *ctx) { OPENSSL_cleanse(ctx, sizeof(*ctx)); }

// Keys or resets a context. A null md keeps the digest, and a null key with the same digest keeps
// the key and starts a new message. Anything else derives new pad states.
int HMAC_Init_ex(HMAC_CTX *ctx, const void *key_void, size_t key_len, const EVP_MD *md, ENGINE *impl) {
  OVX_LC_ASSERT(impl == nullptr);
  if (ctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Refused before the context is changed, so an existing key survives this error.
  if (md != nullptr && (EVP_MD_flags(md) & EVP_MD_FLAG_XOF)) {
    OPENSSL_PUT_ERROR(HMAC, HMAC_R_DIGEST_NOT_USABLE);
    return 0;
  }
  const auto *key = static_cast<const uint8_t *>(key_void);
  if (ctx->state == kFinished) {
    ctx->state = kKeyed;  // md_ctx already holds i_ctx
  }
  if ((ctx->state == kKeyed || ctx->state == kFed) && ctx->methods != nullptr) {
    if (md == nullptr || md == ctx->md) {
      if (key == nullptr) {
        // Only a context that has hashed data needs its working state put back. In the other cases
        // md_ctx is already equal to i_ctx, and the copy is saved.
        if (ctx->state == kFed) {
          std::memcpy(&ctx->md_ctx, &ctx->i_ctx, sizeof(ctx->i_ctx));
        }
        ctx->state = kKeyed;
        return 1;
      }
      // Same digest with a new key: the row is kept, and a message in progress is dropped.
      return hmac_set_key(ctx, key, key_len);
    }
  } else if (md == nullptr) {
    return 0;  // nothing to keep
  }
  // Reached for a first use or a change of digest. The lookup overwrites methods even when it
  // fails, which later calls take as a sign not to run.
  ctx->methods = find_methods(md);
  if (ctx->methods == nullptr) {
    return 0;
  }
  ctx->md = md;
  // The old key is not carried over to another digest: a null key together with a new md means a
  // key of length zero.
  if (key == nullptr) {
    key_len = 0;  // the empty key
  }
  return hmac_set_key(ctx, key, key_len);
}

int HMAC_Update(HMAC_CTX *ctx, const uint8_t *data, size_t len) {
  // A failed digest lookup leaves the state as it was but no methods: refuse instead of using them.
  if ((ctx->state != kKeyed && ctx->state != kFed) || ctx->methods == nullptr) {
    return 0;
  }
  // Set even for an empty update. The only cost is a copy of i_ctx at the next reset.
  ctx->state = kFed;
  return ctx->methods->update(&ctx->md_ctx, data, len);
}

// Writes a whole digest to out; out_len may be null. After success the context takes no more data
// until HMAC_Init_ex has been called again.
int HMAC_Final(HMAC_CTX *ctx, uint8_t *out, unsigned *out_len) {
  if (out == nullptr || (ctx->state != kKeyed && ctx->state != kFed) || ctx->methods == nullptr) {
    return 0;
  }
  const hmac_methods_st *m = ctx->methods;
  const size_t n = EVP_MD_size(ctx->md);
  uint8_t inner[EVP_MAX_MD_SIZE];
  bool ok = m->final(inner, &ctx->md_ctx);
  if (ok) {
    // The outer hash runs in md_ctx too, starting from a copy of o_ctx, so o_ctx stays good for
    // the next message.
    std::memcpy(&ctx->md_ctx, &ctx->o_ctx, sizeof(ctx->o_ctx));
    ok = m->update(&ctx->md_ctx, inner, n) && m->final(out, &ctx->md_ctx);
  }
  OPENSSL_cleanse(inner, sizeof(inner));
  // On failure the key is gone as well, and the context has to be set up from the start.
  if (!ok) {
    HMAC_CTX_cleanse(ctx);
    if (out_len != nullptr) *out_len = 0;
    return 0;
  }
  // Ready the same key for the next message after HMAC_Init_ex(ctx, NULL, 0, NULL, NULL).
  std::memcpy(&ctx->md_ctx, &ctx->i_ctx, sizeof(ctx->i_ctx));
  // Blocks further updates and a second Final, although md_ctx is already prepared for the next
  // message.
  ctx->state = kFinished;
  if (out_len != nullptr) *out_len = unsigned(n);
  return 1;
}

// A flat copy is enough: the hash states lie inside the struct, and methods points to the static
// table. The destination's earlier content is overwritten, not wiped.
int HMAC_CTX_copy_ex(HMAC_CTX *dst, const HMAC_CTX *src) {
  std::memcpy(dst, src, sizeof(*dst));
  return 1;
}

// Needs a context that has been given a digest.
size_t HMAC_size(const HMAC_CTX *ctx) { return EVP_MD_size(ctx->md); }

// Returns out on success and null on failure. Digests in the table take the one-shot path, which
// needs no HMAC_CTX.
uint8_t *HMAC(const EVP_MD *md, const void *key, size_t key_len, const uint8_t *data, size_t data_len, uint8_t *out,
              unsigned *out_len) {
  if (out == nullptr) {
    return nullptr;
  }
  const hmac_methods_st *m = md == nullptr ? nullptr : find_methods(md);
  if (m != nullptr) {
    if (!hmac_one_shot(m, static_cast<const uint8_t *>(key), key_len, data, data_len, out)) {
      // The outer hash may have written part of the tag, so the buffer is cleared before reporting
      // failure.
      OPENSSL_cleanse(out, EVP_MD_size(md));
      return nullptr;
    }
    if (out_len != nullptr) *out_len = unsigned(EVP_MD_size(md));
    return out;
  }
  // A digest without a row: the context path reports why.
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  // The chain stops at the first failing step, and the context is wiped either way.
  const bool ok = HMAC_Init_ex(&ctx, key, key_len, md, nullptr) && HMAC_Update(&ctx, data, data_len) &&
                  HMAC_Final(&ctx, out, out_len);
  HMAC_CTX_cleanse(&ctx);
  if (!ok) {
    OPENSSL_cleanse(out, EVP_MD_size(md));
    return nullptr;
  }
  return out;
}

}  // extern "C"
