/*
 * Supplies small stand-alone versions of the library's memory, comparison and error routines;
 * reported errors are discarded.
 */
#include "crypto/floor_shim.h"
extern "C" {
uint32_t OPENSSL_ia32cap_P[4];
void OPENSSL_cleanse(void* p, size_t len) {
  // Volatile keeps the writes from being optimised away.
  volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
  while (len--) *q++ = 0;
}
int CRYPTO_memcmp(const void* a, const void* b, size_t len) {
  const uint8_t *x = static_cast<const uint8_t*>(a), *y = static_cast<const uint8_t*>(b);
  uint8_t d = 0;
  // Differences accumulate without an early exit.
  for (size_t i = 0; i < len; i++) d |= x[i] ^ y[i];
  return d;
}
}
extern "C" {
void ERR_put_error(int, int, int, const char*, unsigned) {}
void OPENSSL_free(void* p) { free(p); }
void* OPENSSL_malloc(size_t n) { return malloc(n); }
}
