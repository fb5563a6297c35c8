// Reference counts, POSIX locks and once controls, and the per-thread slot table.
#include <cstdlib>

#include "crypto/internal.h"

namespace {

[[noreturn]] void stop() { std::abort(); }

pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
// Written only by make_key under g_key_once, so it may be read without a lock after that
// pthread_once call.
bool g_key_ok = false;

// One destructor per slot index, the same for every thread.
pthread_mutex_t g_destructors_lock = PTHREAD_MUTEX_INITIALIZER;
thread_local_destructor_t g_destructors[NUM_OPENSSL_THREAD_LOCALS];

// Runs at thread exit for a thread that has a table. It copies the destructors under the lock but
// calls them after unlocking, so one that calls CRYPTO_set_thread_local does not deadlock.
void slot_table_free(void *table) {
  thread_local_destructor_t destructors[NUM_OPENSSL_THREAD_LOCALS];
  if (pthread_mutex_lock(&g_destructors_lock) != 0) {
    return;
  }
  std::memcpy(destructors, g_destructors, sizeof(destructors));
  pthread_mutex_unlock(&g_destructors_lock);

  auto **slots = static_cast<void **>(table);
  for (unsigned i = 0; i < NUM_OPENSSL_THREAD_LOCALS; i++) {
    if (destructors[i] != nullptr) {
      // The slot may be null if this thread never set it while another registered the destructor,
      // so destructors must accept null.
      destructors[i](slots[i]);
    }
  }
  std::free(slots);
}

void make_key() { g_key_ok = pthread_key_create(&g_key, slot_table_free) == 0; }

}  // namespace

extern "C" {

// The count sticks at CRYPTO_REFCOUNT_MAX instead of wrapping to 0. A failed exchange reloads v,
// so the limit is tested again on each try.
void CRYPTO_refcount_inc(CRYPTO_refcount_t *count) {
  auto *a = reinterpret_cast<std::atomic<uint32_t> *>(count);
  uint32_t v = a->load();
  while (v != CRYPTO_REFCOUNT_MAX) {
    if (a->compare_exchange_weak(v, v + 1)) {
      break;
    }
  }
}

// Returns 1 only to the caller that takes the count from 1 to 0, so just one caller frees the
// object. From 2 it returns 0.
int CRYPTO_refcount_dec_and_test_zero(CRYPTO_refcount_t *count) {
  auto *a = reinterpret_cast<std::atomic<uint32_t> *>(count);
  uint32_t v = a->load();
  for (;;) {
    if (v == 0) {
      stop();  // released more often than taken
    }
    if (v == CRYPTO_REFCOUNT_MAX) {
      // A saturated count no longer tells how many references exist, so it is never lowered and
      // the object is never freed.
      return 0;
    }
    if (a->compare_exchange_weak(v, v - 1)) {
      return v - 1 == 0;
    }
  }
}

// A failed init, lock or unlock aborts, since going on would leave shared data unprotected.
void CRYPTO_MUTEX_init(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_init(&lock->lock, nullptr) != 0) stop();
}
void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_rdlock(&lock->lock) != 0) stop();
}
void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_wrlock(&lock->lock) != 0) stop();
}
void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) stop();
}
void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) stop();
}
void CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX *lock) { pthread_rwlock_destroy(&lock->lock); }

void CRYPTO_STATIC_MUTEX_lock_read(CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_rdlock(&lock->lock) != 0) stop();
}
void CRYPTO_STATIC_MUTEX_unlock_read(CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) stop();
}
void CRYPTO_STATIC_MUTEX_lock_write(CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_wrlock(&lock->lock) != 0) stop();
}
void CRYPTO_STATIC_MUTEX_unlock_write(CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) stop();
}

void CRYPTO_once(CRYPTO_once_t *once, void (*init)(void)) {
  if (pthread_once(once, init) != 0) stop();
}

// Null means the slot is unset, this thread has no table yet, or the key could not be made. index
// is not checked and must be below NUM_OPENSSL_THREAD_LOCALS.
void *CRYPTO_get_thread_local(thread_local_data_t index) {
  pthread_once(&g_key_once, make_key);
  if (!g_key_ok) {
    return nullptr;
  }
  auto **slots = static_cast<void **>(pthread_getspecific(g_key));
  return slots == nullptr ? nullptr : slots[index];
}

// Takes ownership of value even on failure: each path returning 0 has already passed it to
// destructor, so the caller must not free it again.
int CRYPTO_set_thread_local(thread_local_data_t index, void *value, thread_local_destructor_t destructor) {
  pthread_once(&g_key_once, make_key);
  if (!g_key_ok) {
    destructor(value);
    return 0;
  }
  auto **slots = static_cast<void **>(pthread_getspecific(g_key));
  if (slots == nullptr) {
    // The system allocator on purpose: the table outlives any use of the library heap on this thread.
    slots = static_cast<void **>(std::calloc(NUM_OPENSSL_THREAD_LOCALS, sizeof(void *)));
    if (slots == nullptr) {
      destructor(value);
      return 0;
    }
    if (pthread_setspecific(g_key, slots) != 0) {
      // The table was not attached to the thread, so slot_table_free will not see it.
      std::free(slots);
      destructor(value);
      return 0;
    }
  }
  if (pthread_mutex_lock(&g_destructors_lock) != 0) {
    destructor(value);
    return 0;
  }
  // Registered before the value is stored, so a failed lock leaves the slot as it was.
  g_destructors[index] = destructor;
  pthread_mutex_unlock(&g_destructors_lock);
  slots[index] = value;
  return 1;
}

int FIPS_mode(void) { return 0; }

}  // extern "C"
