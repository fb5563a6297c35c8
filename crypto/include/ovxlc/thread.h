/* Reference counts, reader-writer locks, run-once initialisation and per-thread slots.
 *
 * Lock, unlock and once failures stop the process: no caller could recover from them. */
#ifndef OVXLC_THREAD_H
#define OVXLC_THREAD_H

#include <pthread.h>

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

/* Atomic through compare-and-exchange; 0xffffffff is saturated and never changes again. */
typedef uint32_t CRYPTO_refcount_t;
#define CRYPTO_REFCOUNT_MAX 0xffffffffu

OVX_LC_EXPORT void CRYPTO_refcount_inc(CRYPTO_refcount_t *count) OVX_LC_SYM(CRYPTO_refcount_inc);
/* 1 when this call released the last reference. Releasing a count of 0 stops the process. */
OVX_LC_EXPORT int CRYPTO_refcount_dec_and_test_zero(CRYPTO_refcount_t *count)
    OVX_LC_SYM(CRYPTO_refcount_dec_and_test_zero);

typedef struct crypto_mutex_st {
  pthread_rwlock_t lock;
} CRYPTO_MUTEX;

typedef struct crypto_static_mutex_st {
  pthread_rwlock_t lock;
} CRYPTO_STATIC_MUTEX;
#define CRYPTO_STATIC_MUTEX_INIT {PTHREAD_RWLOCK_INITIALIZER}

typedef pthread_once_t CRYPTO_once_t;
#define CRYPTO_ONCE_INIT PTHREAD_ONCE_INIT

OVX_LC_EXPORT void CRYPTO_MUTEX_init(CRYPTO_MUTEX *lock) OVX_LC_SYM(CRYPTO_MUTEX_init);
OVX_LC_EXPORT void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX *lock) OVX_LC_SYM(CRYPTO_MUTEX_lock_read);
OVX_LC_EXPORT void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX *lock) OVX_LC_SYM(CRYPTO_MUTEX_lock_write);
OVX_LC_EXPORT void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX *lock) OVX_LC_SYM(CRYPTO_MUTEX_unlock_read);
OVX_LC_EXPORT void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX *lock) OVX_LC_SYM(CRYPTO_MUTEX_unlock_write);
OVX_LC_EXPORT void CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX *lock) OVX_LC_SYM(CRYPTO_MUTEX_cleanup);

OVX_LC_EXPORT void CRYPTO_STATIC_MUTEX_lock_read(CRYPTO_STATIC_MUTEX *lock)
    OVX_LC_SYM(CRYPTO_STATIC_MUTEX_lock_read);
OVX_LC_EXPORT void CRYPTO_STATIC_MUTEX_unlock_read(CRYPTO_STATIC_MUTEX *lock)
    OVX_LC_SYM(CRYPTO_STATIC_MUTEX_unlock_read);
OVX_LC_EXPORT void CRYPTO_STATIC_MUTEX_lock_write(CRYPTO_STATIC_MUTEX *lock)
    OVX_LC_SYM(CRYPTO_STATIC_MUTEX_lock_write);
OVX_LC_EXPORT void CRYPTO_STATIC_MUTEX_unlock_write(CRYPTO_STATIC_MUTEX *lock)
    OVX_LC_SYM(CRYPTO_STATIC_MUTEX_unlock_write);

OVX_LC_EXPORT void CRYPTO_once(CRYPTO_once_t *once, void (*init)(void)) OVX_LC_SYM(CRYPTO_once);

/* Per-thread slots. Index 0 holds the thread's error queue, 5 its random generator. */
typedef enum {
  OPENSSL_THREAD_LOCAL_ERR = 0,
  OPENSSL_THREAD_LOCAL_RAND = 5,
  NUM_OPENSSL_THREAD_LOCALS = 8,
} thread_local_data_t;

typedef void (*thread_local_destructor_t)(void *);

/* The calling thread's value at index, or null when it has none. */
OVX_LC_EXPORT void *CRYPTO_get_thread_local(thread_local_data_t index) OVX_LC_SYM(CRYPTO_get_thread_local);
/* Stores value for the calling thread; destructor runs on it when the thread ends. On failure the
 * destructor runs at once on value and 0 is returned, so the caller never cleans up. */
OVX_LC_EXPORT int CRYPTO_set_thread_local(thread_local_data_t index, void *value,
                                          thread_local_destructor_t destructor)
    OVX_LC_SYM(CRYPTO_set_thread_local);

/* Does nothing: the library initialises itself when the program loads. */
OVX_LC_EXPORT void CRYPTO_library_init(void) OVX_LC_SYM(CRYPTO_library_init);
/* Always 0: the library has no FIPS mode. */
OVX_LC_EXPORT int FIPS_mode(void) OVX_LC_SYM(FIPS_mode);

OVX_LC_END_C

#endif
