/*
 * Implements a growable array of untyped pointers with C linkage. Elements are added through
 * insert, which push calls with the current count as the position and which doubles the array when
 * space runs short. The stack owns its array but not what the pointers refer to: a caller releases
 * the elements through OPENSSL_sk_pop_free_ex, or keeps them and calls OPENSSL_sk_free.
 */
#include "ovxlc/stack.h"

#include "crypto/internal.h"

namespace {
constexpr size_t kMinCapacity = 4;
constexpr size_t kMaxCount = 0x7fffffff;  // counts are reported as int by some callers
}  // namespace

extern "C" {

OPENSSL_STACK *OPENSSL_sk_new(OPENSSL_sk_cmp_func comp) {
  auto *sk = static_cast<OPENSSL_STACK *>(OPENSSL_zalloc(sizeof(OPENSSL_STACK)));
  if (sk == nullptr) {
    return nullptr;
  }
  sk->data = static_cast<void **>(OPENSSL_calloc(kMinCapacity, sizeof(void *)));
  if (sk->data == nullptr) {
    OPENSSL_free(sk);
    return nullptr;
  }
  sk->num_alloc = kMinCapacity;
  sk->comp = comp;
  return sk;
}

OPENSSL_STACK *OPENSSL_sk_new_null(void) { return OPENSSL_sk_new(nullptr); }

size_t OPENSSL_sk_num(const OPENSSL_STACK *sk) { return sk == nullptr ? 0 : sk->num; }

void *OPENSSL_sk_value(const OPENSSL_STACK *sk, size_t i) {
  if (sk == nullptr || i >= sk->num) {
    return nullptr;
  }
  return sk->data[i];
}

// Returns the new count, which is at least 1, so 0 means failure; the elements and their count are
// then unchanged.
size_t OPENSSL_sk_insert(OPENSSL_STACK *sk, void *p, size_t where) {
  if (sk == nullptr) {
    return 0;
  }
  if (sk->num >= kMaxCount) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return 0;
  }
  // Grows one slot early: at capacity 4 the fourth insert finds 4 <= 3 + 1 and doubles to 8.
  if (sk->num_alloc <= sk->num + 1) {
    size_t capacity = sk->num_alloc * 2;
    if (capacity / 2 != sk->num_alloc) {
      capacity = sk->num_alloc + 1;
    }
    size_t bytes;
    if (__builtin_mul_overflow(capacity, sizeof(void *), &bytes)) {
      return 0;
    }
    auto *grown = static_cast<void **>(OPENSSL_realloc(sk->data, bytes));
    if (grown == nullptr) {
      return 0;
    }
    sk->data = grown;
    sk->num_alloc = capacity;
  }
  if (where < sk->num) {
    std::memmove(&sk->data[where + 1], &sk->data[where], (sk->num - where) * sizeof(void *));
    sk->data[where] = p;
  } else {
    sk->data[sk->num] = p;
  }
  // The new element may break the order, so the flag is dropped without checking.
  sk->sorted = 0;
  sk->num++;
  return sk->num;
}

size_t OPENSSL_sk_push(OPENSSL_STACK *sk, void *p) {
  return OPENSSL_sk_insert(sk, p, sk == nullptr ? 0 : sk->num);
}

// The copy has its own array but shares the elements, so calling OPENSSL_sk_pop_free_ex on both
// would free them twice.
OPENSSL_STACK *OPENSSL_sk_dup(const OPENSSL_STACK *sk) {
  if (sk == nullptr) {
    return nullptr;
  }
  auto *copy = static_cast<OPENSSL_STACK *>(OPENSSL_zalloc(sizeof(OPENSSL_STACK)));
  if (copy == nullptr) {
    return nullptr;
  }
  copy->data = static_cast<void **>(OPENSSL_memdup(sk->data, sizeof(void *) * sk->num_alloc));
  if (copy->data == nullptr) {
    OPENSSL_free(copy);
    return nullptr;
  }
  copy->num = sk->num;
  copy->sorted = sk->sorted;
  copy->num_alloc = sk->num_alloc;
  copy->comp = sk->comp;
  return copy;
}

void OPENSSL_sk_free(OPENSSL_STACK *sk) {
  if (sk == nullptr) {
    return;
  }
  OPENSSL_free(sk->data);
  OPENSSL_free(sk);
}

void OPENSSL_sk_pop_free_ex(OPENSSL_STACK *sk, OPENSSL_sk_call_free_func call_free,
                            OPENSSL_sk_free_func free_func) {
  if (sk == nullptr) {
    return;
  }
  for (size_t i = 0; i < sk->num; i++) {
    if (sk->data[i] != nullptr) {
      call_free(free_func, sk->data[i]);
    }
  }
  OPENSSL_sk_free(sk);
}

}  // extern "C"
