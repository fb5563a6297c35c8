// BN_CTX: a pool of temporaries handed out in nested frames.
#include "crypto/core/bn/internal.h"

namespace {

// Frame stack: the pool index at which each open frame began.
struct BnStack {
  size_t *indexes;
  size_t depth;
  size_t size;
};

// The pool itself: a growable array of owned BIGNUM records.
struct BnPool {
  BIGNUM **items;
  size_t num;
  size_t cap;
};

}  // namespace

struct bignum_ctx {
  BnPool *bignums;
  BnStack stack;
  size_t used;
  uint8_t error;
  uint8_t defer_error;
};

static int bn_pool_push(BnPool *pool, BIGNUM *bn) {
  if (pool->num == pool->cap) {
    size_t new_cap = pool->cap == 0 ? 16 : pool->cap * 2;
    if (new_cap > SIZE_MAX / sizeof(BIGNUM *)) return 0;
    auto *items = static_cast<BIGNUM **>(OPENSSL_malloc(new_cap * sizeof(BIGNUM *)));
    if (items == nullptr) return 0;
    if (pool->num > 0) lc_memcpy(items, pool->items, pool->num * sizeof(BIGNUM *));
    OPENSSL_free(pool->items);
    pool->items = items;
    pool->cap = new_cap;
  }
  pool->items[pool->num++] = bn;
  return 1;
}

static int BN_STACK_push(BnStack *st, size_t idx) {
  if (st->depth == st->size) {
    size_t new_size = st->size != 0 ? st->size * 3 / 2 : BN_CTX_START_FRAMES;
    if (new_size <= st->size || new_size > SIZE_MAX / sizeof(size_t)) return 0;
    auto *indexes = static_cast<size_t *>(OPENSSL_malloc(new_size * sizeof(size_t)));
    if (indexes == nullptr) return 0;
    if (st->depth > 0) lc_memcpy(indexes, st->indexes, st->depth * sizeof(size_t));
    OPENSSL_free(st->indexes);
    st->indexes = indexes;
    st->size = new_size;
  }
  st->indexes[st->depth++] = idx;
  return 1;
}

static size_t BN_STACK_pop(BnStack *st) {
  if (!(st->depth > 0)) bn_abort("st->depth > 0");
  return st->indexes[--st->depth];
}

extern "C" {

BN_CTX *BN_CTX_new(void) {
  return static_cast<BN_CTX *>(OPENSSL_zalloc(sizeof(BN_CTX)));
}

void BN_CTX_free(BN_CTX *ctx) {
  if (ctx == nullptr) return;
  // Values still in use at free time mean a missing BN_CTX_end, unless a failure cut things short.
  BN_ASSERT(ctx->used == 0 || ctx->error);
  if (ctx->bignums != nullptr) {
    for (size_t i = 0; i < ctx->bignums->num; i++) BN_free(ctx->bignums->items[i]);
    OPENSSL_free(ctx->bignums->items);
    OPENSSL_free(ctx->bignums);
  }
  OPENSSL_free(ctx->stack.indexes);
  OPENSSL_free(ctx);
}

void BN_CTX_start(BN_CTX *ctx) {
  if (ctx->error) return;
  if (!BN_STACK_push(&ctx->stack, ctx->used)) {
    ctx->error = 1;
    // The failure is reported by the next BN_CTX_get, whose NULL the caller checks anyway.
    ctx->defer_error = 1;
  }
}

BIGNUM *BN_CTX_get(BN_CTX *ctx) {
  if (ctx->error) {
    if (ctx->defer_error) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      ctx->defer_error = 0;
    }
    return nullptr;
  }
  if (ctx->bignums == nullptr) {
    ctx->bignums = static_cast<BnPool *>(OPENSSL_zalloc(sizeof(BnPool)));
    if (ctx->bignums == nullptr) {
      ctx->error = 1;
      return nullptr;
    }
  }
  if (ctx->used == ctx->bignums->num) {
    BIGNUM *bn = BN_new();
    if (bn == nullptr || !bn_pool_push(ctx->bignums, bn)) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      BN_free(bn);
      ctx->error = 1;
      return nullptr;
    }
  }
  BIGNUM *ret = ctx->bignums->items[ctx->used];
  BN_zero(ret);
  ctx->used++;
  return ret;
}

void BN_CTX_end(BN_CTX *ctx) {
  if (ctx->error) return;
  ctx->used = BN_STACK_pop(&ctx->stack);
}

}  // extern "C"
