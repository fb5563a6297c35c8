// Temporary stand-ins until the library floor lands.
#pragma once
#include <stddef.h>
#include <stdint.h>
extern "C" {
extern uint32_t OPENSSL_ia32cap_P[4];
void OPENSSL_cleanse(void* p, size_t len);
// Zero means equal; a non-zero result gives no ordering, unlike memcmp, and the time taken depends
// only on len.
int CRYPTO_memcmp(const void* a, const void* b, size_t len);
}
extern "C" {
void ERR_put_error(int library, int unused, int reason, const char* file, unsigned line);
void OPENSSL_free(void* p);
// Release the result with OPENSSL_free, never with plain free.
void* OPENSSL_malloc(size_t n);
}
#include <stdlib.h>
