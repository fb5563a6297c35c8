/* A growable stack of pointers. The stack owns its array, not the elements; it carries no lock. */
#ifndef OVXLC_STACK_H
#define OVXLC_STACK_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

typedef int (*OPENSSL_sk_cmp_func)(const void *const *a, const void *const *b);
typedef void (*OPENSSL_sk_free_func)(void *);
typedef void (*OPENSSL_sk_call_free_func)(OPENSSL_sk_free_func, void *);

typedef struct stack_st {
  uint64_t num;
  void **data;
  int sorted;
  uint64_t num_alloc;  /* capacity, at least 4 */
  OPENSSL_sk_cmp_func comp;
} OPENSSL_STACK;

OVX_LC_EXPORT OPENSSL_STACK *OPENSSL_sk_new(OPENSSL_sk_cmp_func comp) OVX_LC_SYM(OPENSSL_sk_new);
OVX_LC_EXPORT OPENSSL_STACK *OPENSSL_sk_new_null(void) OVX_LC_SYM(OPENSSL_sk_new_null);
/* 0 for a null stack. */
OVX_LC_EXPORT size_t OPENSSL_sk_num(const OPENSSL_STACK *sk) OVX_LC_SYM(OPENSSL_sk_num);
/* Null for a null stack or an index out of range. */
OVX_LC_EXPORT void *OPENSSL_sk_value(const OPENSSL_STACK *sk, size_t i) OVX_LC_SYM(OPENSSL_sk_value);
/* Inserts at where (appends when where >= count); returns the new count or 0. */
OVX_LC_EXPORT size_t OPENSSL_sk_insert(OPENSSL_STACK *sk, void *p, size_t where) OVX_LC_SYM(OPENSSL_sk_insert);
OVX_LC_EXPORT size_t OPENSSL_sk_push(OPENSSL_STACK *sk, void *p) OVX_LC_SYM(OPENSSL_sk_push);
/* A shallow copy: the elements are shared. */
OVX_LC_EXPORT OPENSSL_STACK *OPENSSL_sk_dup(const OPENSSL_STACK *sk) OVX_LC_SYM(OPENSSL_sk_dup);
OVX_LC_EXPORT void OPENSSL_sk_free(OPENSSL_STACK *sk) OVX_LC_SYM(OPENSSL_sk_free);
/* Calls call_free(free_func, element) for every non-null element, then frees the stack. */
OVX_LC_EXPORT void OPENSSL_sk_pop_free_ex(OPENSSL_STACK *sk, OPENSSL_sk_call_free_func call_free,
                                          OPENSSL_sk_free_func free_func) OVX_LC_SYM(OPENSSL_sk_pop_free_ex);

OVX_LC_END_C

#endif
