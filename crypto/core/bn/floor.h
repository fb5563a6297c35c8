// What the big-number code takes from the library floor: memory, the error queue, locks, the
// capability words, constant-time helpers and random bytes.
#ifndef OVX_LC_CRYPTO_CORE_BN_FLOOR_H
#define OVX_LC_CRYPTO_CORE_BN_FLOOR_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

extern "C" {

void *OPENSSL_malloc(size_t size);
void *OPENSSL_zalloc(size_t size);
void OPENSSL_free(void *ptr);
void OPENSSL_cleanse(void *ptr, size_t len);
void ERR_put_error(int library, int unused, int reason, const char *file, unsigned line);

typedef pthread_rwlock_t CRYPTO_MUTEX;
void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX *lock);
void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX *lock);
void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX *lock);
void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX *lock);

extern uint32_t OPENSSL_ia32cap_P[4];

int RAND_bytes(uint8_t *out, size_t len);
int RAND_bytes_with_user_input(uint8_t *out, size_t len, const uint8_t user_input[32]);

}  // extern "C"

#define ERR_R_MALLOC_FAILURE 65
#define ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED 66
#define ERR_R_PASSED_NULL_PARAMETER 67
#define ERR_R_INTERNAL_ERROR 68
#define ERR_R_OVERFLOW 69

[[noreturn]] void bn_abort(const char *what);

// Assertions on internal invariants stop the process: a broken invariant in big-number code means
// a wrong result, and a wrong result in public-key code is a key leak.
#define BN_ASSERT(cond)                  \
  do {                                   \
    if (!(cond)) bn_abort(#cond);        \
  } while (0)

typedef uint64_t crypto_word_t;

// Hides a value from the optimiser so that mask arithmetic is not turned back into branches.
static inline crypto_word_t value_barrier_w(crypto_word_t a) {
  __asm__("" : "+r"(a) : /* no inputs */);
  return a;
}
static inline crypto_word_t constant_time_msb_w(crypto_word_t a) { return 0u - (a >> 63); }
static inline crypto_word_t constant_time_is_zero_w(crypto_word_t a) {
  return constant_time_msb_w(~a & (a - 1));
}
static inline crypto_word_t constant_time_eq_w(crypto_word_t a, crypto_word_t b) {
  return constant_time_is_zero_w(a ^ b);
}
static inline crypto_word_t constant_time_lt_w(crypto_word_t a, crypto_word_t b) {
  return constant_time_msb_w(a ^ ((a ^ b) | ((a - b) ^ a)));
}
static inline crypto_word_t constant_time_select_w(crypto_word_t mask, crypto_word_t a,
                                                   crypto_word_t b) {
  mask = value_barrier_w(mask);
  return (mask & a) | (~mask & b);
}
static inline int constant_time_select_int(crypto_word_t mask, int a, int b) {
  return (int)constant_time_select_w(mask, (crypto_word_t)a, (crypto_word_t)b);
}

// Constant-time validation: under valgrind's memcheck, secrets are marked undefined so that any
// branch or address computed from them is reported; a value that is public by construction is
// declassified before it is branched on.
#if defined(OVX_LC_CONSTTIME_VALIDATION)
#include <valgrind/memcheck.h>
#define CONSTTIME_SECRET(ptr, len) VALGRIND_MAKE_MEM_UNDEFINED(ptr, len)
#define CONSTTIME_DECLASSIFY(ptr, len) VALGRIND_MAKE_MEM_DEFINED(ptr, len)
#else
#define CONSTTIME_SECRET(ptr, len) ((void)(ptr), (void)(len))
#define CONSTTIME_DECLASSIFY(ptr, len) ((void)(ptr), (void)(len))
#endif
static inline crypto_word_t constant_time_declassify_w(crypto_word_t v) {
  CONSTTIME_DECLASSIFY(&v, sizeof(v));
  return value_barrier_w(v);
}
static inline int constant_time_declassify_int(int v) {
  CONSTTIME_DECLASSIFY(&v, sizeof(v));
  return (int)value_barrier_w((crypto_word_t)(unsigned)v);
}

static inline uint64_t CRYPTO_addc_u64(uint64_t x, uint64_t y, uint64_t carry, uint64_t *out_carry) {
  BN_ASSERT(carry <= 1);
  unsigned __int128 s = (unsigned __int128)x + y + carry;
  *out_carry = (uint64_t)(s >> 64);
  return (uint64_t)s;
}
static inline uint64_t CRYPTO_subc_u64(uint64_t x, uint64_t y, uint64_t borrow,
                                       uint64_t *out_borrow) {
  BN_ASSERT(borrow <= 1);
  uint64_t ret = x - y - borrow;
  *out_borrow = (x < y) | ((x == y) & borrow);
  return ret;
}

#endif  // OVX_LC_CRYPTO_CORE_BN_FLOOR_H
