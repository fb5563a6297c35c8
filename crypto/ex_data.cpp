/*
 * Keeps per-object application data in a stack indexed by slot, and at destruction runs the free
 * callbacks registered for the object's class before releasing the stack. Registrations are read
 * under the class lock.
 */
#include "ovxlc/ex_data.h"

#include "crypto/internal.h"

extern "C" {

void CRYPTO_new_ex_data(CRYPTO_EX_DATA *ad) { ad->sk = nullptr; }

void *CRYPTO_get_ex_data(const CRYPTO_EX_DATA *ad, int index) {
  if (index < 0) {
    return nullptr;
  }
  return OPENSSL_sk_value(ad->sk, size_t(index));
}

void CRYPTO_free_ex_data(CRYPTO_EX_DATA_CLASS *ex_data_class, void *parent, CRYPTO_EX_DATA *ad) {
  if (ad->sk == nullptr) {
    return;  // nothing stored: no lock taken
  }
  OPENSSL_STACK *funcs = nullptr;
  CRYPTO_STATIC_MUTEX_lock_read(&ex_data_class->lock);
  if (OPENSSL_sk_num(ex_data_class->meth) > 0) {
    // The callbacks run on a private copy, outside the lock.
    funcs = OPENSSL_sk_dup(ex_data_class->meth);
    CRYPTO_STATIC_MUTEX_unlock_read(&ex_data_class->lock);
    if (funcs == nullptr) {
      return;
    }
  } else {
    CRYPTO_STATIC_MUTEX_unlock_read(&ex_data_class->lock);
  }

  size_t n = OPENSSL_sk_num(funcs);
  // Keeps every index computed below within int.
  OVX_LC_ASSERT(n <= size_t(0x7fffffff) - ex_data_class->num_reserved);
  for (size_t i = 0; i < n; i++) {
    auto *f = static_cast<CRYPTO_EX_DATA_FUNCS *>(OPENSSL_sk_value(funcs, i));
    if (f->free_func != nullptr) {
      // Reserved slots come first: with one reserved, callback 0 serves index 1.
      int index = int(i) + ex_data_class->num_reserved;
      f->free_func(parent, CRYPTO_get_ex_data(ad, index), ad, index, f->argl, f->argp);
    }
  }
  OPENSSL_sk_free(funcs);
  // Freed last, since callbacks receive values from it.
  OPENSSL_sk_free(ad->sk);
  ad->sk = nullptr;
}

}  // extern "C"
