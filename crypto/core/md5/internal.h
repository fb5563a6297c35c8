// MD5 kernels: the portable transform and the x86-64 one that replaces it on every x86-64 CPU.
#ifndef OVX_LC_CRYPTO_CORE_MD5_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_MD5_INTERNAL_H

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {
inline constinit Kernel kMd5Asm{"md5_asm", {0, 0, 0, 0}, true};
}  // namespace OVX_LC_NAMESPACE

OVX_LC_BEGIN_C
void md5_block_data_order_nohw(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(md5_block_data_order_nohw);
void md5_block_asm_data_order(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(md5_block_asm_data_order);
OVX_LC_END_C

#endif
