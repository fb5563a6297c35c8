/* Extra-data slots of key objects. No operation of the library registers callbacks or stores
 * values; the machinery exists so that freeing an object that has values releases them. */
#ifndef OVXLC_EX_DATA_H
#define OVXLC_EX_DATA_H

#include "ovxlc/stack.h"
#include "ovxlc/thread.h"

OVX_LC_BEGIN_C

typedef void CRYPTO_EX_free(void *parent, void *ptr, CRYPTO_EX_DATA *ad, int index, long argl, void *argp);

/* One per object: the per-object values, null when it has none. */
struct crypto_ex_data_st {
  OPENSSL_STACK *sk;
};

typedef struct crypto_ex_data_func_st {
  long argl;
  void *argp;
  CRYPTO_EX_free *free_func;
} CRYPTO_EX_DATA_FUNCS;

/* One per object type. Callback i serves index num_reserved + i. */
typedef struct crypto_ex_data_class_st {
  CRYPTO_STATIC_MUTEX lock;
  OPENSSL_STACK *meth;
  uint8_t num_reserved;
} CRYPTO_EX_DATA_CLASS;

#define CRYPTO_EX_DATA_CLASS_INIT {CRYPTO_STATIC_MUTEX_INIT, NULL, 0}

OVX_LC_EXPORT void CRYPTO_new_ex_data(CRYPTO_EX_DATA *ad) OVX_LC_SYM(CRYPTO_new_ex_data);
OVX_LC_EXPORT void *CRYPTO_get_ex_data(const CRYPTO_EX_DATA *ad, int index) OVX_LC_SYM(CRYPTO_get_ex_data);
OVX_LC_EXPORT void CRYPTO_free_ex_data(CRYPTO_EX_DATA_CLASS *ex_data_class, void *parent, CRYPTO_EX_DATA *ad)
    OVX_LC_SYM(CRYPTO_free_ex_data);

OVX_LC_END_C

#endif
