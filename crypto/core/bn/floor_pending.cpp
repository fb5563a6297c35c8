// Stand-ins for the library floor until it lands: allocation that clears on release, a minimal
// per-thread error queue and the capability words.
#include "crypto/core/bn/floor.h"

#include <stdio.h>
#include <stdlib.h>

extern "C" {

// Allocations carry a hidden header holding their size, which lets the release path wipe the whole
// block without being told its length. Errors go into a small queue per thread, and an allocation
// failure is reported there. Lock failures and broken assertions end the process instead of
// returning.
uint32_t OPENSSL_ia32cap_P[4];

void *OPENSSL_malloc(size_t size) {
  if (size + 16 < size) return nullptr;
  // The size takes the first 8 bytes; a 16-byte header keeps the alignment malloc gave.
  auto *p = static_cast<uint8_t *>(malloc(size + 16));
  if (p == nullptr) {
    ERR_put_error(14, 0, ERR_R_MALLOC_FAILURE, "crypto/mem", __LINE__);
    return nullptr;
  }
  memcpy(p, &size, sizeof(size));
  return p + 16;
}

void *OPENSSL_zalloc(size_t size) {
  void *p = OPENSSL_malloc(size);
  if (p != nullptr) memset(p, 0, size);
  return p;
}

void OPENSSL_cleanse(void *ptr, size_t len) {
  if (len == 0) return;
  memset(ptr, 0, len);
  // The empty asm claims to read the memory, so the compiler cannot drop the memset as a dead
  // store before free.
  __asm__ __volatile__("" : : "r"(ptr) : "memory");
}

void OPENSSL_free(void *ptr) {
  if (ptr == nullptr) return;
  uint8_t *base = static_cast<uint8_t *>(ptr) - 16;
  size_t size;
  memcpy(&size, base, sizeof(size));
  OPENSSL_cleanse(base, size + 16);
  free(base);
}

namespace {
constexpr int queue_size = 16;
thread_local uint32_t error_queue[queue_size];
thread_local int error_count;
}  // namespace

void ERR_put_error(int library, int, int reason, const char *, unsigned) {
  // When full, the oldest entry is dropped to make room.
  if (error_count == queue_size) {
    memmove(error_queue, error_queue + 1, sizeof(error_queue[0]) * (queue_size - 1));
    error_count--;
  }
  // Library 14 with reason 65 packs to 0x0E000041.
  error_queue[error_count++] = (uint32_t(library) << 24) | (uint32_t(reason) & 0xfff);
}

uint32_t ERR_get_error(void) {
  // Zero means the queue is empty; otherwise entries come out oldest first.
  if (error_count == 0) return 0;
  uint32_t e = error_queue[0];
  memmove(error_queue, error_queue + 1, sizeof(error_queue[0]) * (queue_size - 1));
  error_count--;
  return e;
}

void ERR_clear_error(void) { error_count = 0; }

void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_rdlock(lock) != 0) abort();
}
void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_wrlock(lock) != 0) abort();
}
void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_unlock(lock) != 0) abort();
}
void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_unlock(lock) != 0) abort();
}

}  // extern "C"

void bn_abort(const char *what) {
  fprintf(stderr, "ovx_lc: assertion failed: %s\n", what);
  fflush(stderr);
  abort();
}
